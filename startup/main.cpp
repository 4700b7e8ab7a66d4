// corvane: the DNS service with its window. The operator picks the address to serve on, then
// the main window serves the zone database next to the executable on UDP and TCP port 53.
#include <QApplication>
#include <QFile>
#include <filesystem>

#include "admin/message_box.h"
#include "startup/form1.h"
#include "startup/form2.h"
#include "startup/socket_library.h"

namespace {

using namespace corvane;

std::filesystem::path DatabaseNextToExecutable() {
    return std::filesystem::path(
               QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString()) /
           "data.mdb";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (!startup::CheckSocketLibrary()) {
        admin::ShowMessage(nullptr, startup::kSocketLibraryError);
        return 1;
    }
    const auto database = DatabaseNextToExecutable();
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
