// Changes made through the dialogs are answered over UDP from the next query, by the service
// running in the same event loop as the dialogs, as it does in the main window.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/add_typed.h"
#include "admin/add_w.h"
#include "admin/del_a.h"
#include "admin/del_typed.h"
#include "admin/del_w.h"
#include "admin/edit_mx.h"
#include "admin/edit_a.h"
#include "admin/edit_typed.h"
#include "records/record.h"
#include "index/zone_index.h"
#include "service/udp_service.h"
#include "tests/support/dialog_driver.h"

namespace corvane {
namespace {

using testing::Choose;
using testing::Click;
using testing::Type;
using Strings = std::vector<std::string>;

class ServedDialogs : public ::testing::Test {
protected:
    ServedDialogs() : udp("127.0.0.1", 0), readable(udp.fd(), QSocketNotifier::Read) {
        udp.Serve(zones);
        QObject::connect(&readable, &QSocketNotifier::activated, [this] { udp.HandleReadable(); });
    }

    // Runs dig while the event loop keeps serving; returns its output. The bound only ends a
    // failing test; a passing one returns as soon as dig has its answer.
    std::string Dig(const std::string& name, const std::string& type,
                    const QStringList& output = {"+short"}) {
        QProcess dig;
        QStringList args = {"@127.0.0.1", "-p", QString::number(udp.port()), "+tries=3",
                            "+time=5", QString::fromStdString(name), QString::fromStdString(type)};
        args += output;
        QEventLoop loop;
        QObject::connect(&dig, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&dig, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        dig.start("dig", args);
        loop.exec();
        if (dig.state() != QProcess::NotRunning) {
            dig.kill();
            dig.waitForFinished();
            ADD_FAILURE() << "dig did not finish";
        }
        return dig.readAllStandardOutput().toStdString();
    }

    std::string Status(const std::string& name) {
        const std::string out = Dig(name, "A", {"+noall", "+comments"});
        const auto at = out.find("status: ");
        if (at == std::string::npos) return "no reply: " + out;
        return out.substr(at + 8, out.find(',', at) - at - 8);
    }

    // Runs a dialog that must close without a message after `operate`.
    template <typename Dialog>
    void Run(const std::function<void(QWidget&)>& operate) {
        Dialog dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        operate(dialog);
        EXPECT_EQ(bench.TakeMessages(), Strings{});
        EXPECT_FALSE(dialog.isVisible());
    }

    // The same for a dialog of a record type with rows of its own.
    template <typename Dialog>
    void Run(std::uint16_t type, const std::function<void(QWidget&)>& operate) {
        Dialog dialog(&bench.window, *bench.db, type);
        testing::Open(dialog);
        operate(dialog);
        EXPECT_EQ(bench.TakeMessages(), Strings{});
        EXPECT_FALSE(dialog.isVisible());
    }

    // Runs the Add dialog of `type` on the zone at `zone` in the list, filling the boxes in order.
    void Add(std::uint16_t type, int zone, std::vector<std::pair<const char*, QString>> boxes) {
        Run<admin::AddTyped>(type, [&](QWidget& d) {
            Choose(d, "List1", zone);
            for (const auto& [box, text] : boxes) Type(d, box, text);
            Click(d, "Command1");
        });
    }

    testing::DialogBench bench;
    index::ZoneIndex zones{bench.file};
    service::UdpService udp;
    QSocketNotifier readable;
};

TEST_F(ServedDialogs, EveryChangeIsAnsweredFromTheNextQuery) {
    EXPECT_EQ(Status("example.com"), "REFUSED");
    Run<admin::AddW>([](QWidget& d) {
        Type(d, "dom", "example.com");
        Type(d, "ns", "ns1.example.com");
        Type(d, "ip", "192.0.2.1");
        Click(d, "Command1");
    });
    EXPECT_EQ(Status("example.com"), "NOERROR");
    EXPECT_EQ(Dig("host.example.com", "A"), "192.0.2.1\n");

    Run<admin::AddA>([](QWidget& d) {
        Choose(d, "List1", 0);
        Type(d, "dom", "www.example.com");
        Type(d, "ip", "192.0.2.80");
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("www.example.com", "A"), "192.0.2.80\n");
    EXPECT_EQ(Dig("host.example.com", "A"), "192.0.2.80\n");  // the www. row answers the rest

    Run<admin::AddMX>([](QWidget& d) {
        Choose(d, "List1", 0);
        Type(d, "dom", "mail.example.com");
        Type(d, "ip", "192.0.2.25");
        Type(d, "Pref", "10");
        Click(d, "Command1");
    });
    // The exchanger's own row answers address queries for its name.
    EXPECT_EQ(Dig("mail.example.com", "A"), "192.0.2.25\n");
    EXPECT_EQ(Dig("host.example.com", "MX"), "10 mail.example.com.\n");

    Run<admin::EditMX>([](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 0);
        Type(d, "pref", "300");
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("example.com", "MX"), "300 mail.example.com.\n");

    {
        // Answered while a dialog is open over the window, between two of its events.
        admin::EditA dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        dialog.activateWindow();
        Choose(dialog, "List1", 0);
        Choose(dialog, "List4", 1);
        EXPECT_EQ(Dig("www.example.com", "A"), "192.0.2.80\n");
        Type(dialog, "ip", "192.0.2.81");
        Click(dialog, "Command1");
        EXPECT_EQ(bench.TakeMessages(), Strings{});
    }
    EXPECT_EQ(Dig("www.example.com", "A"), "192.0.2.81\n");

    Run<admin::DelA>([](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 1);
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("host.example.com", "A"), "192.0.2.1\n");  // back to the name server

    Run<admin::DelW>([](QWidget& d) {
        Choose(d, "List1", 0);
        Click(d, "Command1");
    });
    EXPECT_EQ(Status("example.com"), "REFUSED");
}

TEST_F(ServedDialogs, NamesTypedWithTheirFinalDotAreAnswered) {
    Run<admin::AddW>([](QWidget& d) {
        Type(d, "dom", "example.org.");
        Type(d, "ns", "ns1.example.org. ");
        Type(d, "ip", "192.0.2.53");
        Click(d, "Command1");
    });
    Run<admin::AddA>([](QWidget& d) {
        Choose(d, "List1", 0);
        Type(d, "dom", "host.example.org.");
        Type(d, "ip", "192.0.2.77");
        Click(d, "Command1");
    });
    Run<admin::AddMX>([](QWidget& d) {
        Choose(d, "List1", 0);
        Type(d, "dom", "mail.example.org.");
        Type(d, "ip", "192.0.2.25");
        Type(d, "Pref", "10");
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("example.org", "NS"), "ns1.example.org.\n");
    EXPECT_EQ(Dig("ns1.example.org", "A"), "192.0.2.53\n");
    EXPECT_EQ(Dig("host.example.org", "A"), "192.0.2.77\n");
    EXPECT_EQ(Dig("mail.example.org", "A"), "192.0.2.25\n");
    EXPECT_EQ(Dig("example.org", "MX"), "10 mail.example.org.\n");
}

// What Add Whole Domain and Add A-Record refuse could never have been answered: the service keeps
// answering as before.
TEST_F(ServedDialogs, NeitherADuplicateZoneNorAHostOutsideItsZoneIsAdded) {
    const auto addZone = [](const char* address) {
        return [=](QWidget& d) {
            Type(d, "dom", "example.com");
            Type(d, "ns", "ns1.example.com");
            Type(d, "ip", address);
            Click(d, "Command1");
        };
    };
    Run<admin::AddW>(addZone("192.0.2.1"));
    {
        admin::AddW again(&bench.window, *bench.db);
        testing::Open(again);
        addZone("192.0.2.2")(again);
        EXPECT_EQ(bench.TakeMessages().size(), 1u);
        EXPECT_TRUE(again.isVisible());
    }
    {
        admin::AddA outside(&bench.window, *bench.db);
        testing::Open(outside);
        Choose(outside, "List1", 0);
        Type(outside, "dom", "www.other.org");
        Type(outside, "ip", "192.0.2.80");
        Click(outside, "Command1");
        EXPECT_EQ(bench.TakeMessages().size(), 1u);
        EXPECT_TRUE(outside.isVisible());
    }
    EXPECT_EQ(bench.db->ListZones().size(), 1u);
    EXPECT_EQ(Dig("example.com", "A"), "192.0.2.1\n");
    EXPECT_EQ(Status("www.other.org"), "REFUSED");
}

// Another program may list a name twice (the dialog refuses to): the second zone answers once the
// first is gone.
TEST_F(ServedDialogs, ASecondZoneOfTheSameNameAnswersOnceTheFirstIsGone) {
    Run<admin::AddW>([&](QWidget& d) {
        Type(d, "dom", "example.com");
        Type(d, "ns", "ns1.example.com");
        Type(d, "ip", "192.0.2.1");
        Click(d, "Command1");
    });
    bench.Edit("INSERT INTO DomainList (\"Domain Name\") VALUES ('example.com');"
               "CREATE TABLE \"2\" (type int, name char(255), IP char(255), Additional char(255));"
               "INSERT INTO \"2\" VALUES (1, 'ns1.example.com', '192.0.2.2', NULL);");
    EXPECT_EQ(Dig("example.com", "A"), "192.0.2.1\n");
    Run<admin::DelW>([](QWidget& d) {
        Choose(d, "List1", 0);
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("example.com", "A"), "192.0.2.2\n");
}

// Records of every type with rows of its own, added, changed and deleted through their dialogs,
// are answered over UDP from the next query, as dig reads them.
TEST_F(ServedDialogs, EveryNewTypeIsAnsweredAsItsDialogLeftIt) {
    namespace rrtype = records::rrtype;
    const auto addZone = [](const char* zone) {
        return [=](QWidget& d) {
            Type(d, "dom", zone);
            Type(d, "ns", "ns1.example.com");
            Type(d, "ip", "192.0.2.1");
            Click(d, "Command1");
        };
    };
    Run<admin::AddW>(addZone("example.com"));
    Run<admin::AddW>(addZone("2.0.192.in-addr.arpa"));
    const auto addAddress = [](const char* name, const char* address) {
        return [=](QWidget& d) {
            Choose(d, "List1", 0);
            Type(d, "dom", name);
            Type(d, "ip", address);
            Click(d, "Command1");
        };
    };
    Run<admin::AddA>(addAddress("www.example.com", "192.0.2.80"));
    Run<admin::AddA>(addAddress("ns1.branch.example.com", "192.0.2.53"));

    Add(rrtype::kAaaa, 0, {{"dom", "www.example.com"}, {"ip", "2001:db8::80"}});
    Add(rrtype::kAaaa, 0, {{"dom", "www.example.com"}, {"ip", "2001:db8::81"}});
    Add(rrtype::kCname, 0, {{"dom", "shop.example.com"}, {"target", "www.example.com."}});
    Add(rrtype::kTxt, 0, {{"dom", "example.com"}, {"txt", "v=spf1 mx -all"}});
    Add(rrtype::kTxt, 0,
        {{"dom", "long.example.com"}, {"txt", QString(255, 'a') + QString(45, 'b')}});
    Add(rrtype::kSrv, 0,
        {{"dom", "_sip._tcp.example.com"},
         {"priority", "10"},
         {"weight", "60"},
         {"port", "5060"},
         {"target", "www.example.com"}});
    Add(rrtype::kCaa, 0,
        {{"dom", "example.com"}, {"flags", "0"}, {"tag", "issue"}, {"value", "letsencrypt.org"}});
    Add(rrtype::kPtr, 1, {{"dom", "80.2.0.192.in-addr.arpa"}, {"target", "www.example.com"}});
    Add(rrtype::kNs, 0, {{"dom", "branch.example.com"}, {"ns", "ns1.branch.example.com"}});

    EXPECT_EQ(Dig("www.example.com", "AAAA"), "2001:db8::80\n2001:db8::81\n");
    EXPECT_EQ(Dig("shop.example.com", "A"), "www.example.com.\n192.0.2.80\n");
    EXPECT_EQ(Dig("example.com", "TXT"), "\"v=spf1 mx -all\"\n");
    // Longer than one character string: two strings, as RFC 1035 splits it.
    EXPECT_EQ(Dig("long.example.com", "TXT"),
              "\"" + std::string(255, 'a') + "\" \"" + std::string(45, 'b') + "\"\n");
    EXPECT_EQ(Dig("_sip._tcp.example.com", "SRV"), "10 60 5060 www.example.com.\n");
    EXPECT_EQ(Dig("example.com", "CAA"), "0 issue \"letsencrypt.org\"\n");
    EXPECT_EQ(Dig("80.2.0.192.in-addr.arpa", "PTR"), "www.example.com.\n");
    // The delegation: a referral, not authoritative, with the name server's glue.
    const std::string referral = Dig("host.branch.example.com", "A",
                                     {"+norecurse", "+nottlid", "+noall", "+comments",
                                      "+authority", "+additional"});
    EXPECT_NE(referral.find("status: NOERROR"), std::string::npos) << referral;
    EXPECT_NE(referral.find("flags: qr;"), std::string::npos) << referral;  // no aa
    EXPECT_NE(referral.find("ANSWER: 0, AUTHORITY: 1"), std::string::npos) << referral;
    EXPECT_NE(referral.find("branch.example.com.\tIN\tNS\tns1.branch.example.com."),
              std::string::npos)
        << referral;
    EXPECT_NE(referral.find("ns1.branch.example.com.\tIN\tA\t192.0.2.53"), std::string::npos)
        << referral;

    Run<admin::EditTyped>(rrtype::kSrv, [](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 0);
        Type(d, "port", "5061");
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("_sip._tcp.example.com", "SRV"), "10 60 5061 www.example.com.\n");
    Run<admin::EditTyped>(rrtype::kAaaa, [](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 1);
        Type(d, "ip", "2001:db8::82");
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("www.example.com", "AAAA"), "2001:db8::80\n2001:db8::82\n");
    Run<admin::DelTyped>(rrtype::kAaaa, [](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 0);
        Click(d, "Command1");
    });
    EXPECT_EQ(Dig("www.example.com", "AAAA"), "2001:db8::82\n");
    Run<admin::DelTyped>(rrtype::kCname, [](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 0);
        Click(d, "Command1");
    });
    // A name without records of its own answers addresses as every name always did.
    EXPECT_EQ(Dig("shop.example.com", "A"), "192.0.2.80\n");
    Run<admin::DelTyped>(rrtype::kNs, [](QWidget& d) {
        Choose(d, "List1", 0);
        Choose(d, "List4", 0);
        Click(d, "Command1");
    });
    EXPECT_EQ(Status("host.branch.example.com"), "NOERROR");
    EXPECT_EQ(Dig("host.branch.example.com", "A"), "192.0.2.80\n");  // answered, no referral
}

}  // namespace
}  // namespace corvane
