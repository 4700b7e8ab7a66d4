#include "startup/form1.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QSocketNotifier>
#include <algorithm>
#include <string>
#include <vector>

#include "admin/message_box.h"
#include "admin/server_dialogs.h"
#include "service/bind.h"
#include "startup/twips.h"
#include "store/zone_database.h"

namespace corvane::startup {

namespace {

// The client area below the menu bar; the labels sit in two rows, captions left, values right.
constexpr int kClientWidth = Pixels(3645);
constexpr int kClientHeight = Pixels(765);
constexpr int kRowTop = Pixels(120);
constexpr int kRowGap = Pixels(480 - 120 - 255);
constexpr int kColumnGap = Pixels(105);

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

Form1::Form1(DialogOpener openDialog, QWidget* parent)
    : QMainWindow(parent), openDialog_(std::move(openDialog)) {
    setObjectName("Form1");
    setWindowTitle("Corvane .01");
    // Minimize and close, but no maximize: the window only ever shows two lines.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* client = new QWidget(this);
    auto* grid = new QGridLayout(client);
    grid->setContentsMargins(Pixels(120), kRowTop, Pixels(120), kRowTop);
    grid->setHorizontalSpacing(kColumnGap);
    grid->setVerticalSpacing(kRowGap);
    serverIp_ = AddLabel(client, "ServerIP", {});
    grid->addWidget(AddLabel(client, "Label1", "Server IP:"), 0, 0);
    grid->addWidget(serverIp_, 0, 1);
    grid->addWidget(AddLabel(client, "Label2", "Daemon Port:"), 1, 0);
    // The port is a fixed caption: the program always serves on 53.
    auto* port = AddLabel(client, "DaemonPort", "53");
    grid->addWidget(port, 1, 1);
    port->setAccessibleName("Daemon Port: 53");
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    // Room for the longest address the window can show.
    serverIp_->setMinimumWidth(serverIp_->fontMetrics().horizontalAdvance("255.255.255.255"));
    setCentralWidget(client);

    BuildMenus();
    const QSize hint = client->sizeHint();
    client->setMinimumSize(std::max(kClientWidth, hint.width()),
                           std::max(kClientHeight, hint.height()));
    setFixedSize(sizeHint());
}

Form1::~Form1() { CloseSocket(); }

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
    QMenu* edit = AddMenu(domains, "Edit", "&Edit");
    AddDialogItem(edit, "A2", "&A-Record", DialogKind::EditAddressRecord);
    AddDialogItem(edit, "MX2", "&MX-Record", DialogKind::EditMailExchanger);
    QMenu* del = AddMenu(domains, "del", "&Delete");
    AddDialogItem(del, "whole", "&Whole Domain", DialogKind::DeleteWholeDomain);
    AddDialogItem(del, "A3", "&A-Record/MX", DialogKind::DeleteRecord);
    BuildServerMenu();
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
    if (zones_) openDialog_(kind, this, *zones_);
}

bool Form1::Load(const QString& bindAddress, std::uint16_t port,
                 const std::filesystem::path& database) {
    // The window is not shown yet, so the start-up messages stand on their own.
    serverIp_->setText(bindAddress);
    // A screen reader says what the address is, not the bare digits.
    serverIp_->setAccessibleName("Server IP: " + bindAddress);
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
    index_ = std::make_unique<index::ZoneIndex>(database);
    udp_->Serve(*index_);
    tcp_->Serve(*index_);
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
