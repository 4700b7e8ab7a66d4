#include "startup/form1.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "admin/message_box.h"
#include "admin/server_dialogs.h"
#include "admin/record_forms.h"
#include "admin/placement.h"
#include "service/bind.h"
#include "startup/twips.h"
#include "store/file_identity.h"
#include "store/zone_database.h"
#include "views/query_tester.h"
#include "views/recent_queries.h"
#include "views/status_line.h"
#include "views/zones_pane.h"

namespace corvane::startup {

namespace {

// The client area below the menu bar; the labels sit in two rows, captions left, values right.
constexpr int kClientWidth = Pixels(3645);
constexpr int kClientHeight = Pixels(765);
constexpr int kRowTop = Pixels(120);
constexpr int kRowGap = Pixels(480 - 120 - 255);
constexpr int kColumnGap = Pixels(105);
// How often the window takes in commits by other programs and shows the counts: a commit shows
// in the view within this, and looking costs one small statement when nothing changed.
constexpr std::chrono::milliseconds kTickInterval{250};
// The view's room: enough for a zone list and a few columns of records.
constexpr int kPaneWidth = 880;
constexpr int kPaneHeight = 380;

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

Form1::Form1(DialogOpener openDialog, TargetedOpener openOnRow, QWidget* parent)
    : QMainWindow(parent), openDialog_(std::move(openDialog)), openOnRow_(std::move(openOnRow)) {
    setObjectName("Form1");
    setWindowTitle("Corvane .01");
    // Minimize and close, but no maximize, as the window always had.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    labels_ = new QWidget(this);
    auto* grid = new QGridLayout(labels_);
    grid->setContentsMargins(Pixels(120), kRowTop, Pixels(120), kRowTop);
    grid->setHorizontalSpacing(kColumnGap);
    grid->setVerticalSpacing(kRowGap);
    serverIp_ = AddLabel(labels_, "ServerIP", {});
    grid->addWidget(AddLabel(labels_, "Label1", "Server IP:"), 0, 0);
    grid->addWidget(serverIp_, 0, 1);
    grid->addWidget(AddLabel(labels_, "Label2", "Daemon Port:"), 1, 0);
    // The port is a fixed caption: the program always serves on 53.
    auto* port = AddLabel(labels_, "DaemonPort", "53");
    grid->addWidget(port, 1, 1);
    port->setAccessibleName("Daemon Port: 53");
    grid->setColumnStretch(1, 1);
    // Room for the longest address the window can show.
    serverIp_->setMinimumWidth(serverIp_->fontMetrics().horizontalAdvance("255.255.255.255"));
    const QSize hint = labels_->sizeHint();
    labels_->setFixedHeight(std::max(kClientHeight, hint.height()));
    labels_->setMinimumWidth(std::max(kClientWidth, hint.width()));

    pane_ = new views::ZonesPane(this, [this](admin::DialogKind kind,
                                              const admin::DialogTarget& target) {
        if (!zones_) return;
        openOnRow_(kind, this, *zones_, target);
        if (index_) index_->CatchUp();
    });
    pane_->setMinimumSize(kPaneWidth, kPaneHeight);
    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(labels_);
    auto* paneMargins = new QVBoxLayout;
    paneMargins->setContentsMargins(Pixels(120), 0, Pixels(120), Pixels(120));
    paneMargins->addWidget(pane_);
    column->addLayout(paneMargins, 1);
    setCentralWidget(client);

    status_ = new views::StatusLine(this);
    statusBar()->addWidget(status_, 1);
    statusBar()->setSizeGripEnabled(false);

    timer_ = new QTimer(this);
    timer_->setInterval(kTickInterval);
    connect(timer_, &QTimer::timeout, this, &Form1::Tick);

    BuildMenus();
    BuildViewMenus();
    BuildServerMenu();
}

Form1::~Form1() {
    CloseSocket();
    // The index's thread may be telling of a new state: it is stopped before the window goes.
    if (index_) index_->OnPublished({});
    index_.reset();
}

void Form1::BuildMenus() {
    using admin::DialogKind;
    QMenu* file = AddMenu(nullptr, "File", "&File");
    QAction* quit = file->addAction("&Quit");
    quit->setObjectName("Quit");
    connect(quit, &QAction::triggered, this, &Form1::Quit);

    QMenu* domains = AddMenu(nullptr, "Domains", "&Domains");
    QMenu* add = AddMenu(domains, "add", "&Add New");
    AddDialogItem(add, "dom", "&Whole Domain", DialogKind::AddWholeDomain);
    AddDialogItem(add, "A", "&A-Record", DialogKind::AddAddressRecord);
    AddDialogItem(add, "MX1", "&MX-Record", DialogKind::AddMailExchanger);
    AddTypedItems(add, "other1", admin::RecordAction::Add);
    QMenu* edit = AddMenu(domains, "Edit", "&Edit");
    AddDialogItem(edit, "A2", "&A-Record", DialogKind::EditAddressRecord);
    AddDialogItem(edit, "MX2", "&MX-Record", DialogKind::EditMailExchanger);
    AddTypedItems(edit, "other2", admin::RecordAction::Edit);
    QMenu* del = AddMenu(domains, "del", "&Delete");
    AddDialogItem(del, "whole", "&Whole Domain", DialogKind::DeleteWholeDomain);
    AddDialogItem(del, "A3", "&A-Record/MX", DialogKind::DeleteRecord);
    AddTypedItems(del, "other3", admin::RecordAction::Delete);
}

// The record types with rows of their own go into a submenu below the items of the types every
// zone had, which stay as they were: one item per type, named by the type and the submenu's
// last character ("AAAA1" in "other1").
void Form1::AddTypedItems(QMenu* parent, const char* name, admin::RecordAction action) {
    QMenu* menu = AddMenu(parent, name, "&Other Record Types");
    const std::string number(1, std::string_view(name).back());
    for (const admin::RecordForm& form : admin::RecordForms()) {
        AddDialogItem(menu, (form.typeName + number).c_str(), form.menuItem,
                      admin::TypedDialogKind(action, form.type));
    }
}

void Form1::BuildServerMenu() {
    QMenu* server = AddMenu(nullptr, "Server", "&Server");
    const std::pair<const char*, admin::ServerDialogKind> items[] = {
        {"Secondaries...", admin::ServerDialogKind::Secondaries},
        {"Keys...", admin::ServerDialogKind::Keys}};
    for (const auto& [caption, kind] : items) {
        QAction* item = server->addAction(QString("&") + caption);
        item->setObjectName(kind == admin::ServerDialogKind::Secondaries ? "secondaries" : "keys");
        connect(item, &QAction::triggered, this, [this, kind = kind] {
            if (zones_) {
                admin::ShowServerDialog(kind, this, *zones_, [this] { return SecondaryVisits(); });
            }
        });
    }
}

std::map<std::int64_t, QString> Form1::SecondaryVisits() const {
    std::map<std::int64_t, QString> lines;
    if (!transfers_) return lines;
    for (const auto& [id, visit] : transfers_->Visits()) {
        const QString when = QDateTime::fromSecsSinceEpoch(
                                 std::chrono::duration_cast<std::chrono::seconds>(
                                     visit.when.time_since_epoch())
                                     .count())
                                 .toString("yyyy-MM-dd HH:mm:ss");
        const QString serial = QString::number(visit.serial);
        lines[id] = QString::fromStdString(visit.kind) + " of " +
                    QString::fromStdString(visit.zone) +
                    (visit.kind == "IXFR" ? " from serial " : ", serial ") + serial + " at " + when;
    }
    return lines;
}

// A menu on the menu bar (no parent) or a submenu of `parent`.
QMenu* Form1::AddMenu(QMenu* parent, const char* name, const char* caption) {
    QMenu* menu = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
    menu->setObjectName(name);
    return menu;
}

void Form1::AddDialogItem(QMenu* menu, const char* name, const char* caption,
                          admin::DialogKind kind) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, [this, kind] { OpenDialog(kind); });
}

void Form1::OpenDialog(admin::DialogKind kind) {
    // Before a successful Load there is no database to administer.
    if (!zones_) return;
    openDialog_(kind, this, *zones_);
    // What the dialog committed shows at once.
    if (index_) index_->CatchUp();
}

void Form1::BuildViewMenus() {
    QMenu* view = AddMenu(nullptr, "View", "&View");
    QAction* zones = view->addAction("&Zones and Records");
    zones->setObjectName("ZonesAndRecords");
    zones->setCheckable(true);
    zones->setChecked(true);
    connect(zones, &QAction::toggled, this, &Form1::ShowZonesPane);
    QAction* recent = view->addAction("&Recent Queries...");
    recent->setObjectName("RecentQueriesItem");
    connect(recent, &QAction::triggered, this, &Form1::OpenRecentQueries);

    QMenu* tools = AddMenu(nullptr, "Tools", "&Tools");
    QAction* test = tools->addAction("&Test a Query...");
    test->setObjectName("TestAQuery");
    connect(test, &QAction::triggered, this, &Form1::OpenQueryTester);
}

void Form1::ShowZonesPane(bool shown) {
    pane_->setVisible(shown);
    // Without the view the window shrinks back to its labels and the status line.
    if (!shown) resize(minimumSizeHint());
}

void Form1::OpenQueryTester() {
    if (!index_) return;
    if (!tester_) {
        tester_ = new views::QueryTester(this, *index_);
        admin::CentreOnWindow(*tester_, this);
    }
    tester_->show();
    tester_->raise();
    tester_->activateWindow();
}

void Form1::OpenRecentQueries() {
    if (!recent_) {
        recent_ = new views::RecentQueries(this, activity_);
        admin::CentreOnWindow(*recent_, this);
    }
    recent_->show();
    recent_->raise();
    recent_->activateWindow();
}

void Form1::RefreshView() {
    refreshQueued_ = false;
    pane_->Refresh();
}

void Form1::RefreshStatus() {
    status_->ShowCounts(activity::ReplyTotals::Read(activity_.counters()),
                        std::chrono::steady_clock::now());
    std::optional<QString> warning;
    if (databaseReleased_) {
        warning = QString::fromStdString(releasedBecause_) +
                  ": no change can be saved until Corvane is started again";
    } else if (files_) {
        if (const auto change = files_->Change()) {
            warning = QString::fromStdString(*change) +
                      ": no change can be saved until Corvane is started again";
        }
    }
    if (!warning && zones_ && !databaseReleased_ && zones_->readOnly()) {
        warning = "The database is read-only: no change can be saved";
    }
    status_->ShowWarning(warning);
}

void Form1::Tick() {
    // A commit by another program reaches the index when a query comes or when asked; asking
    // here makes the view follow it without one.
    if (index_) index_->CatchUp();
    RefreshStatus();
}

bool Form1::Load(const QString& bindAddress, std::uint16_t port,
                 const std::filesystem::path& database) {
    // The window is not shown yet, so the start-up messages stand on their own.
    serverIp_->setText(bindAddress);
    // A screen reader says what the address is, not the bare digits.
    serverIp_->setAccessibleName("Server IP: " + bindAddress);
    // An IPv6 address may be wider than the room kept for the longest IPv4 one.
    serverIp_->setMinimumWidth(std::max(serverIp_->minimumWidth(),
                                        serverIp_->fontMetrics().horizontalAdvance(bindAddress)));
    setFixedSize(sizeHint());
    try {
        service::BindService(bindAddress.toStdString(), port, udp_, tcp_);
    } catch (const service::BindError& error) {
        admin::ShowMessage(nullptr, QString::fromStdString(error.what()));
        return false;
    }
    // A message of an opening that succeeded (the notice that no zone is listed) waits until
    // the service answers: its box runs an event loop of its own, which answers queries too.
    std::vector<std::string> messages;
    zones_ = store::OpenZoneDatabase(
        database, [&messages](const std::string& message) { messages.push_back(message); });
    const auto showMessages = [&messages] {
        for (const std::string& message : messages) {
            admin::ShowMessage(nullptr, QString::fromStdString(message));
        }
    };
    if (!zones_) {
        showMessages();
        CloseSocket();
        return false;
    }
    index::IndexOptions options;
    options.closeOtherConnections = [this](const std::string& fault) {
        auto closed = std::make_shared<std::promise<void>>();
        std::future<void> future = closed->get_future();
        // On this window's thread, the dialogs' one. Dropped, breaking the promise, when the
        // window is gone first.
        QMetaObject::invokeMethod(
            this, [this, closed, fault] { ReleaseDatabase(fault, *closed); },
            Qt::QueuedConnection);
        return future;
    };
    index_ = std::make_unique<index::ZoneIndex>(database, std::move(options));
    // Called on whichever thread made the new state: the view is read again on this one.
    index_->OnPublished([this] {
        if (refreshQueued_.exchange(true)) return;
        QMetaObject::invokeMethod(this, &Form1::RefreshView, Qt::QueuedConnection);
    });
    udp_->Serve(*index_);
    tcp_->Serve(*index_);
    udp_->ReportTo(&activity_);
    tcp_->ReportTo(&activity_);
    files_ = std::make_unique<store::FileIdentity>(zones_->connection().fileName());
    status_->ShowBound(bindAddress, udp_->port());
    status_->ShowDatabase(QString::fromStdString(zones_->connection().fileName()));
    pane_->SetDatabase(zones_.get());
    RefreshStatus();
    timer_->start();
    try {
        transfers_ = std::make_unique<transfer::TransferServer>(
            database, *index_, transfer::TransferOptions{.address = bindAddress.toStdString()});
        udp_->HandTransfersTo(transfers_.get());
        tcp_->HandTransfersTo(transfers_.get());
    } catch (const std::exception& error) {
        // Queries are answered all the same; secondaries are refused.
        messages.push_back(std::string("Zone transfers are off: ") + error.what());
    }
    // Queries are answered on this thread between window events, also while a modal dialog
    // runs its own event loop. The TCP service's descriptor also carries its idle timer.
    udpReadable_ = new QSocketNotifier(udp_->fd(), QSocketNotifier::Read, this);
    connect(udpReadable_, &QSocketNotifier::activated, this, [this] { udp_->HandleReadable(); });
    tcpReadable_ = new QSocketNotifier(tcp_->fd(), QSocketNotifier::Read, this);
    connect(tcpReadable_, &QSocketNotifier::activated, this, [this] { tcp_->HandleReadable(); });
    showMessages();
    return true;
}

// After a fault of the file the index reopens it, and every connection of this process to the
// file must close first (see index/zone_index.h): the dialogs' too, which then refuse every change
// until the program starts again, saying why. The operator is told once.
void Form1::ReleaseDatabase(const std::string& fault, std::promise<void>& closed) {
    const bool first = !databaseReleased_;
    if (zones_) zones_->Release(fault);
    if (first) releasedBecause_ = fault;
    // The transfers' own connection goes too; their thread closes it at once.
    if (transfers_) transfers_->ReleaseFile().wait();
    databaseReleased_ = true;
    closed.set_value();
    if (first) {
        admin::ShowMessage(this, QString::fromStdString(
                                     fault + ". Queries are answered from the file now at its "
                                             "path; no change can be saved until Corvane is "
                                             "started again."));
    }
}

std::uint16_t Form1::boundPort() const {
    return udp_ && udp_->fd() >= 0 ? udp_->port() : std::uint16_t{0};
}

void Form1::Quit() {
    CloseSocket();
    close();
}

void Form1::closeEvent(QCloseEvent* event) {
    CloseSocket();
    event->accept();
}

void Form1::CloseSocket() {
    timer_->stop();
    // The notifiers go first: they must never watch a closed (or reused) descriptor.
    delete udpReadable_;
    udpReadable_ = nullptr;
    delete tcpReadable_;
    tcpReadable_ = nullptr;
    if (udp_) {
        udp_->HandTransfersTo(nullptr);
        udp_->Close();
    }
    if (tcp_) {
        tcp_->HandTransfersTo(nullptr);
        tcp_->Close();
    }
    // The transfers stop with the service, their connections closed.
    transfers_.reset();
}

}  // namespace corvane::startup
