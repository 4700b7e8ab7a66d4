// corvane: the DNS service with its window. The operator picks the address to serve on, then
// the main window serves the zone database (by default the one next to the executable) on UDP
// and TCP port 53.
#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "admin/message_box.h"
#include "startup/command_line.h"
#include "startup/form1.h"
#include "startup/form2.h"
#include "startup/socket_library.h"
#include "store/database_location.h"

namespace {

using namespace corvane;

// Read from the system rather than from Qt, so that --help needs no display.
std::filesystem::path DefaultDatabase() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return store::DefaultDatabaseFor(error ? std::filesystem::current_path() / "corvane"
                                           : executable,
                                     CORVANE_INSTALL_BINDIR, CORVANE_STATE_DIR);
}

}  // namespace

int main(int argc, char** argv) {
    // --help is answered before Qt starts, which needs a display.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end() ||
        std::find(arguments.begin(), arguments.end(), "-h") != arguments.end()) {
        std::cout << startup::WindowUsage(DefaultDatabase());
        return 0;
    }
    QApplication application(argc, argv);
    // QApplication has taken out the options that are Qt's.
    std::string error;
    const auto options = startup::ParseWindowOptions({argv + 1, argv + argc}, error);
    if (!options) {
        std::cerr << "corvane: " << error << " (corvane --help shows the usage)\n";
        return 2;
    }
    if (!startup::CheckSocketLibrary()) {
        admin::ShowMessage(nullptr, startup::kSocketLibraryError);
        return 1;
    }
    const auto database = options->database.empty() ? DefaultDatabase() : options->database;
    startup::Form1 window;
    startup::Form2 picker(startup::ListLocalAddresses(), [&](const QString& bindAddress) {
        if (!window.Load(bindAddress, startup::kDnsPort, database)) {
            // The reason has been shown; the picker stays until the loop ends.
            QCoreApplication::exit(1);
            return false;
        }
        window.show();
        return true;
    });
    picker.show();
    // Quit, or closing the last window, ends the loop.
    return QApplication::exec();
}
