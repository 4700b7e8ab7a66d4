// Form1, "Corvane .01": the service window. While it is open the DNS service answers on the
// picked address, driven by this window's event loop, and its Domains menu opens the modal
// administration dialogs.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "admin/dialogs.h"
#include "service/tcp_service.h"
#include "service/udp_service.h"
#include "index/zone_index.h"
#include "transfer/transfer_server.h"

class QLabel;
class QMenu;
class QSocketNotifier;

namespace corvane::store {
class ZoneDatabase;
}

namespace corvane::startup {

// The port the program serves on. Tests load the window on other ports.
inline constexpr std::uint16_t kDnsPort = 53;

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    // How a menu item shows its dialog: modally over the window, returning when it has closed.
    using DialogOpener =
        std::function<void(admin::DialogKind, QWidget* parent, store::ZoneDatabase& zones)>;

    explicit Form1(DialogOpener openDialog = admin::ShowDialog, QWidget* parent = nullptr);
    ~Form1() override;

    // Shows `bindAddress`, binds the UDP and TCP services to it on `port` (0: a free one) and opens
    // the zone database `database`, in that order. Returns false when start-up must end; the reason
    // has been shown in a message box and nothing is left bound. The notice that no zone is listed
    // is shown once the service answers, and queries are answered while it is up.
    bool Load(const QString& bindAddress, std::uint16_t port,
              const std::filesystem::path& database);

    // The port the service is bound to; 0 before Load and once the socket is closed.
    [[nodiscard]] std::uint16_t boundPort() const;

    // Quit: closes both sockets and the window.
    void Quit();

protected:
    // Closing the window by any means closes both sockets.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    QMenu* AddMenu(QMenu* parent, const char* name, const char* caption);
    void AddDialogItem(QMenu* menu, const char* name, const char* caption, admin::DialogKind kind);
    void OpenDialog(admin::DialogKind kind);
    void BuildServerMenu();
    // The secondaries' last visits as the Secondaries dialog lists them.
    std::map<std::int64_t, QString> SecondaryVisits() const;
    void CloseSocket();

    DialogOpener openDialog_;
    QLabel* serverIp_;
    // The zones outlive the service that answers from them. The dialogs write to the database;
    // queries are answered from its index, which sees every commit from the next query.
    std::unique_ptr<store::ZoneDatabase> zones_;
    std::unique_ptr<index::ZoneIndex> index_;
    // Zone transfers and NOTIFY, on a thread of their own, for as long as the service answers.
    std::unique_ptr<transfer::TransferServer> transfers_;
    std::optional<service::UdpService> udp_;
    std::optional<service::TcpService> tcp_;
    QSocketNotifier* udpReadable_ = nullptr;
    QSocketNotifier* tcpReadable_ = nullptr;
};

}  // namespace corvane::startup
