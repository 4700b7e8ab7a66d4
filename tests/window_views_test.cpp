// What the main window shows of what it serves, on Qt's offscreen platform with a real database
// file and real UDP and TCP: the zones-and-records view following every commit, its filter,
// sorting, Edit dialogs and Delete key; the status line's counts and warnings; the query tester
// against dig; the recent-queries log.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "admin/message_box.h"
#include "startup/form1.h"
#include "store/zone_database.h"
#include "tests/support/dig_output.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_protected.h"
#include "views/query_tester.h"
#include "views/recent_queries.h"
#include "views/zone_models.h"
#include "views/zones_pane.h"

namespace corvane {
namespace {

using admin::DialogKind;
using startup::Form1;
using testing::Bytes;

// Bounds a failing test only: a passing one never waits for it.
constexpr auto kGiveUpAfter = std::chrono::seconds(60);

// The lookup goes through the whole tree below `parent`, so it serves the window, its panes and
// its dialogs alike. A missing or renamed child, or one of another type, throws with the name in
// the message, so callers use the pointer without a null check.
template <typename T>
T* Child(QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    if (!child) throw std::runtime_error(std::string("no child named ") + name);
    return child;
}

// Runs the event loop until `done` holds; false when it never did.
bool RunUntil(const std::function<bool()>& done) {
    // The deadline is fixed once, before the first check. As `done` is tried first, a condition
    // that already holds returns true without any event being handled.
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        // The 50 ms cap bounds one pass, so `done` and the deadline are looked at again even while
        // events keep arriving. With nothing pending the call returns at once, which makes this a
        // polling loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The cells of the table as shown, row by row, columns joined by "|".
std::vector<std::string> Shown(QTableView& table, std::initializer_list<int> columns) {
    std::vector<std::string> rows;
    // This is the view's own model, so rows come in the order and number that sorting and
    // filtering leave, not as the database stores them.
    const QAbstractItemModel* model = table.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        std::string line;
        for (const int column : columns) {
            if (!line.empty()) line += '|';
            line += model->index(row, column).data().toString().toStdString();
        }
        rows.push_back(line);
    }
    return rows;
}

using Column = views::RecordsModel::Column;

// dig's output of one query to the window's port, run while the event loop keeps serving.
std::string Dig(std::uint16_t port, const std::vector<std::string>& extra) {
    const auto argv = testing::DigArguments(port, extra);
    QProcess dig;
    QStringList args;
    // Element 0 is left out because QProcess::start takes the program apart from its arguments.
    for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    dig.start("dig", args);
    // Waiting with waitForFinished would block the event loop that has to answer dig, so both
    // sides would stall. A dig that cannot be started also ends up NotRunning, and the result is
    // then an empty string.
    if (!RunUntil([&] { return dig.state() == QProcess::NotRunning; })) {
        dig.kill();
        // The killed process is reaped before `dig` goes out of scope. The failure is recorded
        // without ending the test, and whatever dig had printed is still returned.
        dig.waitForFinished();
        ADD_FAILURE() << "dig did not finish";
    }
    return dig.readAllStandardOutput().toStdString();
}

// Two queries for the same thing carry different message ids, so the ids are masked before texts
// are compared: "id: 4711" becomes "id: N".
std::string WithoutId(std::string text) {
    return QString::fromStdString(text)
        .replace(QRegularExpression("id: \\d+"), "id: N")
        .toStdString();
}

// Each test gets a fresh database in its own temporary directory, with message boxes and questions
// turned into entries of `messages` and `questions`, so no box waits for a click. The windows are
// locals of the test bodies and are therefore gone before TearDown runs.
class WindowViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both handlers hold `this`, so they must be replaced before the fixture is destroyed;
        // TearDown does that.
        admin::DivertMessages([this](const QString& text) { messages.push_back(text.toStdString()); });
        admin::DivertQuestions([this](const QString& text) {
            questions.push_back(text.toStdString());
            // `answer` is read when the question is asked, so a test can set it anew between two
            // key presses.
            return answer;
        });
        store::ZoneDatabase::Create(file);
        // This connection is local to SetUp and is gone before a test body opens its window on the
        // same file.
        store::ZoneDatabase db(file);
        // Adding the zone also stores an A row for its name server as row 1, so the six records
        // below become rows 2 to 7. Tests count on these numbers and on the total of 7; add new
        // records at the end and adjust those tests.
        zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        db.AddRecord(zone, {1, "www.example.com", "192.0.2.2", {}});
        db.AddRecord(zone, {15, "mail.example.com", "192.0.2.3", "10"});
        db.AddRecord(zone, {16, "txt.example.com", "hello \"world\"", {}});
        db.AddRecord(zone, {33, "_sip._udp.example.com", "sip.example.com", "10 5 5060"});
        db.AddRecord(zone, {28, "www.example.com", "2001:db8::1", {}});
        // 300 does not fit in an octet, so this row can be stored and listed but not served. It is
        // the fixture's one example of the "not served" text.
        db.AddRecord(zone, {1, "bad.example.com", "300.1.1.1", {}});
        other = db.AddZone("example.org", "ns1.example.org", "192.0.2.9");
    }
    void TearDown() override {
        // These replacements capture nothing, so they may outlive the fixture. A box raised
        // between tests is reported as a failure, and a question is answered with No.
        admin::DivertMessages([](const QString& text) {
            ADD_FAILURE() << "unexpected message box: " << text.toStdString();
        });
        admin::DivertQuestions([](const QString& text) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return false;
        });
    }

    void Load(Form1& window) {
        // Port 0 lets the system pick a free port, so tests do not collide with a running DNS
        // server or each other; they read the real one from boundPort(). The helper returns void
        // because ASSERT_TRUE leaves the function without a value.
        ASSERT_TRUE(window.Load("127.0.0.1", 0, file));
        window.show();
    }
    QTableView& Records(Form1& window) { return *Child<QTableView>(window, "Records"); }

    // `dir` has to be declared before `file`, whose initializer uses it; members are initialized
    // in the order of declaration.
    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::int64_t zone = 0;
    std::int64_t other = 0;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer = false;
};

TEST_F(WindowViewsTest, TheViewListsZonesAndTheChosenZonesRows) {
    Form1 window;
    Load(window);
    auto* zones = Child<QListView>(window, "ZoneList");
    ASSERT_EQ(zones->model()->rowCount(), 2);
    EXPECT_EQ(zones->model()->index(0, 0).data().toString(), "example.com");
    EXPECT_EQ(zones->model()->index(1, 0).data().toString(), "example.org");
    EXPECT_EQ(Records(window).model()->rowCount(), 0) << "no zone chosen yet";
    window.zonesPane().ChooseZone(zone);
    // The fields follow the column list passed to Shown below: row, type, name, value, preference,
    // TTL, served as. Two bars in a row mark an empty preference, as for every type here but MX.
    const std::vector<std::string> expected = {
        "1|A|ns1.example.com|192.0.2.1||20865|192.0.2.1",
        "2|A|www.example.com|192.0.2.2||20865|192.0.2.2",
        "3|MX|mail.example.com|192.0.2.3|10|86401|10 mail.example.com.",
        "4|TXT|txt.example.com|hello \"world\"||3600|\"hello \\\"world\\\"\"",
        "5|SRV|_sip._udp.example.com|sip.example.com||3600|10 5 5060 sip.example.com.",
        "6|AAAA|www.example.com|2001:db8::1||3600|2001:db8::1",
        "7|A|bad.example.com|300.1.1.1||20865|not served: ",
    };
    auto shown = Shown(Records(window), {Column::kRow, Column::kType, Column::kName,
                                         Column::kValue, Column::kPreference, Column::kTtl,
                                         Column::kServedAs});
    // This must stop the test on a mismatch, since the loop below indexes `shown` by the size of
    // `expected`.
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Only as many characters as expected are compared, so the last row may go on with its
        // reason after "not served: " without the test fixing that wording.
        EXPECT_EQ(shown[i].substr(0, expected[i].size()), expected[i]) << i;
    }
    // Model row 4 is the SRV row, shown as row 5. Its priority, weight and port stand in the
    // fields column, which the list above leaves out.
    EXPECT_EQ(Records(window).model()->index(4, Column::kFields).data().toString(), "10 5 5060");
    // The serial is read back from the file and not from the window, so the label is checked
    // against what was really stored.
    const auto serials = testing::StoredSerials(file);
    ASSERT_TRUE(serials);
    EXPECT_EQ(Child<QLabel>(window, "Serial")->text(),
              "Serial: " + QString::number(serials->at(zone)));
}

// A commit by another program shows in the view without any action: rows, zones and serial.
TEST_F(WindowViewsTest, TheViewFollowsWhatAnotherProcessCommits) {
    Form1 window;
    Load(window);
    window.zonesPane().ChooseZone(zone);
    // Taken before the outside commit, because the test has no fixed number to expect, only that
    // the label's text changes.
    const QString serialBefore = Child<QLabel>(window, "Serial")->text();
    // The statement names the table "1" outright, so it relies on the fixture's first zone keeping
    // its records there. Type 1 is an A record.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" (type, name, IP) VALUES "
                                     "(1, 'new.example.com', '192.0.2.77');"
                                     "INSERT INTO DomainList (\"Domain Name\") VALUES ('lan');")
                  .exitCode,
              0);
    auto* zones = Child<QListView>(window, "ZoneList");
    // One condition waits for both the third zone and the new last row, so it does not matter
    // which of them shows first. The empty check guards back() in case the table has no rows
    // during a refresh.
    EXPECT_TRUE(RunUntil([&] {
        const auto rows = Shown(Records(window), {Column::kName, Column::kValue});
        return zones->model()->rowCount() == 3 && !rows.empty() &&
               rows.back() == "new.example.com|192.0.2.77";
    })) << "the commit never showed";
    EXPECT_EQ(zones->model()->index(2, 0).data().toString(), "lan");
    EXPECT_EQ(window.zonesPane().chosenZone(), zone) << "the chosen zone stays chosen";
    EXPECT_TRUE(RunUntil([&] { return Child<QLabel>(window, "Serial")->text() != serialBefore; }));
    // A deletion too.
    ASSERT_EQ(testing::Sqlite3(file, "DELETE FROM \"1\" WHERE name = 'new.example.com';").exitCode,
              0);
    // The insert made 8 rows, so 7 means the deletion has arrived.
    EXPECT_TRUE(RunUntil([&] { return Records(window).model()->rowCount() == 7; }));
}

TEST_F(WindowViewsTest, TheFilterNarrowsAsOneTypesAndColumnsSort) {
    Form1 window;
    Load(window);
    window.zonesPane().ChooseZone(zone);
    auto* filter = Child<QLineEdit>(window, "Filter");
    QTest::keyClicks(filter, "WWW");
    EXPECT_EQ(Shown(Records(window), {Column::kType, Column::kValue}),
              (std::vector<std::string>{"A|192.0.2.2", "AAAA|2001:db8::1"}));
    filter->clear();
    // This text stands in the served-as column, so the match shows that the filter looks beyond
    // names and values.
    QTest::keyClicks(filter, "not served");
    EXPECT_EQ(Shown(Records(window), {Column::kName}), std::vector<std::string>{"bad.example.com"});
    filter->clear();
    Records(window).sortByColumn(Column::kTtl, Qt::DescendingOrder);
    // The MX row has the largest TTL of the fixture, 86401 against 20865 and 3600.
    EXPECT_EQ(Shown(Records(window), {Column::kType}).front(), "MX");
    Records(window).sortByColumn(Column::kType, Qt::AscendingOrder);
    // The three A rows are those of ns1, www and bad. Rows of equal type are not told apart here,
    // so their order among themselves is left open.
    EXPECT_EQ(Shown(Records(window), {Column::kType}),
              (std::vector<std::string>{"A", "A", "A", "AAAA", "MX", "SRV", "TXT"}));
    Records(window).sortByColumn(Column::kRow, Qt::AscendingOrder);
    EXPECT_EQ(Shown(Records(window), {Column::kRow}).back(), "7");
}

// The row shown at `name` in the records table, as its index.
QModelIndex RowNamed(QTableView& table, const std::string& name, const std::string& type) {
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        const QModelIndex index = table.model()->index(row, Column::kName);
        if (index.data().toString().toStdString() == name &&
            table.model()->index(row, Column::kType).data().toString().toStdString() == type) {
            return index;
        }
    }
    return {};
}

void DoubleClick(QTableView& table, const QModelIndex& index) {
    // visualRect gives viewport coordinates, hence the events go to the viewport and not to the
    // table. The row has to be scrolled into view for the click to land on it.
    const QPoint at = table.visualRect(index).center();
    // The plain click comes first because an item view accepts a double click only on the cell it
    // has already seen pressed.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, at);
}

TEST_F(WindowViewsTest, ADoubleClickOpensTheEditDialogOnTheRow) {
    // Declared before the window, whose callback holds a reference to it, so that it outlives the
    // window.
    std::vector<std::pair<DialogKind, admin::DialogTarget>> opened;
    // The second argument stands in for the opener of Edit dialogs and just notes what it was
    // asked to open. Nothing modal runs, so several rows can be tried in one go.
    Form1 window(admin::ShowDialog, [&](DialogKind kind, QWidget*, store::ZoneDatabase&,
                                        const admin::DialogTarget& target) {
        opened.push_back({kind, target});
    });
    Load(window);
    window.zonesPane().ChooseZone(zone);
    QTableView& table = Records(window);
    DoubleClick(table, RowNamed(table, "mail.example.com", "MX"));
    DoubleClick(table, RowNamed(table, "www.example.com", "A"));
    // Enter on the current row does the same.
    table.setFocus();
    table.setCurrentIndex(RowNamed(table, "bad.example.com", "A"));
    QTest::keyClick(&table, Qt::Key_Return);
    // Two double clicks and one Return make three; the checks below index into the list and need
    // that many.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].first, DialogKind::EditMailExchanger);
    EXPECT_EQ(opened[0].second.zoneId, zone);
    EXPECT_EQ(opened[0].second.rowName, "mail.example.com");
    EXPECT_EQ(opened[1].first, DialogKind::EditAddressRecord);
    EXPECT_EQ(opened[1].second.rowName, "www.example.com");
    EXPECT_EQ(opened[2].second.rowName, "bad.example.com");
    // A record type with rows of its own opens its own dialog, on the very row.
    DoubleClick(table, RowNamed(table, "txt.example.com", "TXT"));
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[3].first, DialogKind::EditTxtRecord);
    // The TXT record is the third one added, but row 1 belongs to the zone's name server, so its
    // rowid is 4.
    EXPECT_EQ(opened[3].second.rowid, 4);
    EXPECT_TRUE(messages.empty());
}

// The real dialog opens with the zone and the row chosen, as the operator would choose them.
TEST_F(WindowViewsTest, TheEditDialogOpensWithTheRowChosen) {
    Form1 window;
    Load(window);
    window.zonesPane().ChooseZone(zone);
    QString zoneChosen, rowChosen, address, preference;
    // The dialog is modal and runs its own event loop inside DoubleClick, so code after that call
    // cannot look at it. The timer is queued beforehand and fires within that loop; the findings
    // are copied to the outer strings because the dialog is closed by the time they are checked.
    // If no dialog is up they stay empty and the checks fail.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        const auto chosen = [&](const char* list) {
            const auto items = Child<QListWidget>(*dialog, list)->selectedItems();
            return items.isEmpty() ? QString() : items.front()->text();
        };
        zoneChosen = chosen("List1");
        rowChosen = chosen("List4");
        address = Child<QLineEdit>(*dialog, "ip")->text();
        preference = Child<QLineEdit>(*dialog, "pref")->text();
        // Closing the dialog ends its event loop and lets DoubleClick return; without it the test
        // would hang here.
        dialog->reject();
    });
    DoubleClick(Records(window), RowNamed(Records(window), "mail.example.com", "MX"));
    EXPECT_EQ(zoneChosen, "example.com");
    EXPECT_EQ(rowChosen, "mail.example.com");
    EXPECT_EQ(address, "192.0.2.3");
    EXPECT_EQ(preference, "10");
}

// The dialog of a record type with rows of its own chooses the row itself, and fills its value.
TEST_F(WindowViewsTest, TheTypedEditDialogOpensWithTheRowChosen) {
    Form1 window;
    Load(window);
    window.zonesPane().ChooseZone(zone);
    QString title, rowChosen, text;
    // As in the test above, the timer reads the modal dialog from within its own event loop and
    // then rejects it so that DoubleClick can return.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        title = dialog->windowTitle();
        const auto items = Child<QListWidget>(*dialog, "List4")->selectedItems();
        rowChosen = items.isEmpty() ? QString() : items.front()->text();
        // The value's box is recognized by being filled, not by its name. Should several be
        // filled, the last one found counts, so a further prefilled field in this dialog would
        // need a closer lookup.
        for (auto* box : dialog->findChildren<QLineEdit*>()) {
            if (!box->text().isEmpty()) text = box->text();
        }
        dialog->reject();
    });
    DoubleClick(Records(window), RowNamed(Records(window), "txt.example.com", "TXT"));
    EXPECT_EQ(title, "Edit TXT-Record");
    EXPECT_TRUE(rowChosen.startsWith("txt.example.com")) << rowChosen.toStdString();
    // The box holds the text as stored, with plain quotes, not the escaped form of the served-as
    // column.
    EXPECT_EQ(text, "hello \"world\"");
}

TEST_F(WindowViewsTest, TheDeleteKeyAsksThenDeletesTheRowAlone) {
    Form1 window;
    Load(window);
    window.zonesPane().ChooseZone(zone);
    QTableView& table = Records(window);
    table.setFocus();
    // The AAAA row is picked because an A row shares its name, so deleting by name alone would be
    // noticed.
    table.setCurrentIndex(RowNamed(table, "www.example.com", "AAAA"));
    answer = false;
    QTest::keyClick(&table, Qt::Key_Delete);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Delete the AAAA row www.example.com 2001:db8::1 from example.com?");
    EXPECT_EQ(table.model()->rowCount(), 7) << "No keeps the row";
    answer = true;
    // The row is not chosen again: it must still be the current one after the No.
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(table.model()->rowCount(), 6);
    EXPECT_FALSE(RowNamed(table, "www.example.com", "AAAA").isValid());
    EXPECT_TRUE(RowNamed(table, "www.example.com", "A").isValid()) << "the A row of the name stays";
    // The file is asked through sqlite3, so a row that vanished from the view alone would not
    // pass. Type 28 is AAAA, and the fixture has one such row.
    const auto rows = testing::Sqlite3(file, "SELECT count(*) FROM \"1\" WHERE type = 28;");
    EXPECT_EQ(rows.out, "0\n");
}

// The status line counts each query sent, by code, over UDP and TCP.
TEST_F(WindowViewsTest, TheCountsMatchTheQueriesSent) {
    Form1 window;
    Load(window);
    EXPECT_EQ(Child<QLabel>(window, "Bound")->text(),
              "UDP and TCP on 127.0.0.1 port " + QString::number(window.boundPort()));
    // canonical() resolves symbolic links, as a temporary directory may lie behind one, and the
    // label is expected to show the resolved path.
    EXPECT_EQ(Child<QLabel>(window, "DatabasePath")->text(),
              QString::fromStdString(std::filesystem::canonical(file).string()));
    EXPECT_EQ(Child<QLabel>(window, "Queries")->text(), "Queries: 0 answered");
    EXPECT_EQ(Child<QLabel>(window, "Rcodes")->text(), "By code: none yet");
    testing::UdpClient client;
    // The names under example.net lie in neither zone and are refused. With the one TCP query
    // further down the total is 12 + 5 + 1 = 18, of which 13 are NOERROR and 5 REFUSED.
    constexpr int kAnswered = 12, kRefused = 5;
    int replies = 0;
    for (int i = 0; i < kAnswered + kRefused; ++i) {
        client.Send(window.boundPort(),
                    testing::MakeQuery(static_cast<std::uint16_t>(i),
                                       i < kAnswered ? "www.example.com" : "www.example.net", 1));
    }
    // The window answers from this thread's event loop, so replies come in only while RunUntil
    // runs. Each pass drains what has arrived, without waiting, and then checks the count.
    ASSERT_TRUE(RunUntil([&] {
        while (client.Receive(0)) ++replies;
        return replies == kAnswered + kRefused;
    }));
    testing::TcpClient tcp(window.boundPort());
    tcp.Send(testing::MakeQuery(99, "www.example.com", 1));
    ASSERT_TRUE(RunUntil([&] { return tcp.Receive(0).has_value(); }));
    // Called directly, so the labels are current for the checks below without waiting for a
    // refresh.
    window.RefreshStatus();
    // Only the part before the first comma is compared; what follows it is left open.
    EXPECT_EQ(Child<QLabel>(window, "Queries")->text().section(',', 0, 0),
              "Queries: 18 answered");
    EXPECT_EQ(Child<QLabel>(window, "Rcodes")->text(), "By code: NOERROR 13 \u00b7 REFUSED 5");
}

TEST_F(WindowViewsTest, TheStatusLineWarnsWhenNoChangeCanBeSaved) {
    {
        // The first window lives in a scope of its own so that it has let go of the deleted
        // database before a new file is created at the same path.
        Form1 window;
        Load(window);
        auto* warning = Child<QLabel>(window, "DatabaseWarning");
        EXPECT_TRUE(warning->isHidden());
        std::filesystem::remove(file);
        window.RefreshStatus();
        EXPECT_FALSE(warning->isHidden());
        EXPECT_NE(warning->text().indexOf("was deleted or moved away"), -1) << warning->text().toStdString();
    }
    store::ZoneDatabase::Create(file);
    testing::WriteProtected guard(file);
    // Where the protection does not take hold, the file stays writable and the warning would
    // rightly be absent, so the test is skipped.
    if (!guard.protects()) GTEST_SKIP() << guard.why();
    Form1 window;
    Load(window);
    EXPECT_EQ(Child<QLabel>(window, "DatabaseWarning")->text(),
              "The database is read-only: no change can be saved");
    messages.clear();  // the notice that no zone is listed
}

// The tester shows exactly what dig prints of the bytes the service sends for the same query.
TEST_F(WindowViewsTest, TheTesterShowsWhatDigGetsFromTheService) {
    Form1 window;
    Load(window);
    Child<QAction>(window, "TestAQuery")->trigger();
    views::QueryTester* tester = window.queryTester();
    ASSERT_NE(tester, nullptr);
    EXPECT_TRUE(tester->isVisible());
    // Being modeless also matters to the test: trigger() returns while the tester is open, and the
    // body can go on to drive it.
    EXPECT_FALSE(tester->isModal());
    // Beside the stored types, the list has a name that does not exist, a name outside both zones,
    // the row that cannot be served, and a type given by number.
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"www.example.com", "A"},      {"example.com", "MX"},        {"txt.example.com", "TXT"},
        {"_sip._udp.example.com", "SRV"}, {"www.example.com", "AAAA"}, {"example.com", "SOA"},
        {"example.com", "NS"},         {"nothere.example.com", "TXT"}, {"www.example.net", "A"},
        {"bad.example.com", "A"},      {"www.example.com", "TYPE65"},
    };
    for (const auto& [name, type] : queries) {
        Child<QLineEdit>(*tester, "QueryName")->setText(QString::fromStdString(name));
        // Setting the edit text, not an index, lets a type such as TYPE65 be entered whether or
        // not the box lists it.
        Child<QComboBox>(*tester, "QueryType")->setEditText(QString::fromStdString(type));
        Child<QPushButton>(*tester, "Ask")->click();
        // The reply is read right after the click, so the click must not return before the answer
        // is shown.
        const std::string shown = Child<QPlainTextEdit>(*tester, "Reply")->toPlainText().toStdString();
        const auto dig = testing::ReadDigReply(Dig(window.boundPort(), {name, type}));
        ASSERT_TRUE(dig) << name << " " << type;
        // Of dig's output just the message and the size line are compared, with the ids masked as
        // the two queries were sent separately.
        EXPECT_EQ(WithoutId(shown), WithoutId(dig->message + dig->sizeLine)) << name << " " << type;
    }
    Child<QPushButton>(*tester, "Copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              Child<QPlainTextEdit>(*tester, "Reply")->toPlainText());
    // Two dots in a row make an empty label, which no DNS name may have. The tester reports it in
    // a message box, and rfind from position 0 checks how that text begins while leaving the rest
    // open.
    Child<QLineEdit>(*tester, "QueryName")->setText("a..b");
    Child<QPushButton>(*tester, "Ask")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Name must be a DNS name", 0), 0u) << messages[0];
    messages.clear();
}

TEST_F(WindowViewsTest, RecentQueriesAreLoggedOnlyOnceTurnedOn) {
    Form1 window;
    Load(window);
    Child<QAction>(window, "RecentQueriesItem")->trigger();
    views::RecentQueries* recent = window.recentQueries();
    ASSERT_NE(recent, nullptr);
    auto* record = Child<QCheckBox>(*recent, "Record");
    EXPECT_FALSE(record->isChecked()) << "off by default";
    testing::UdpClient client;
    // Waiting for the reply makes sure the window has handled the query before the log is looked
    // at. Since one query is outstanding at a time, they can all use id 1.
    const auto ask = [&](const std::string& name, std::uint16_t type) {
        client.Send(window.boundPort(), testing::MakeQuery(1, name, type));
        ASSERT_TRUE(RunUntil([&] { return client.Receive(0).has_value(); }));
    };
    ask("www.example.com", 1);
    recent->Update();
    auto* table = Child<QTableView>(*recent, "Queries");
    EXPECT_EQ(table->model()->rowCount(), 0);
    record->click();
    ask("www.example.com", 28);
    ask("www.example.net", 1);
    recent->Update();
    using R = views::RecentQueriesModel;
    const auto rows = Shown(*table, {R::kClient, R::kOver, R::kName, R::kType, R::kRcode});
    // Both queries leave from the same socket, so they share one client address and port.
    const std::string client0 = "127.0.0.1#" + std::to_string(client.port());
    EXPECT_EQ(rows, (std::vector<std::string>{client0 + "|UDP|www.example.net.|A|REFUSED",
                                              client0 + "|UDP|www.example.com.|AAAA|NOERROR"}));
    // The time is matched by its shape, as in 09:05:07.042, since its value differs from run to
    // run.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")
                    .match(table->model()->index(0, R::kTime).data().toString())
                    .hasMatch());
    Child<QPushButton>(*recent, "Clear")->click();
    EXPECT_EQ(table->model()->rowCount(), 0);
}

// Every control of the view is reached by Tab in order, shows when it has the focus, and is named
// for screen readers.
TEST_F(WindowViewsTest, TheViewIsUsableWithoutAMouse) {
    Form1 window;
    Load(window);
    window.activateWindow();
    // Keyboard focus belongs to the active window, so the focusWidget() checks below would mean
    // nothing before this holds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.zonesPane().ChooseZone(zone);
    auto* zones = Child<QListView>(window, "ZoneList");
    auto* filter = Child<QLineEdit>(window, "Filter");
    QTableView& records = Records(window);
    zones->setFocus(Qt::TabFocusReason);
    // Taken while the zone list has the focus and after the zone is chosen, so that the later
    // picture differs by the focus and not by the rows.
    const QImage unfocused = records.grab().toImage();
    QTest::keyClick(zones, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), filter);
    QTest::keyClick(filter, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &records);
    EXPECT_TRUE(records.grab().toImage() != unfocused) << "the table looks the same with the focus";
    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(zones), "Zones");
    EXPECT_EQ(name(filter), "Filter the records");
    EXPECT_EQ(name(&records), "Records of the chosen zone");
    EXPECT_EQ(name(Child<QLabel>(window, "Bound")),
              "Serving: UDP and TCP on 127.0.0.1 port " + QString::number(window.boundPort()));
    // Alt+I goes to the filter, as its label's accelerator says.
    QTest::keyClick(&window, Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), filter);
    // Ctrl+C copies the current row.
    records.setFocus();
    records.setCurrentIndex(RowNamed(records, "mail.example.com", "MX"));
    QTest::keyClick(&records, Qt::Key_C, Qt::ControlModifier);
    // The first five tab-separated fields are compared: row, type, name, value and preference.
    // Further columns of the copied row are left open.
    EXPECT_EQ(QApplication::clipboard()->text().section('\t', 0, 4),
              "3\tMX\tmail.example.com\t192.0.2.3\t10");
    // Hiding the view leaves the labels and the status line.
    Child<QAction>(window, "ZonesAndRecords")->trigger();
    EXPECT_TRUE(window.zonesPane().isHidden());
}

}  // namespace
}  // namespace corvane
