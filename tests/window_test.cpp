// The two windows on Qt's offscreen platform, with the service answering real UDP and TCP queries
// on loopback and the zones in a real database file.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "admin/message_box.h"
#include "service/bind.h"
#include "service/tcp_service.h"
#include "service/udp_service.h"
#include "startup/form1.h"
#include "startup/form2.h"
#include "startup/socket_library.h"
#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/dns_client.h"
#include "tests/support/freshness_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using admin::DialogKind;
using startup::Form1;
using startup::Form2;
using testing::Bytes;

constexpr std::uint16_t kTypeA = 1;
constexpr int kRcodeRefused = 5;
// Bounds a failing test only: a passing one never waits for it.
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

template <typename T>
T* Child(QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    if (!child) throw std::runtime_error(std::string("no child named ") + name);
    return child;
}

QString Text(QObject& parent, const char* label) { return Child<QLabel>(parent, label)->text(); }

// A port free for both services at this moment: one free for UDP alone may be a TCP client's.
std::uint16_t FreePort() {
    std::optional<service::UdpService> udp;
    std::optional<service::TcpService> tcp;
    service::BindService("127.0.0.1", 0, udp, tcp);
    return udp->port();
}

// Whether both services could bind `port`: nothing holds it over UDP or TCP.
bool PortIsFree(std::uint16_t port) {
    try {
        service::UdpService udp("127.0.0.1", port);
        service::TcpService tcp("127.0.0.1", port);
        return true;
    } catch (const service::BindError&) {
        return false;
    }
}

// Runs the event loop until the client's reply has arrived whole.
template <typename Client>
std::optional<Bytes> AwaitReply(Client& client) {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (std::chrono::steady_clock::now() < giveUp) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (auto reply = client.Receive(0)) return reply;
    }
    return std::nullopt;
}

// Sends `query` to the port and runs the event loop until the reply has arrived.
std::optional<Bytes> AskThroughEventLoop(std::uint16_t port, const Bytes& query) {
    testing::UdpClient client;
    client.Send(port, query);
    return AwaitReply(client);
}

// The same over TCP: connects, sends the framed query and runs the event loop until the reply
// is whole.
std::optional<Bytes> AskOverTcpThroughEventLoop(std::uint16_t port, const Bytes& query) {
    testing::TcpClient client(port);  // the listener's backlog takes it before the loop runs
    client.Send(query);
    return AwaitReply(client);
}

using testing::Rcode;
int AnswerCount(const Bytes& reply) { return reply.at(6) << 8 | reply.at(7); }
// The last four bytes: the address of a reply with one address answer.
Bytes AnsweredAddress(const Bytes& reply) {
    return reply.size() < 4 ? Bytes{} : Bytes(reply.end() - 4, reply.end());
}

// A dialog opener that only records what it was asked to open.
struct OpenedDialogs {
    std::vector<DialogKind> kinds;
    std::vector<QWidget*> parents;
    Form1::DialogOpener opener() {
        return [this](DialogKind kind, QWidget* parent, store::ZoneDatabase&) {
            kinds.push_back(kind);
            parents.push_back(parent);
        };
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin::DivertMessages(
            [this](const QString& text) { messages.push_back(text.toStdString()); });
        store::ZoneDatabase::Create(zonesFile);
        store::ZoneDatabase(zonesFile).AddZone("example.com", "ns1.example.com", "192.0.2.1");
        store::ZoneDatabase::Create(emptyFile);
    }
    void TearDown() override {
        admin::DivertMessages([](const QString& text) {
            ADD_FAILURE() << "unexpected message box: " << text.toStdString();
        });
    }

    testing::TempDir dir;
    const std::filesystem::path zonesFile = dir / "data.mdb";   // example.com
    const std::filesystem::path emptyFile = dir / "empty.mdb";  // no zones
    std::vector<std::string> messages;
};

TEST_F(WindowTest, PickerListsTheGivenAddressesWithNoneSelected) {
    Form2 picker({"192.168.1.20", "127.0.0.1"}, [](const QString&) { return true; });
    EXPECT_EQ(picker.windowTitle(), "Which Ip To Bind To");
    EXPECT_EQ(Text(picker, "Label1"), "Select The IP Address To Bind To And Hit OK");
    EXPECT_EQ(Child<QPushButton>(picker, "Command1")->text(), "OK");
    auto* list = Child<QListWidget>(picker, "List1");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "192.168.1.20");
    EXPECT_EQ(list->item(1)->text(), "127.0.0.1");
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
}

// The list and OK are reached by Tab, the list shows when it has the focus, and assistive
// technology names the list, as it names the main window's values.
TEST_F(WindowTest, PickerAndMainWindowAreUsableWithoutAMouse) {
    Form2 picker({"10.0.0.5", "127.0.0.1"}, [](const QString&) { return true; });
    picker.show();
    picker.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
    auto* list = Child<QListWidget>(picker, "List1");
    auto* ok = Child<QPushButton>(picker, "Command1");
    ok->setFocus(Qt::TabFocusReason);
    const QImage without = list->grab().toImage();
    QTest::keyClick(ok, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_TRUE(list->grab().toImage() != without) << "the list looks the same with the focus";
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(list), "IP Address To Bind To");

    Form1 window;
    ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));
    EXPECT_EQ(name(Child<QLabel>(window, "ServerIP")), "Server IP: 127.0.0.1");
    EXPECT_EQ(name(Child<QLabel>(window, "DaemonPort")), "Daemon Port: 53");
}

TEST_F(WindowTest, PickerOkWithoutASelectionAsksForOneAndStays) {
    const std::vector<std::vector<std::string>> lists = {{}, {"10.0.0.5", "127.0.0.1"}};
    for (const auto& addresses : lists) {
        messages.clear();
        int opened = 0;
        Form2 picker(addresses, [&](const QString&) { return ++opened, true; });
        picker.show();
        Child<QPushButton>(picker, "Command1")->click();
        EXPECT_EQ(messages, std::vector<std::string>{startup::kSelectAddressMessage});
        EXPECT_EQ(opened, 0);
        EXPECT_TRUE(picker.isVisible()) << addresses.size() << " addresses";
    }
}

// Enter or Return, from the list or the button, and a double-click on an address do what OK does.
TEST_F(WindowTest, PickerTakesEnterAndADoubleClickForOk) {
    struct Case {
        const char* what;
        std::function<void(QListWidget&, QPushButton&)> act;
        std::vector<QString> picks;
    };
    const Case cases[] = {
        {"Return in the list", [](QListWidget& list, QPushButton&) {
             list.setCurrentRow(1);
             QTest::keyClick(&list, Qt::Key_Return);
         }, {"127.0.0.1"}},
        {"Enter on the button", [](QListWidget& list, QPushButton& ok) {
             list.setCurrentRow(0);
             QTest::keyClick(&ok, Qt::Key_Enter);
         }, {"10.0.0.5"}},
        {"Down, then Return, in the list with the focus", [](QListWidget& list, QPushButton&) {
             list.setFocus();
             QTest::keyClick(&list, Qt::Key_Down);
             QTest::keyClick(&list, Qt::Key_Return);
         }, {"10.0.0.5"}},
        {"Return with nothing selected", [](QListWidget& list, QPushButton&) {
             QTest::keyClick(&list, Qt::Key_Return);
         }, {}},
        {"a double-click", [](QListWidget& list, QPushButton&) {
             const QPoint centre = list.visualItemRect(list.item(1)).center();
             QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre);
             QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre);
         }, {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        messages.clear();
        std::vector<QString> picks;
        Form2 picker({"10.0.0.5", "127.0.0.1"}, [&](const QString& address) {
            picks.push_back(address);
            return true;
        });
        picker.show();
        picker.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
        c.act(*Child<QListWidget>(picker, "List1"), *Child<QPushButton>(picker, "Command1"));
        EXPECT_EQ(picks, c.picks) << c.what;
        EXPECT_EQ(messages.size(), c.picks.empty() ? 1u : 0u) << c.what;
    }
}

// The picker and the main window as the program joins them: OK loads the main window on the
// pick; the picker closes once the window serves and stays when start-up failed.
TEST_F(WindowTest, PickerOkOpensTheMainWindowOnThePick) {
    struct Case {
        const char* what;
        std::filesystem::path database;
        bool serves;
    };
    const Case cases[] = {{"database present", zonesFile, true},
                          {"database missing", dir / "missing.mdb", false}};
    for (const Case& c : cases) {
        messages.clear();
        Form1 window;
        std::vector<QString> picks;
        Form2 picker({"192.0.2.200", "127.0.0.1"}, [&](const QString& address) {
            picks.push_back(address);
            if (!window.Load(address, 0, c.database)) return false;
            window.show();
            return true;
        });
        picker.show();
        Child<QListWidget>(picker, "List1")->setCurrentRow(1);
        Child<QPushButton>(picker, "Command1")->click();
        EXPECT_EQ(picks, std::vector<QString>{"127.0.0.1"}) << c.what;
        EXPECT_EQ(Text(window, "ServerIP"), "127.0.0.1") << c.what;
        EXPECT_EQ(window.isVisible(), c.serves) << c.what;
        EXPECT_EQ(picker.isVisible(), !c.serves) << c.what;
        EXPECT_EQ(window.boundPort() != 0, c.serves) << c.what;
        EXPECT_EQ(messages.size(), c.serves ? 0u : 1u) << c.what;
    }
}

TEST_F(WindowTest, MainWindowCaptionsAndFrame) {
    Form1 window;
    EXPECT_EQ(window.windowTitle(), "Corvane .01");
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(Text(window, "Label1"), "Server IP:");
    EXPECT_EQ(Text(window, "Label2"), "Daemon Port:");
    EXPECT_EQ(Text(window, "DaemonPort"), "53");
    EXPECT_EQ(Text(window, "ServerIP"), "");
}

TEST_F(WindowTest, MainWindowShowsThePickAndAnswersQueries) {
    Form1 window;
    ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));
    window.show();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Text(window, "ServerIP"), "127.0.0.1");
    // The caption is fixed: the window tells the port the program serves on.
    EXPECT_EQ(Text(window, "DaemonPort"), "53");
    ASSERT_NE(window.boundPort(), 0);

    const auto reply = AskThroughEventLoop(window.boundPort(),
                                           testing::MakeQuery(0x4a21, "host.example.com", kTypeA));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(0), 0x4a);
    EXPECT_EQ(reply->at(1), 0x21);
    EXPECT_EQ(Rcode(*reply), 0);
    EXPECT_EQ(AnswerCount(*reply), 1);
    EXPECT_EQ(AnsweredAddress(*reply), (Bytes{192, 0, 2, 1})) << testing::ToHex(*reply);

    // The window serves TCP on the same port.
    const auto overTcp = AskOverTcpThroughEventLoop(
        window.boundPort(), testing::MakeQuery(0x4a22, "host.example.com", kTypeA));
    ASSERT_TRUE(overTcp);
    EXPECT_EQ(AnswerCount(*overTcp), 1);
    EXPECT_EQ(AnsweredAddress(*overTcp), (Bytes{192, 0, 2, 1})) << testing::ToHex(*overTcp);
}

TEST_F(WindowTest, MainWindowDatabaseMessagesAtStartUp) {
    const auto notADatabase = dir / "text.mdb";
    std::ofstream(notADatabase) << "this is not a database file, just text\n";
    struct Case {
        const char* what;
        std::filesystem::path database;
        bool serves;
        std::string message;  // the start of the one message shown
    };
    const Case cases[] = {
        {"missing file", dir / "missing.mdb", false, store::DatabaseMissingMessage()},
        {"not a database", notADatabase, false, "Cannot open the zone database "},
        {"no zones: a notice, then the service runs", emptyFile, true, store::kNoZonesNotice},
    };
    for (const Case& c : cases) {
        messages.clear();
        const std::uint16_t port = FreePort();
        Form1 window;
        EXPECT_EQ(window.Load("127.0.0.1", port, c.database), c.serves) << c.what;
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].substr(0, c.message.size()), c.message) << c.what;
        // A failed start-up leaves nothing bound; a running service holds its port.
        EXPECT_EQ(PortIsFree(port), !c.serves) << c.what;
        if (c.serves) {
            const auto reply =
                AskThroughEventLoop(port, testing::MakeQuery(7, "host.example.com", kTypeA));
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(Rcode(*reply), kRcodeRefused) << c.what;
        }
    }
}

// The notice that no zone is listed comes once the service runs: a query sent while the real box is
// up is answered.
TEST_F(WindowTest, MainWindowAnswersWhileTheNoZonesNoticeIsUp) {
    admin::DivertMessages({});  // the real box, with its own event loop
    testing::UdpClient client;
    QSocketNotifier replied(client.fd(), QSocketNotifier::Read);
    QString shown;
    std::optional<Bytes> reply;
    QMessageBox* box = nullptr;
    Form1 window;
    QTimer::singleShot(0, &replied, [&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = box->text();
        client.Send(window.boundPort(), testing::MakeQuery(0x0b0b, "host.example.com", kTypeA));
    });
    QObject::connect(&replied, &QSocketNotifier::activated, [&] {
        reply = client.Receive(0);
        if (box) box->accept();
    });
    // Ends a failing test whose box would otherwise wait for the operator.
    QTimer::singleShot(kGiveUpAfter, &replied, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    EXPECT_TRUE(window.Load("127.0.0.1", 0, emptyFile));
    EXPECT_EQ(shown, store::kNoZonesNotice);
    ASSERT_TRUE(reply) << "no reply while the notice was up";
    EXPECT_EQ(Rcode(*reply), kRcodeRefused);  // no zones: every zone is unserved
    admin::DivertMessages([this](const QString& text) { messages.push_back(text.toStdString()); });
}

using testing::NonLocalBindAllowed;

// Every address the picker lists can be served, IPv6 too, and is shown whole however long.
TEST_F(WindowTest, MainWindowServesTheLongestAddressListedAndShowsItWhole) {
    auto listed = startup::ListLocalAddresses();
    std::sort(listed.begin(), listed.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    ASSERT_FALSE(listed.empty());
    const QString longest = QString::fromStdString(listed.front());
    Form1 window;
    ASSERT_TRUE(window.Load(longest, 0, zonesFile)) << listed.front();
    window.show();
    EXPECT_NE(window.boundPort(), 0);
    const auto* label = window.findChild<QLabel*>("ServerIP");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), longest);
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(longest))
        << listed.front();
}

TEST_F(WindowTest, MainWindowBindFailureNamesAddressPortAndReason) {
    service::UdpService taken("127.0.0.1", 0);
    const std::string notLocal = "203.0.113.77";
    const auto local = startup::ListLocalAddresses();
    ASSERT_EQ(std::find(local.begin(), local.end(), notLocal), local.end());
    struct Case {
        std::string address;
        std::uint16_t port;
        int error;
    };
    std::vector<Case> cases = {{"127.0.0.1", taken.port(), EADDRINUSE}};
    if (!NonLocalBindAllowed()) cases.push_back({notLocal, FreePort(), EADDRNOTAVAIL});
    for (const Case& c : cases) {
        messages.clear();
        Form1 window;
        EXPECT_FALSE(window.Load(QString::fromStdString(c.address), c.port, zonesFile));
        EXPECT_EQ(window.boundPort(), 0);
        // One message: the database is not opened once the bind has failed.
        ASSERT_EQ(messages.size(), 1u) << c.address;
        const std::string& text = messages[0];
        EXPECT_NE(text.find(c.address), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(c.port)), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
    }
}

TEST_F(WindowTest, MainWindowQuitAndCloseBoxCloseBothSockets) {
    const std::map<std::string, std::function<void(Form1&)>> ways = {
        {"Quit", [](Form1& w) { Child<QAction>(w, "Quit")->trigger(); }},
        {"close box", [](Form1& w) { w.close(); }},
    };
    for (const auto& [way, end] : ways) {
        Form1 window;
        ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));
        window.show();
        const std::uint16_t port = window.boundPort();
        EXPECT_FALSE(PortIsFree(port)) << way;
        end(window);
        EXPECT_FALSE(window.isVisible()) << way;
        EXPECT_EQ(window.boundPort(), 0) << way;
        EXPECT_TRUE(PortIsFree(port)) << way;
    }
}

// The menu tree: where each item sits, its caption, and the dialog it opens.
TEST_F(WindowTest, MainWindowMenusOpenTheirDialogsOverTheWindow) {
    struct Item {
        const char* name;
        const char* caption;
        const char* menu;  // the menu it is in; none: the menu bar
        std::optional<DialogKind> opens;
    };
    // The record types with rows of their own stand in a submenu of each of Add New, Edit and
    // Delete, below the items every build had.
    const Item items[] = {
        {"File", "&File", nullptr, {}},
        {"Quit", "&Quit", "File", {}},
        {"Domains", "&Domains", nullptr, {}},
        {"add", "&Add New", "Domains", {}},
        {"dom", "&Whole Domain", "add", DialogKind::AddWholeDomain},
        {"A", "&A-Record", "add", DialogKind::AddAddressRecord},
        {"MX1", "&MX-Record", "add", DialogKind::AddMailExchanger},
        {"other1", "&Other Record Types", "add", {}},
        {"AAAA1", "&AAAA-Record (IPv6 Address)", "other1", DialogKind::AddAaaaRecord},
        {"CNAME1", "&CNAME-Record (Alias)", "other1", DialogKind::AddCnameRecord},
        {"TXT1", "&TXT-Record (Text)", "other1", DialogKind::AddTxtRecord},
        {"SRV1", "&SRV-Record (Service)", "other1", DialogKind::AddSrvRecord},
        {"CAA1", "CAA-Record (Certificate &Issuers)", "other1", DialogKind::AddCaaRecord},
        {"PTR1", "&PTR-Record (Reverse)", "other1", DialogKind::AddPtrRecord},
        {"NS1", "&NS-Record (Delegation)", "other1", DialogKind::AddNsRecord},
        {"Edit", "&Edit", "Domains", {}},
        {"A2", "&A-Record", "Edit", DialogKind::EditAddressRecord},
        {"MX2", "&MX-Record", "Edit", DialogKind::EditMailExchanger},
        {"other2", "&Other Record Types", "Edit", {}},
        {"AAAA2", "&AAAA-Record (IPv6 Address)", "other2", DialogKind::EditAaaaRecord},
        {"CNAME2", "&CNAME-Record (Alias)", "other2", DialogKind::EditCnameRecord},
        {"TXT2", "&TXT-Record (Text)", "other2", DialogKind::EditTxtRecord},
        {"SRV2", "&SRV-Record (Service)", "other2", DialogKind::EditSrvRecord},
        {"CAA2", "CAA-Record (Certificate &Issuers)", "other2", DialogKind::EditCaaRecord},
        {"PTR2", "&PTR-Record (Reverse)", "other2", DialogKind::EditPtrRecord},
        {"NS2", "&NS-Record (Delegation)", "other2", DialogKind::EditNsRecord},
        {"del", "&Delete", "Domains", {}},
        {"whole", "&Whole Domain", "del", DialogKind::DeleteWholeDomain},
        {"A3", "&A-Record/MX", "del", DialogKind::DeleteRecord},
        {"other3", "&Other Record Types", "del", {}},
        {"AAAA3", "&AAAA-Record (IPv6 Address)", "other3", DialogKind::DeleteAaaaRecord},
        {"CNAME3", "&CNAME-Record (Alias)", "other3", DialogKind::DeleteCnameRecord},
        {"TXT3", "&TXT-Record (Text)", "other3", DialogKind::DeleteTxtRecord},
        {"SRV3", "&SRV-Record (Service)", "other3", DialogKind::DeleteSrvRecord},
        {"CAA3", "CAA-Record (Certificate &Issuers)", "other3", DialogKind::DeleteCaaRecord},
        {"PTR3", "&PTR-Record (Reverse)", "other3", DialogKind::DeletePtrRecord},
        {"NS3", "&NS-Record (Delegation)", "other3", DialogKind::DeleteNsRecord},
        {"View", "&View", nullptr, {}},
        {"ZonesAndRecords", "&Zones and Records", "View", {}},
        {"RecentQueriesItem", "&Recent Queries...", "View", {}},
        {"Tools", "&Tools", nullptr, {}},
        {"TestAQuery", "&Test a Query...", "Tools", {}},
        // Their dialogs are tested by themselves (server_dialogs_test.cpp).
        {"Server", "&Server", nullptr, {}},
        {"secondaries", "&Secondaries...", "Server", {}},
        {"keys", "&Keys...", "Server", {}},
    };
    OpenedDialogs opened;
    Form1 window(opened.opener());
    ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));

    auto nameOf = [](QAction* action) {
        QMenu* menu = QMenu::menuInAction(action);
        return (menu ? menu->objectName() : action->objectName()).toStdString();
    };
    auto captionOf = [](QAction* action) {
        QMenu* menu = QMenu::menuInAction(action);
        return (menu ? menu->title() : action->text()).toStdString();
    };
    std::map<std::string, std::vector<std::string>> expected;  // menu -> its items in order
    std::map<std::string, std::vector<std::string>> actual;
    std::map<std::string, std::string> captions;
    for (const Item& item : items) expected[item.menu ? item.menu : ""].push_back(item.name);
    // Walks the tree from the menu bar down.
    std::function<void(const std::string&, const QList<QAction*>&)> walk =
        [&](const std::string& menuName, const QList<QAction*>& actions) {
            for (QAction* action : actions) {
                actual[menuName].push_back(nameOf(action));
                captions[nameOf(action)] = captionOf(action);
                if (QMenu* submenu = QMenu::menuInAction(action)) {
                    walk(submenu->objectName().toStdString(), submenu->actions());
                }
            }
        };
    walk("", window.menuBar()->actions());
    EXPECT_EQ(actual, expected);
    for (const Item& item : items) {
        EXPECT_EQ(captions[item.name], item.caption) << item.name;
        if (!item.opens) continue;
        Child<QAction>(window, item.name)->trigger();
        ASSERT_FALSE(opened.kinds.empty()) << item.name;
        EXPECT_EQ(opened.kinds.back(), *item.opens) << item.name;
        EXPECT_EQ(opened.parents.back(), &window) << item.name;
    }
    EXPECT_EQ(opened.kinds.size(), 28u);
}

// In each menu every item has an accelerator of its own, so that one key chooses it.
TEST_F(WindowTest, EachMenuItemHasAnAcceleratorOfItsOwnInItsMenu) {
    Form1 window;
    std::function<void(const QString&, const QList<QAction*>&)> check =
        [&](const QString& menuName, const QList<QAction*>& actions) {
            std::set<QChar> keys;
            for (QAction* action : actions) {
                QMenu* submenu = QMenu::menuInAction(action);
                const QString caption = submenu ? submenu->title() : action->text();
                const qsizetype mark = caption.indexOf('&');
                ASSERT_GE(mark, 0) << caption.toStdString();
                const QChar key = caption.at(mark + 1).toLower();
                EXPECT_TRUE(keys.insert(key).second)
                    << menuName.toStdString() << ": " << caption.toStdString();
                if (submenu) check(submenu->objectName(), submenu->actions());
            }
        };
    check("menu bar", window.menuBar()->actions());
}

// The window answers from memory, read from the file: a change written through the database the
// dialogs get, and one committed by another connection to the file, are each answered from the
// next query, over UDP and TCP.
TEST_F(WindowTest, MainWindowAnswersEveryCommitFromTheNextQuery) {
    store::ZoneDatabase* dialogsDatabase = nullptr;
    Form1 window([&](DialogKind, QWidget*, store::ZoneDatabase& zones) {
        dialogsDatabase = &zones;
    });
    ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));
    Child<QAction>(window, "A")->trigger();
    ASSERT_NE(dialogsDatabase, nullptr);
    const auto hostAddress = [&](std::uint16_t id) {
        const auto query = testing::MakeQuery(id, "host.example.com", kTypeA);
        const auto overUdp = AskThroughEventLoop(window.boundPort(), query);
        const auto overTcp = AskOverTcpThroughEventLoop(window.boundPort(), query);
        EXPECT_TRUE(overUdp && overTcp && AnsweredAddress(*overUdp) == AnsweredAddress(*overTcp));
        return overUdp ? AnsweredAddress(*overUdp) : Bytes{};
    };
    EXPECT_EQ(hostAddress(1), (Bytes{192, 0, 2, 1}));  // the zone's first row

    const std::int64_t zone = dialogsDatabase->ListZones().at(0).id;
    dialogsDatabase->AddRecord(zone, {.name = "host.example.com", .ip = "192.0.2.7"});
    EXPECT_EQ(hostAddress(2), (Bytes{192, 0, 2, 7}));

    store::ZoneDatabase(zonesFile).UpdateFirstRecord(zone, store::RecordKind::Host,
                                                     "host.example.com", "192.0.2.8", {});
    EXPECT_EQ(hostAddress(3), (Bytes{192, 0, 2, 8}));

    store::ZoneDatabase(zonesFile).DeleteZone(zone);
    const auto refused =
        AskThroughEventLoop(window.boundPort(), testing::MakeQuery(4, "host.example.com", kTypeA));
    ASSERT_TRUE(refused);
    EXPECT_EQ(Rcode(*refused), kRcodeRefused);
    EXPECT_TRUE(messages.empty());
}

// Each menu item opens its dialog modally over the window. A modal dialog runs an event loop
// of its own, and the service keeps answering inside it.
TEST_F(WindowTest, MainWindowAnswersWhileEachModalDialogIsOpen) {
    const std::pair<const char*, const char*> items[] = {
        {"dom", "Add Whole Domain"},
        {"A", "Add A-Record/ Sub-Domain"},
        {"MX1", "Add MX Domain"},
        {"A2", "Edit A-Record/ Sub-Domain"},
        {"MX2", "Edit MX-Record"},
        {"whole", "Delete Whole Domain"},
        {"A3", "Delete A-Record/ Sub-Domain"},
        {"AAAA1", "Add AAAA-Record"},   {"CNAME1", "Add CNAME-Record"},
        {"TXT1", "Add TXT-Record"},     {"SRV1", "Add SRV-Record"},
        {"CAA1", "Add CAA-Record"},     {"PTR1", "Add PTR-Record"},
        {"NS1", "Add NS-Record"},       {"AAAA2", "Edit AAAA-Record"},
        {"CNAME2", "Edit CNAME-Record"}, {"TXT2", "Edit TXT-Record"},
        {"SRV2", "Edit SRV-Record"},    {"CAA2", "Edit CAA-Record"},
        {"PTR2", "Edit PTR-Record"},    {"NS2", "Edit NS-Record"},
        {"AAAA3", "Delete AAAA-Record"}, {"CNAME3", "Delete CNAME-Record"},
        {"TXT3", "Delete TXT-Record"},  {"SRV3", "Delete SRV-Record"},
        {"CAA3", "Delete CAA-Record"},  {"PTR3", "Delete PTR-Record"},
        {"NS3", "Delete NS-Record"},
    };
    Form1 window;  // with the program's own dialogs
    ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));
    window.show();
    for (const auto& [item, title] : items) {
        testing::UdpClient client;
        QSocketNotifier replied(client.fd(), QSocketNotifier::Read);
        QDialog* open = nullptr;
        QString openTitle;
        QWidget* openOver = nullptr;
        std::optional<Bytes> reply;
        // Runs inside the dialog's own loop: note the dialog, then ask the service.
        QTimer::singleShot(0, &replied, [&] {
            open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!open) return;
            openTitle = open->windowTitle();
            openOver = open->parentWidget();
            client.Send(window.boundPort(), testing::MakeQuery(0x0102, "www.example.com", kTypeA));
        });
        QObject::connect(&replied, &QSocketNotifier::activated, [&] {
            reply = client.Receive(0);
            if (open) open->reject();
        });
        // Ends a failing test whose dialog would otherwise wait for the operator.
        QTimer::singleShot(kGiveUpAfter, &replied, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        Child<QAction>(window, item)->trigger();
        EXPECT_EQ(openTitle, title) << item;
        EXPECT_EQ(openOver, &window) << item;
        ASSERT_TRUE(reply) << item;
        EXPECT_EQ(AnsweredAddress(*reply), (Bytes{192, 0, 2, 1})) << item;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << item;
    }
    EXPECT_TRUE(messages.empty());
}

// Runs `operate` on the modal dialog that triggering `item` opens, from inside the dialog's own
// event loop, and closes the dialog afterwards if it is still open. Returns whether it was.
bool WhileDialogOpen(Form1& window, const char* item,
                     const std::function<void(QDialog&)>& operate) {
    bool stayedOpen = false;
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog for " << item;
            return;
        }
        operate(*dialog);
        stayedOpen = dialog->isVisible();
        if (stayedOpen) dialog->reject();
    });
    Child<QAction>(window, item)->trigger();
    return stayedOpen;
}

// A change made through a dialog after data.mdb was deleted is refused, with a message saying so;
// the service goes on answering what it had, and no file appears at the path on quitting.
TEST_F(WindowTest, AChangeAfterTheDatabaseWasDeletedIsRefused) {
    Form1 window;
    ASSERT_TRUE(window.Load("127.0.0.1", 0, zonesFile));
    window.show();
    const std::string path = std::filesystem::canonical(zonesFile).string();
    std::filesystem::remove(zonesFile);
    const bool stayedOpen = WhileDialogOpen(window, "A", [](QDialog& dialog) {
        testing::Choose(dialog, "List1", 0);
        testing::Type(dialog, "dom", "new.example.com");
        testing::Type(dialog, "ip", "192.0.2.99");
        testing::Click(dialog, "Command1");
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Nothing was changed. The database reported: " + path +
                            " was deleted or moved away after it was opened; no change can be "
                            "saved until Corvane is started again"});
    const auto reply =
        AskThroughEventLoop(window.boundPort(), testing::MakeQuery(5, "new.example.com", kTypeA));
    ASSERT_TRUE(reply);
    EXPECT_EQ(AnsweredAddress(*reply), (Bytes{192, 0, 2, 1}));  // the zone's first row, as before
    Child<QAction>(window, "Quit")->trigger();
    EXPECT_FALSE(std::filesystem::exists(zonesFile));
}

// Runs SQL through the sqlite3 shell while this thread runs the window's event loop, on which
// the window does its part of closing the file after a fault.
testing::CommandResult ShellBesideEventLoop(const std::filesystem::path& file,
                                            const std::string& sql) {
    testing::CommandResult result;
    std::atomic<bool> done{false};
    std::thread shell([&] {
        result = testing::Sqlite3(file, sql);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    shell.join();
    return result;
}

// The address answered for `name` over UDP (empty for a reply without one), or the RCODE of
// another reply, as text.
std::string AnswerFor(std::uint16_t port, const std::string& name) {
    return testing::AnswerText(AskThroughEventLoop(port, testing::MakeQuery(9, name, kTypeA)));
}

// Asks until `name` is answered with `expected`; false when that never came.
bool AnswerBecomes(std::uint16_t port, const std::string& name, const std::string& expected) {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (AnswerFor(port, name) == expected) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

// A fault of the file under the window: the window tells the operator once, lets go of the file
// (its dialogs refuse every change from then on, saying why), answers from the file at the path
// again and keeps no writer waiting, and what another process commits afterwards is in the file.
TEST_F(WindowTest, AFaultOfTheFileIsToldOnceAndAnsweredFromThePath) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file, std::uint16_t port)> inflict;
        const char* answered;  // for host.example.com afterwards
        const char* message;   // what the one message starts with
    };
    const Case cases[] = {
        {"-wal and -shm deleted, then another process commits",
         [](const std::filesystem::path& file, std::uint16_t) {
             std::filesystem::remove(file.string() + "-wal");
             std::filesystem::remove(file.string() + "-shm");
             // The window may be opening the file afresh meanwhile, which starts the new log's
             // index in a moment's lock: the busy timeout covers that.
             const auto committed = ShellBesideEventLoop(
                 file, ".timeout 10000\nUPDATE \"1\" SET IP = '192.0.2.11';");
             ASSERT_EQ(committed.exitCode, 0) << committed.err;
         },
         "192.0.2.11", "data.mdb-wal was "},
        {"the file emptied, then restored with .restore",
         [](const std::filesystem::path& file, std::uint16_t port) {
             const auto backup = file.parent_path() / "backup.mdb";
             ASSERT_EQ(ShellBesideEventLoop(file, ".backup '" + backup.string() + "'").exitCode, 0);
             std::filesystem::resize_file(file, 0);
             ASSERT_TRUE(AnswerBecomes(port, "host.example.com", "rcode 2"));
             // The busy timeout covers the moment the window may still take to close the file.
             const auto restored =
                 ShellBesideEventLoop(file, ".timeout 10000\n.restore '" + backup.string() + "'");
             ASSERT_EQ(restored.exitCode, 0) << restored.err;
         },
         "192.0.2.1", "Cannot read the zones from "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        testing::TempDir folder;
        const auto file = folder / "data.mdb";
        store::ZoneDatabase::Create(file);
        store::ZoneDatabase(file).AddZone("example.com", "ns1.example.com", "192.0.2.1");
        {
            Form1 window;
            ASSERT_TRUE(window.Load("127.0.0.1", 0, file));
            const std::uint16_t port = window.boundPort();
            ASSERT_EQ(AnswerFor(port, "host.example.com"), "192.0.2.1");
            c.inflict(file, port);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(AnswerBecomes(port, "host.example.com", c.answered));
            const auto written = ShellBesideEventLoop(
                file, "INSERT INTO \"1\" VALUES (1, 'host.example.com', '192.0.2.13', NULL);");
            EXPECT_EQ(written.exitCode, 0) << written.err;
            EXPECT_EQ(written.err, "");
            EXPECT_EQ(AnswerFor(port, "host.example.com"), "192.0.2.13");
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
            EXPECT_NE(messages[0].find("no change can be saved until Corvane is started again"),
                      std::string::npos)
                << messages[0];
            // The status line keeps saying so, from the file the window no longer has open.
            window.RefreshStatus();
            const auto* warning = Child<QLabel>(window, "DatabaseWarning");
            EXPECT_FALSE(warning->isHidden());
            EXPECT_NE(warning->text().toStdString().find("no change can be saved"),
                      std::string::npos);
            Child<QAction>(window, "Quit")->trigger();
        }
        const auto check = testing::Sqlite3(
            file, "PRAGMA integrity_check; SELECT IP FROM \"1\" WHERE name = 'host.example.com';");
        EXPECT_EQ(check.out, "ok\n192.0.2.13\n") << check.err;
    }
}

// The writers the change journal cannot account for (triggers turned off, a table dropped and
// made again, the zone list changed), each answered by the window from the next query, over UDP
// and over TCP.
TEST_F(WindowTest, WritersTheJournalCannotAccountForAreAnsweredFromTheNextQuery) {
    testing::TempDir folder;
    const auto file = folder / "data.mdb";
    testing::MakeFreshnessZones(file);
    Form1 window;
    ASSERT_TRUE(window.Load("127.0.0.1", 0, file));
    std::uint16_t id = 0;
    for (const auto& c : testing::FreshnessCases()) {
        const auto result = ShellBesideEventLoop(file, c.sql);
        ASSERT_EQ(result.exitCode, 0) << c.what << ": " << result.err;
        for (const auto& [name, expected] : c.answers) {
            const auto query = testing::MakeQuery(++id, name, kTypeA);
            EXPECT_EQ(testing::AnswerText(AskThroughEventLoop(window.boundPort(), query)),
                      expected)
                << c.what << ": " << name << " over UDP";
            EXPECT_EQ(testing::AnswerText(AskOverTcpThroughEventLoop(window.boundPort(), query)),
                      expected)
                << c.what << ": " << name << " over TCP";
        }
    }
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace corvane
