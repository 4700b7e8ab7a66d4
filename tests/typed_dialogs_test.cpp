// The dialogs of the record types with rows of their own (AAAA, CNAME, TXT, SRV, CAA, PTR, NS) on
// a real database file, driven through their controls: what each adds, changes and deletes, what
// each refuses and with which message, the CNAME rule, and one transaction per change.
#include <gtest/gtest.h>

#include <QListWidget>
#include <functional>
#include <memory>

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/add_typed.h"
#include "admin/del_typed.h"
#include "admin/edit_typed.h"
#include "admin/record_forms.h"
#include "records/record.h"
#include "records/row.h"
#include "tests/support/dialog_driver.h"

namespace corvane {
namespace {

using testing::Choose;
using testing::Click;
using testing::Entries;
using testing::TextOf;
using testing::Type;
using Strings = std::vector<std::string>;
namespace rrtype = records::rrtype;

// The zones' places in List1.
enum { kCom, kNet, kOffice, kReverse };

const std::string kNameServerRow = "1|ns1.example.com|192.0.2.1|NULL";

// example.com with an address, a mail exchanger, a CNAME, two texts at its apex and the
// delegation of branch.example.com; example.net; office.example.com; a reverse zone.
class TypedDialogs : public ::testing::Test {
  protected:
    // The order of the calls matters, as tests address rows by place: the zone's own row is 0, www
    // 1, mail 2, alias 3, the texts 4 and 5, and the delegation of branch.example.com 6. A row
    // added in between would shift them.
    TypedDialogs() {
        store::ZoneDatabase& db = *bench.db;
        com = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        db.AddRecord(com, {store::kAddressType, "www.example.com", "192.0.2.80", {}});
        db.AddRecord(com, {store::kMailExchangerType, "mail.example.com", "192.0.2.25", "10"});
        db.AddRecord(com, {rrtype::kCname, "alias.example.com", "www.example.com", {}});
        db.AddRecord(com, {rrtype::kTxt, "example.com", "v=spf1 mx -all", {}});
        // The blanks around this text are part of the value: tests expect them in the list, in the
        // box and in the stored row.
        db.AddRecord(com, {rrtype::kTxt, "example.com", " second ", {}});
        db.AddRecord(com, {rrtype::kNs, "branch.example.com", "ns1.branch.example.com", {}});
        net = db.AddZone("example.net", "ns1.example.net", "198.51.100.1");
        // Lies inside example.com as a zone of its own, so that a name such as
        // pc.office.example.com can be refused in the wider zone.
        db.AddZone("office.example.com", "ns.office.example.com", "192.0.2.60");
        reverse = db.AddZone("2.0.192.in-addr.arpa", "ns1.example.com", "192.0.2.1");
    }

    // The zone's rows as "type|name|IP|Additional".
    Strings Rows(std::int64_t zone) const { return bench.Rows(zone); }

    testing::DialogBench bench;
    std::int64_t com = 0, net = 0, reverse = 0;
};

using Factory = std::function<std::unique_ptr<QDialog>(QWidget*, store::ZoneDatabase&)>;

// Binds the record type by value into a factory, which runs long after this call has returned.
// Dialogs that serve several types are built this way.
template <typename Dialog>
Factory Make(std::uint16_t type) {
    return [type](QWidget* parent, store::ZoneDatabase& zones) {
        return std::make_unique<Dialog>(parent, zones, type);
    };
}

// The overload for dialogs made for one type, such as AddA and AddMX, whose constructors take no
// type; the call without an argument selects it.
template <typename Dialog>
Factory Make() {
    return [](QWidget* parent, store::ZoneDatabase& zones) {
        return std::make_unique<Dialog>(parent, zones);
    };
}

// Chooses the zone and the record entry given (none for -1), then fills the boxes in order.
std::function<void(QWidget&)> Fill(int zone, std::vector<std::pair<const char*, QString>> boxes,
                                   int record = -1) {
    // The order is needed: List4 is filled once a zone is chosen, and choosing a record fills the
    // boxes, so typing earlier would be overwritten. Captures are copies because the function
    // outlives the arguments; the box names are held as pointers, so they must be literals.
    return [=](QWidget& dialog) {
        if (zone >= 0) Choose(dialog, "List1", zone);
        if (record >= 0) Choose(dialog, "List4", record);
        for (const auto& [box, text] : boxes) Type(dialog, box, text);
    };
}

// The action only fills in the dialog; ExpectRefusals presses Command1 itself, so an action that
// pressed it too would bring up a second message.
struct Refusal {
    std::string what;
    Factory make;
    std::function<void(QWidget&)> act;
    std::string message;
};

// Runs each case on a fresh dialog: exactly its message, the dialog still open, nothing written,
// nothing committed.
void ExpectRefusals(testing::DialogBench& bench, const std::vector<Refusal>& cases) {
    // Taken once and compared after the last case. A write by any case is caught, but the failure
    // does not tell which case made it.
    const std::string before = bench.Dump();
    const auto commits = bench.db->connection().commits();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto dialog = c.make(&bench.window, *bench.db);
        testing::Open(*dialog);
        c.act(*dialog);
        Click(*dialog, "Command1");
        // Compares the whole list of messages, so a second message after the right one fails as
        // well.
        EXPECT_EQ(bench.TakeMessages(), Strings{c.message});
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(bench.Dump(), before);
    EXPECT_EQ(bench.db->connection().commits(), commits);
}

// Runs the dialog to its end: no message, closed, one transaction committed.
void ExpectDone(testing::DialogBench& bench, const Factory& make,
                const std::function<void(QWidget&)>& act) {
    const auto commits = bench.db->connection().commits();
    auto dialog = make(&bench.window, *bench.db);
    testing::Open(*dialog);
    act(*dialog);
    Click(*dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog->isVisible());
    // Exactly one more: a change spread over two transactions would fail, and so would a dialog
    // that closed without committing.
    EXPECT_EQ(bench.db->connection().commits(), commits + 1);
}

// Whether the service reads the row as a record of its type.
bool Answerable(const std::string& row) {
    const auto field = [&](int n) {
        std::size_t at = 0;
        // Moves past n bars. In "12|a|b|NULL", field(2) starts after the second bar and gives b;
        // field(3) finds no further bar, so it takes the rest and turns NULL into an absent value.
        for (int i = 0; i < n; ++i) at = row.find('|', at) + 1;
        const std::size_t end = row.find('|', at);
        const std::string text = row.substr(at, end == std::string::npos ? end : end - at);
        return text == "NULL" ? std::nullopt : std::optional(text);
    };
    records::Row parsed;
    parsed.type = std::stoll(*field(0));
    parsed.name = field(1);
    parsed.ip = field(2);
    parsed.additional = field(3);
    std::string problem;
    const auto record = records::ParseRow(records::Name(), parsed, problem);
    // Being readable is not enough: the record that comes out must also have the type number the
    // row was stored under.
    return record && record->type == parsed.type;
}

TEST_F(TypedDialogs, EachAddDialogAddsOneRowAsTheServiceReadsIt) {
    // 300 bytes are 45 more than the 255 that the first column takes, so the text must be split
    // over two columns.
    const std::string longText(300, 'k');
    struct Case {
        std::uint16_t type;
        int zone;
        std::vector<std::pair<const char*, QString>> boxes;
        std::string row;
    };
    // The rows show what is kept as typed and what is not. Host names lose their final dot but
    // keep their capitals, an address keeps the blanks around it, and numbers lose theirs: " 10",
    // "60 " and "5060" become "10 60 5060". For SRV and CAA, the target or value goes to IP and
    // the remaining boxes, joined by blanks, to Additional.
    const Case cases[] = {
        {rrtype::kAaaa,
         kCom,
         {{"dom", "www.example.com"}, {"ip", " 2001:DB8::80 "}},
         "28|www.example.com| 2001:DB8::80 |NULL"},
        // A name server's address inside the delegation it serves is its glue.
        {rrtype::kAaaa,
         kCom,
         {{"dom", "ns1.branch.example.com"}, {"ip", "2001:db8:b::1"}},
         "28|ns1.branch.example.com|2001:db8:b::1|NULL"},
        {rrtype::kCname,
         kCom,
         {{"dom", "Shop.Example.com."}, {"target", "shops.hosting.example.net."}},
         "5|Shop.Example.com|shops.hosting.example.net|NULL"},
        {rrtype::kTxt,
         kCom,
         {{"dom", "_dmarc.example.com"}, {"txt", "v=DMARC1; p=none"}},
         "16|_dmarc.example.com|v=DMARC1; p=none|NULL"},
        {rrtype::kTxt,
         kCom,
         {{"dom", "www.example.com"}, {"txt", "\"two strings\" \"a\\\"b\""}},
         "16|www.example.com|\"two strings\" \"a\\\"b\"|NULL"},
        // Longer than a column: the rest continues in Additional.
        {rrtype::kTxt,
         kCom,
         {{"dom", "long.example.com"}, {"txt", QString::fromStdString(longText)}},
         "16|long.example.com|" + std::string(255, 'k') + "|" + std::string(45, 'k')},
        {rrtype::kSrv,
         kCom,
         {{"dom", "_sip._tcp.example.com"},
          {"priority", " 10"},
          {"weight", "60 "},
          {"port", "5060"},
          {"target", "sip.example.com."}},
         "33|_sip._tcp.example.com|sip.example.com|10 60 5060"},
        // "." says that there is no such service here (RFC 2782).
        {rrtype::kSrv,
         kCom,
         {{"dom", "_imap._tcp.example.com"},
          {"priority", "0"},
          {"weight", "0"},
          {"port", "0"},
          {"target", "."}},
         "33|_imap._tcp.example.com|.|0 0 0"},
        {rrtype::kCaa,
         kCom,
         {{"dom", "example.com"}, {"flags", "0"}, {"tag", "issue"}, {"value", "letsencrypt.org"}},
         "257|example.com|letsencrypt.org|0 issue"},
        {rrtype::kCaa,
         kCom,
         {{"dom", "example.com"},
          {"flags", "128"},
          {"tag", "iodef"},
          {"value", "mailto:security@example.com"}},
         "257|example.com|mailto:security@example.com|128 iodef"},
        {rrtype::kPtr,
         kReverse,
         {{"dom", "80.2.0.192.in-addr.arpa"}, {"target", "www.example.com"}},
         "12|80.2.0.192.in-addr.arpa|www.example.com|NULL"},
        {rrtype::kNs,
         kCom,
         {{"dom", "example.com"}, {"ns", "ns2.example.net"}},
         "2|example.com|ns2.example.net|NULL"},
        // A second name server of the delegation.
        {rrtype::kNs,
         kCom,
         {{"dom", "branch.example.com"}, {"ns", "ns2.example.net"}},
         "2|branch.example.com|ns2.example.net|NULL"},
        {rrtype::kNs,
         kCom,
         {{"dom", "lab.example.com"}, {"ns", "ns.lab.example.com"}},
         "2|lab.example.com|ns.lab.example.com|NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.substr(0, 60));
        // Turns the place in List1 into the zone's id in the database. Cases use kCom and kReverse
        // only; a case for another zone would need its own branch here.
        const std::int64_t zone = c.zone == kReverse ? reverse : com;
        Strings expected = Rows(zone);
        ExpectDone(bench, Make<admin::AddTyped>(c.type), Fill(c.zone, c.boxes));
        // The new row must come last, with the earlier rows unchanged and in their old order.
        expected.push_back(c.row);
        EXPECT_EQ(Rows(zone), expected);
        EXPECT_TRUE(Answerable(c.row));
        // Takes the added row away again, so that each case starts from the fixture's rows. The
        // table is named by the zone's id, which needs quotes as a name made of digits. ExpectDone
        // reads its commit count afresh, so this edit does not disturb the next case.
        bench.Edit("DELETE FROM \"" + std::to_string(zone) +
                   "\" WHERE rowid = (SELECT max(rowid) "
                   "FROM \"" +
                   std::to_string(zone) + "\");");
    }
}

TEST_F(TypedDialogs, AddRefusesWithOneMessageInOrder) {
    const auto aaaa = Make<admin::AddTyped>(rrtype::kAaaa);
    const auto txt = Make<admin::AddTyped>(rrtype::kTxt);
    const auto srv = Make<admin::AddTyped>(rrtype::kSrv);
    const auto caa = Make<admin::AddTyped>(rrtype::kCaa);
    const auto cname = Make<admin::AddTyped>(rrtype::kCname);
    const auto ns = Make<admin::AddTyped>(rrtype::kNs);
    const auto ptr = Make<admin::AddTyped>(rrtype::kPtr);
    // Supplies a good address, so that a refusal can only be about the name.
    const auto host = [](const QString& name) {
        return Fill(kCom, {{"dom", name}, {"ip", "2001:db8::1"}});
    };
    // The owner name is good and fixed, which leaves the numbers and the target as the only cause
    // of a refusal.
    const auto service = [](const QString& priority, const QString& weight, const QString& port,
                            const QString& target) {
        return Fill(kCom, {{"dom", "_sip._tcp.example.com"},
                           {"priority", priority},
                           {"weight", weight},
                           {"port", port},
                           {"target", target}});
    };
    // Uses the zone's own name, where a CAA record may stand, so a refusal comes from the flags,
    // the tag or the value.
    const auto authorization = [](const QString& flags, const QString& tag, const QString& value) {
        return Fill(kCom,
                    {{"dom", "example.com"}, {"flags", flags}, {"tag", tag}, {"value", value}});
    };
    // One message serves several mistakes: an IPv4 address, a digit outside hexadecimal, a second
    // :: and a blank within the address. Blanks around an address are no mistake, as the adding
    // test shows.
    const std::string ipv6 =
        "IPv6 Address must be an IPv6 address such as 2001:db8::1: groups of one to four "
        "hexadecimal digits joined by colons, eight of them, or fewer with :: standing for the "
        "zero groups left out";
    // The end of the message only; each case puts the box's label and the name as typed before it,
    // so the label can differ between dialogs.
    const std::string delegated =
        " lies in branch.example.com, which this zone delegates to other name servers: a query "
        "for it gets a referral there, so the record would never be answered";
    // One byte over the limit of 63. The message quotes just the first 40 bytes of such a label,
    // then dots.
    const std::string longLabel(64, 'x');
    // Names are matched without regard to case, but quoted as typed less the final dot:
    // "Alias.example.com." meets the CNAME at alias.example.com and is reported as
    // Alias.example.com. At and below branch.example.com a text is refused, whereas the adding
    // test accepts the name server's address there and a second NS record at the delegation
    // itself.
    ExpectRefusals(
        bench,
        {
            {"nothing", aaaa, Fill(-1, {}), "Full Domain is Blank"},
            {"no zone", aaaa, Fill(-1, {{"dom", "www.example.com"}}), "Select a Domain"},
            {"no address", aaaa, Fill(kCom, {{"dom", "www.example.com"}}), "IPv6 Address is Blank"},
            {"the name's form after the blanks", aaaa, Fill(kCom, {{"dom", "www..example.com"}}),
             "IPv6 Address is Blank"},
            {"an empty label", aaaa, host("www..example.com"),
             "Full Domain: \"www..example.com\" has an empty label"},
            {"a label of 64 bytes", aaaa, host(QString::fromStdString(longLabel + ".example.com")),
             "Full Domain: the label \"" + longLabel.substr(0, 40) +
                 "...\" is 64 bytes long, more than 63"},
            {"the root", aaaa, host("."),
             "Full Domain must name a host: the root \".\" is no host"},
            {"an IPv4 address", aaaa, Fill(kCom, {{"dom", "www.example.com"}, {"ip", "192.0.2.1"}}),
             ipv6},
            {"a bad digit", aaaa, Fill(kCom, {{"dom", "www.example.com"}, {"ip", "2001:db8::g"}}),
             ipv6},
            {"two runs of zeros", aaaa, Fill(kCom, {{"dom", "www.example.com"}, {"ip", "1::2::3"}}),
             ipv6},
            {"a blank inside", aaaa,
             Fill(kCom, {{"dom", "www.example.com"}, {"ip", "2001:db8:: 1"}}), ipv6},
            {"another domain", aaaa, host("www.example.org"),
             "Full Domain www.example.org is not in the zone example.com chosen under Domain Name, "
             "so it would never be answered"},
            {"a host of a more specific zone", aaaa, host("pc.office.example.com"),
             "Full Domain pc.office.example.com belongs to the zone office.example.com, which "
             "answers for it, not to example.com: choose office.example.com under Domain Name"},
            {"a CNAME's name", aaaa, host("Alias.example.com."),
             "Full Domain Alias.example.com has a CNAME record, which stands alone at its name: "
             "nothing else can be added there"},
            {"a text below a delegation", txt,
             Fill(kCom, {{"dom", "host.branch.example.com"}, {"txt", "hello"}}),
             "Full Domain host.branch.example.com" + delegated},
            {"a text at a delegation", txt,
             Fill(kCom, {{"dom", "Branch.example.com"}, {"txt", "hello"}}),
             "Full Domain Branch.example.com" + delegated},
            {"a delegation below a delegation", ns,
             Fill(kCom, {{"dom", "deep.branch.example.com"}, {"ns", "ns.example.net"}}),
             "Zone or Sub-Domain deep.branch.example.com" + delegated},
            {"an unclosed quote", txt, Fill(kCom, {{"dom", "example.com"}, {"txt", "\"abc"}}),
             "Text: the text has a quote that is not closed"},
            {"a quoted string of 256 bytes", txt,
             Fill(kCom, {{"dom", "example.com"},
                         {"txt", QString::fromStdString("\"" + std::string(256, 's') + "\"")}}),
             "Text: a quoted string of the text is 256 bytes long, more than 255"},
            {"text after the quotes", txt,
             Fill(kCom, {{"dom", "example.com"}, {"txt", "\"abc\" def"}}),
             "Text: the text has \"def\" outside the quotes"},
            {"no port", srv, service("10", "60", "", "sip.example.com"), "Port is Blank"},
            {"no target", srv, service("10", "60", "5060", ""), "Target Host is Blank"},
            {"a priority in words", srv, service("ten", "60", "5060", "sip.example.com"),
             "Priority must be a whole number from 0 to 65535"},
            {"a negative weight", srv, service("10", "-1", "5060", "sip.example.com"),
             "Weight must be a whole number from 0 to 65535"},
            {"port 65536", srv, service("10", "60", "65536", "sip.example.com"),
             "Port must be a whole number from 0 to 65535"},
            {"a bad target", srv, service("10", "60", "5060", "sip..example.com"),
             "Target Host: \"sip..example.com\" has an empty label"},
            {"flags 256", caa, authorization("256", "issue", "ca.example.net"),
             "Flags must be a whole number from 0 to 255"},
            {"a tag with a hyphen", caa, authorization("0", "is-sue", "ca.example.net"),
             "Tag must be letters and digits only, such as issue"},
            {"a tag of two words", caa, authorization("0", "issue wild", "ca.example.net"),
             "Tag must be letters and digits only, such as issue"},
            {"no value", caa, authorization("0", "issue", ""), "Value is Blank"},
            {"a CNAME at the apex", cname,
             Fill(kCom, {{"dom", "Example.COM"}, {"target", "www.example.net"}}),
             "Alias Example.COM is the zone's own name, which holds its SOA and NS records: a "
             "CNAME record cannot stand there"},
            {"a CNAME beside an address", cname,
             Fill(kCom, {{"dom", "www.example.com"}, {"target", "www.example.net"}}),
             "Alias www.example.com has records already, and a CNAME record must stand alone at "
             "its name"},
            {"a CNAME beside a mail exchanger's host", cname,
             Fill(kCom, {{"dom", "mail.example.com"}, {"target", "www.example.net"}}),
             "Alias mail.example.com has records already, and a CNAME record must stand alone at "
             "its name"},
            {"a second CNAME", cname,
             Fill(kCom, {{"dom", "alias.example.com"}, {"target", "www.example.net"}}),
             "Alias alias.example.com has records already, and a CNAME record must stand alone "
             "at its name"},
            {"a CNAME to the root", cname, Fill(kCom, {{"dom", "w3.example.com"}, {"target", "."}}),
             "Canonical Name must name a host: the root \".\" is no host"},
            {"a pointer in a forward zone's stead", ptr,
             Fill(kReverse, {{"dom", "80.2.0.192.in-addr.arp"}, {"target", "www.example.com"}}),
             "Full Domain 80.2.0.192.in-addr.arp is not in the zone 2.0.192.in-addr.arpa chosen "
             "under Domain Name, so it would never be answered"},
            // The older dialogs keep the rule too.
            {"an address beside a CNAME", Make<admin::AddA>(),
             Fill(kCom, {{"dom", "alias.example.com"}, {"ip", "192.0.2.9"}}),
             "Full Domain alias.example.com has a CNAME record, which stands alone at its name: "
             "nothing else can be added there"},
            {"a mail exchanger at a CNAME's name", Make<admin::AddMX>(),
             Fill(kCom, {{"dom", "alias.example.com"}, {"ip", "192.0.2.9"}, {"Pref", "5"}}),
             "Mail Exchange Domain alias.example.com has a CNAME record, which stands alone at "
             "its name: nothing else can be added there"},
        });
}

TEST_F(TypedDialogs, EditListsTheRowsOfItsTypeAndChangesOnlyTheChosenOne) {
    admin::EditTyped dialog(&bench.window, *bench.db, rrtype::kTxt);
    testing::Open(dialog);
    // No zone is chosen when the dialog opens, so there is nothing to list yet; example.net,
    // chosen next, has no texts and leaves the list empty too.
    EXPECT_EQ(Entries(dialog, "List4"), Strings{});
    Choose(dialog, "List1", kNet);
    EXPECT_EQ(Entries(dialog, "List4"), Strings{});
    Choose(dialog, "List1", kCom);
    // The entries are the zone's TXT rows alone, in row order. The second shows two blanks after
    // the arrow: one from the entry's format and one from the stored text.
    EXPECT_EQ(Entries(dialog, "List4"),
              (Strings{"example.com \u2192 v=spf1 mx -all", "example.com \u2192  second "}));
    // Filling the list must not select an entry, or Command1 could change a row that the operator
    // never picked.
    EXPECT_EQ(dialog.findChild<QListWidget*>("List4")->selectedItems().size(), 0);
    // Entry 1 is the second text, which is row 5 of the zone: places in List4 count the rows of
    // the dialog's type, not all rows.
    Choose(dialog, "List4", 1);
    EXPECT_EQ(TextOf(dialog, "txt"), " second ");  // a text is taken as it is, blanks too
    Type(dialog, "txt", "changed");
    const auto commits = bench.db->connection().commits();
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(bench.db->connection().commits(), commits + 1);
    const Strings rows = Rows(com);
    // Two texts share the name example.com, so the name alone cannot tell the rows apart; the
    // first must stay as it was.
    EXPECT_EQ(rows[4], "16|example.com|v=spf1 mx -all|NULL");
    EXPECT_EQ(rows[5], "16|example.com|changed|NULL");
}

TEST_F(TypedDialogs, EditShowsEachValueInItsBoxesAndWritesItBack) {
    // 255 + 20 = 275 bytes, stored over two columns and expected in the box as one text.
    const std::string longText = std::string(255, 'a') + std::string(20, 'b');
    bench.db->AddRecord(
        com, {rrtype::kTxt, "long.example.com", std::string(255, 'a'), std::string(20, 'b')});
    // Stored with stray blanks on purpose. The entry and the boxes must show the numbers and the
    // host without them.
    bench.db->AddRecord(
        com, {rrtype::kSrv, "_sip._tcp.example.com", " sip.example.com ", " 10  60 5060 "});
    // A CAA value keeps its leading blank, unlike the SRV target above, so the entry has two
    // blanks after the tag and the box starts with one.
    bench.db->AddRecord(com, {rrtype::kCaa, "example.com", " ca.example.net", "0 issue"});
    bench.db->AddRecord(com, {rrtype::kAaaa, "www.example.com", " 2001:db8::80 ", {}});
    struct Case {
        std::uint16_t type;
        // Place among the rows of this type. The long text is entry 2 because the fixture already
        // has two texts in the zone.
        int entry;
        Strings shown;  // the entry, then the boxes as the row fills them
        std::vector<std::pair<const char*, QString>> typed;
        std::string row;
    };
    // A list entry shows at most the first 60 characters of a long text, then an ellipsis, while
    // the box holds all 275. Writing a short text back must also clear Additional, or the old 20
    // bytes would remain as its tail.
    const Case cases[] = {
        {rrtype::kTxt,
         2,
         {"long.example.com \u2192 " + longText.substr(0, 60) + "\u2026", longText},
         {{"txt", "short now"}},
         "16|long.example.com|short now|NULL"},
        {rrtype::kSrv,
         0,
         {"_sip._tcp.example.com \u2192 10 60 5060 sip.example.com", "10", "60", "5060",
          "sip.example.com"},
         {{"port", "5061"}},
         "33|_sip._tcp.example.com|sip.example.com|10 60 5061"},
        {rrtype::kCaa,
         0,
         {"example.com \u2192 0 issue  ca.example.net", "0", "issue", " ca.example.net"},
         {{"tag", "issuewild"}, {"value", "ca.example.net"}},
         "257|example.com|ca.example.net|0 issuewild"},
        {rrtype::kAaaa,
         0,
         {"www.example.com \u2192 2001:db8::80", "2001:db8::80"},
         {{"ip", "2001:db8::81"}},
         "28|www.example.com|2001:db8::81|NULL"},
        {rrtype::kCname,
         0,
         {"alias.example.com \u2192 www.example.com", "www.example.com"},
         {{"target", "host.example.net."}},
         "5|alias.example.com|host.example.net|NULL"},
        {rrtype::kNs,
         0,
         {"branch.example.com \u2192 ns1.branch.example.com", "ns1.branch.example.com"},
         {{"ns", "ns.example.net"}},
         "2|branch.example.com|ns.example.net|NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Read anew for each case, since the changes of earlier cases stay in the zone. Each case
        // edits a different type, so no case meets a row that another has rewritten.
        const Strings before = Rows(com);
        admin::EditTyped dialog(&bench.window, *bench.db, c.type);
        testing::Open(dialog);
        Choose(dialog, "List1", kCom);
        Choose(dialog, "List4", c.entry);
        Strings shown = {Entries(dialog, "List4").at(static_cast<std::size_t>(c.entry))};
        // Reads the boxes in the order the form defines, so the shown values of a case must follow
        // it: priority, weight, port and target for SRV.
        for (const auto& box : admin::FormOf(c.type).values) {
            shown.push_back(TextOf(dialog, box.object).toStdString());
        }
        EXPECT_EQ(shown, c.shown);
        // Boxes not typed into keep what the row put there. Only the port is typed for SRV, yet 10
        // 60 5061 must be written.
        for (const auto& [box, text] : c.typed) Type(dialog, box, text);
        Click(dialog, "Command1");
        EXPECT_EQ(bench.TakeMessages(), Strings{});
        const Strings after = Rows(com);
        // Stops the test if a row was added or lost, because the loop below indexes both lists by
        // the same number.
        ASSERT_EQ(after.size(), before.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] == before[i]) continue;
            ++changed;
            EXPECT_EQ(after[i], c.row);
        }
        // With the comparison above, this means that one row changed, in its place, and became the
        // expected one.
        EXPECT_EQ(changed, 1u);
    }
}

// The zone comes first, then the record, then blank boxes, and only then the form of a value. Text
// typed without a chosen record does not help: the answer is still "Select a Record".
TEST_F(TypedDialogs, EditRefusesWithOneMessageInOrder) {
    const auto srv = Make<admin::EditTyped>(rrtype::kSrv);
    const auto txt = Make<admin::EditTyped>(rrtype::kTxt);
    // The fixture has no SRV row, so one is added for the cases to choose. It has to be written
    // before ExpectRefusals takes its dump and commit count.
    bench.db->AddRecord(com,
                        {rrtype::kSrv, "_sip._tcp.example.com", "sip.example.com", "10 60 5060"});
    ExpectRefusals(
        bench,
        {
            {"nothing", txt, Fill(-1, {}), "Select a Domain"},
            {"zone only", txt, Fill(kCom, {{"txt", "text"}}), "Select a Record"},
            {"a zone without such records", txt, Fill(kNet, {{"txt", "text"}}), "Select a Record"},
            {"no text", txt, Fill(kCom, {{"txt", ""}}, 0), "Text is Blank"},
            {"an unclosed quote", txt, Fill(kCom, {{"txt", "\"open"}}, 0),
             "Text: the text has a quote that is not closed"},
            {"no weight", srv, Fill(kCom, {{"weight", ""}}, 0), "Weight is Blank"},
            {"port 70000", srv, Fill(kCom, {{"port", "70000"}}, 0),
             "Port must be a whole number from 0 to 65535"},
            {"a bad target", srv, Fill(kCom, {{"target", "-..-"}}, 0),
             "Target Host: \"-..-\" has an empty label"},
        });
}

TEST_F(TypedDialogs, DeleteRemovesOnlyTheChosenRow) {
    admin::DelTyped dialog(&bench.window, *bench.db, rrtype::kTxt);
    testing::Open(dialog);
    Choose(dialog, "List1", kCom);
    Choose(dialog, "List4", 0);
    Strings expected = Rows(com);
    // Entry 0 of the texts is row 4 of the zone.
    expected.erase(expected.begin() + 4);
    const auto commits = bench.db->connection().commits();
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(bench.db->connection().commits(), commits + 1);
    EXPECT_EQ(Rows(com), expected);
    // The other text has moved up from place 5 to 4. It has the same name and type, so this shows
    // that the delete went by more than those two.
    EXPECT_EQ(expected[4], "16|example.com| second |NULL");

    // The delegation goes with its one NS row; its address rows, if any, stay for the operator.
    ExpectDone(bench, Make<admin::DelTyped>(rrtype::kNs), Fill(kCom, {}, 0));
    // The delegation was the last row the fixture added, so removing it shortens the list at its
    // end.
    expected.pop_back();
    EXPECT_EQ(Rows(com), expected);
}

TEST_F(TypedDialogs, DeleteRefusesWithOneMessageInOrder) {
    // The same order as in the edit dialog, zone before record; a zone with no CNAME has nothing
    // to choose and so ends at the second message.
    const auto cname = Make<admin::DelTyped>(rrtype::kCname);
    ExpectRefusals(bench, {
                              {"nothing", cname, Fill(-1, {}), "Select a Domain"},
                              {"zone only", cname, Fill(kCom, {}), "Select a Record"},
                              {"a zone without CNAMEs", cname, Fill(kNet, {}), "Select a Record"},
                          });
}

// Another program changes or deletes the listed row while the dialog is open: the change finds
// nothing as listed, says so, and writes nothing.
TEST_F(TypedDialogs, EditAndDeleteSayWhenTheRowChangedMeanwhile) {
    // The statements name the table "1", the id of the first zone in a new database. The condition
    // has to carry the stored blanks, or it would match no row and leave the listing true.
    const std::pair<std::string, std::string> meanwhile[] = {
        {"changed", "UPDATE \"1\" SET IP = 'other' WHERE IP = ' second ';"},
        {"deleted", "DELETE FROM \"1\" WHERE IP = ' second ';"},
    };
    const std::pair<std::string, Factory> dialogs[] = {
        {"EditTXT", Make<admin::EditTyped>(rrtype::kTxt)},
        {"DelTXT", Make<admin::DelTyped>(rrtype::kTxt)},
    };
    for (const auto& [what, sql] : meanwhile) {
        for (const auto& [name, make] : dialogs) {
            SCOPED_TRACE(name + " of a row " + what);
            // A new database for each pairing, since the statement uses up the one row that the
            // dialog lists.
            testing::DialogBench fresh;
            const auto zone = fresh.db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
            // The SQL above depends on this id, so the test stops here if the zone got another.
            ASSERT_EQ(zone, 1);
            fresh.db->AddRecord(zone, {rrtype::kTxt, "example.com", " second ", {}});
            auto dialog = make(&fresh.window, *fresh.db);
            testing::Open(*dialog);
            Choose(*dialog, "List1", 0);
            Choose(*dialog, "List4", 0);
            // Runs after the entry is chosen, so the dialog holds a row that no longer exists in
            // that form.
            fresh.Edit(sql);
            // Taken after the outside edit: the comparison below is about what the dialog writes,
            // not about what the other program did.
            const std::string before = fresh.Dump();
            Click(*dialog, "Command1");
            // The message repeats the entry as it was listed, with the text's own blanks, hence
            // two of them on each side of "second".
            EXPECT_EQ(fresh.TakeMessages(),
                      Strings{"The zone no longer has the record example.com \u2192  second  as "
                              "it was listed; nothing was changed"});
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(fresh.Dump(), before);
        }
    }
}

TEST_F(TypedDialogs, AFailedStepLeavesTheFileUnchangedAndTheDialogOpen) {
    struct Case {
        std::string dialog;
        Factory make;
        std::function<void(QWidget&)> act;
        std::string message;
    };
    // SQLite's own wording for a table that is not there; the dialogs pass it on behind a sentence
    // of their own.
    const std::string gone = "no such table: 1";
    // Adding a CNAME first reads the zone's records, because it must stand alone at its name, so
    // it fails there and says they could not be read. The edit and the delete report that nothing
    // was changed.
    const Case cases[] = {
        {"AddCNAME", Make<admin::AddTyped>(rrtype::kCname),
         Fill(0, {{"dom", "w3.example.com"}, {"target", "www.example.com"}}),
         "The records of this zone could not be read. The database reported: " + gone},
        {"EditTXT", Make<admin::EditTyped>(rrtype::kTxt), Fill(0, {{"txt", "new"}}, 0),
         "Nothing was changed. The database reported: " + gone},
        {"DelTXT", Make<admin::DelTyped>(rrtype::kTxt), Fill(0, {}, 0),
         "Nothing was changed. The database reported: " + gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        // Each case drops the zone's table, so the next one needs a database of its own.
        testing::DialogBench fresh;
        const auto zone = fresh.db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        ASSERT_EQ(zone, 1);
        // Gives the edit and delete dialogs their entry 0 to choose.
        fresh.db->AddRecord(zone, {rrtype::kTxt, "example.com", "text", {}});
        auto dialog = c.make(&fresh.window, *fresh.db);
        testing::Open(*dialog);
        // Everything is chosen and typed while the table still exists, as the lists are filled
        // from it; only Command1 meets the missing table.
        c.act(*dialog);
        // Another program drops the zone's table behind the dialog's back.
        fresh.Edit("DROP TABLE \"1\";");
        // The dump comes after the drop, so the missing table is part of the state that must stay
        // as it is.
        const std::string before = fresh.Dump();
        Click(*dialog, "Command1");
        EXPECT_EQ(fresh.TakeMessages(), Strings{c.message});
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(fresh.Dump(), before);
    }
}

}  // namespace
}  // namespace corvane
