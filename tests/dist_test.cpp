// What `cmake --install` lays out, as the Debian package carries it: the programs, the systemd
// unit, a manual page for each program and the README, in the FHS layout; the unit's hardening
// as systemd rates it, and manual pages that render cleanly and name every option.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::RunCommand;

// The tree `cmake --install` writes under a fresh DESTDIR, once for all cases.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testing::TempDir;
        const auto result = RunCommand({"env", "DESTDIR=" + root_->path().string(), "cmake",
                                        "--install", CORVANE_BUILD_DIR});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::filesystem::path At(const std::string& path) {
        return root_->path() / (std::string(CORVANE_INSTALL_PREFIX).substr(1) + "/" + path);
    }
    static std::string Page(const std::string& path) {
        return RunCommand({"gzip", "-dc", At(path).string()}).out;
    }

    static testing::TempDir* root_;
};

testing::TempDir* Installed::root_ = nullptr;

TEST_F(Installed, LaysOutEveryFileInItsPlace) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_->path())) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), root_->path()).string());
        }
    }
    const std::string prefix = std::string(CORVANE_INSTALL_PREFIX).substr(1) + "/";
    const std::set<std::string> expected = {
        prefix + "bin/corvane",
        prefix + "sbin/corvaned",
        prefix + "lib/systemd/system/corvaned.service",
        prefix + "share/man/man1/corvane.1.gz",
        prefix + "share/man/man8/corvaned.8.gz",
        prefix + "share/doc/corvane/README.md",
    };
    EXPECT_EQ(files, expected);
    for (const char* program : {"bin/corvane", "sbin/corvaned"}) {
        const auto permissions = std::filesystem::status(At(program)).permissions();
        EXPECT_NE(permissions & std::filesystem::perms::others_exec, std::filesystem::perms::none);
    }
}

TEST_F(Installed, UnitRunsTheInstalledProgramAndIsRatedOkOrBetter) {
    const std::string unit = testing::ReadFile(At("lib/systemd/system/corvaned.service"));
    EXPECT_NE(unit.find("\nExecStart=" CORVANE_INSTALL_PREFIX "/sbin/corvaned --database "
                        "/var/lib/corvane/data.mdb\n"),
              std::string::npos)
        << unit;
    for (const char* setting :
         {"\nType=notify\n", "\nUser=corvane\n", "\nStateDirectory=corvane\n",
          "\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n",
          "\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n", "\nProtectSystem=strict\n",
          "\nNoNewPrivileges=yes\n", "\nPrivateTmp=yes\n", "\nSystemCallFilter=@system-service\n",
          "\nRestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"}) {
        EXPECT_NE(unit.find(setting), std::string::npos) << setting;
    }
    const auto rating = RunCommand({"systemd-analyze", "security", "--offline=yes",
                                    At("lib/systemd/system/corvaned.service").string()});
    const std::string overall = "Overall exposure level for corvaned.service: ";
    const auto at = rating.out.find(overall);
    ASSERT_NE(at, std::string::npos) << rating.out << rating.err;
    std::istringstream verdict(rating.out.substr(at + overall.size()));
    double exposure = 10;
    std::string level;
    verdict >> exposure >> level;
    // systemd's scale: PERFECT, SAFE, OK, then MEDIUM from 5.0, EXPOSED, UNSAFE, DANGEROUS.
    EXPECT_TRUE(level == "OK" || level == "SAFE" || level == "PERFECT") << level;
    EXPECT_LT(exposure, 5.0);
}

// The long options a text names: "--" and lowercase letters and hyphens.
std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    for (auto at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        auto end = at + 2;
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                     (text[end] == '-' && end > at + 2))) {
            ++end;
        }
        if (end > at + 2) options.insert(text.substr(at, end - at));
    }
    return options;
}

// Each option that a program's --help shows is in its manual page, and the page renders with
// no warning from groff.
TEST_F(Installed, ManualPagesRenderAndNameEveryOption) {
    const struct {
        const char* page;
        std::vector<std::string> help;
    } programs[] = {
        {"share/man/man8/corvaned.8.gz", {CORVANED_PATH, "--help"}},
        {"share/man/man1/corvane.1.gz", {CORVANE_PATH, "--help"}},
    };
    for (const auto& program : programs) {
        const std::string page = Page(program.page);
        ASSERT_FALSE(page.empty()) << program.page;
        const auto rendered =
            RunCommand({"groff", "-man", "-Tutf8", "-ww", "-z"}, page);
        EXPECT_EQ(rendered.exitCode, 0) << program.page;
        EXPECT_EQ(rendered.err, "") << program.page;
        EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder left in " << program.page;

        const auto options = OptionsIn(RunCommand(program.help).out);
        EXPECT_GE(options.size(), 2u) << program.page;
        for (const std::string& option : options) {
            // In roff each hyphen of an option is written \-.
            std::string roff;
            for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find(roff), std::string::npos) << option << " in " << program.page;
        }
    }
}

}  // namespace
}  // namespace corvane
