// Form1, "Corvane .01": the service window. While it is open the DNS service answers on the
// picked address, driven by this window's event loop, and its Domains menu opens the modal
// administration dialogs. Below its labels it shows what it serves (the zones and their
// records, refreshed after every commit by anyone), and its status line what is bound and what
// the service has answered; View and Tools open the recent queries and the query tester.
#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "activity/query_activity.h"
#include "admin/dialogs.h"
#include "service/tcp_service.h"
#include "service/udp_service.h"
#include "index/zone_index.h"
#include "transfer/transfer_server.h"

class QAction;
class QLabel;
class QMenu;
class QSocketNotifier;
class QTimer;

namespace corvane::store {
class FileIdentity;
class ZoneDatabase;
}

namespace corvane::views {
class QueryTester;
class RecentQueries;
class StatusLine;
class ZonesPane;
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

    // How the view opens an Edit dialog on one of its rows: the same, on that row.
    using TargetedOpener = std::function<void(admin::DialogKind, QWidget* parent,
                                              store::ZoneDatabase& zones,
                                              const admin::DialogTarget& target)>;

    explicit Form1(DialogOpener openDialog = admin::ShowDialog,
                   TargetedOpener openOnRow = admin::ShowDialogOn, QWidget* parent = nullptr);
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

    // What the window shows, read again now: the view, the status line and its warning. The
    // window does this by itself after every commit and on its timer.
    void RefreshView();
    void RefreshStatus();

    [[nodiscard]] views::ZonesPane& zonesPane() const { return *pane_; }
    [[nodiscard]] views::StatusLine& statusLine() const { return *status_; }
    [[nodiscard]] activity::QueryActivity& activity() { return activity_; }
    // The windows Tools and View open; null until first opened.
    [[nodiscard]] views::QueryTester* queryTester() const { return tester_; }
    [[nodiscard]] views::RecentQueries* recentQueries() const { return recent_; }

protected:
    // Closing the window by any means closes both sockets.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void BuildViewMenus();
    void ShowZonesPane(bool shown);
    void OpenQueryTester();
    void OpenRecentQueries();
    // On the timer: takes in commits (so that the view follows them) and shows the counts.
    void Tick();
    QMenu* AddMenu(QMenu* parent, const char* name, const char* caption);
    void AddDialogItem(QMenu* menu, const char* name, const char* caption, admin::DialogKind kind);
    void AddTypedItems(QMenu* parent, const char* name, admin::RecordAction action);
    void OpenDialog(admin::DialogKind kind);
    void ReleaseDatabase(const std::string& fault, std::promise<void>& closed);
    void BuildServerMenu();
    // The secondaries' last visits as the Secondaries dialog lists them.
    std::map<std::int64_t, QString> SecondaryVisits() const;
    void CloseSocket();

    DialogOpener openDialog_;
    TargetedOpener openOnRow_;
    QLabel* serverIp_;
    QWidget* labels_;
    views::ZonesPane* pane_;
    views::StatusLine* status_;
    views::QueryTester* tester_ = nullptr;
    views::RecentQueries* recent_ = nullptr;
    QTimer* timer_;
    // What the services report, written on their thread (this one) and read by the timer.
    activity::QueryActivity activity_;
    // The database file as opened, for the warning when it is no longer at its path.
    std::unique_ptr<store::FileIdentity> files_;
    // A refresh of the view is queued: the index may publish many states before it runs.
    std::atomic<bool> refreshQueued_{false};
    // The zones outlive the service that answers from them. The dialogs write to the database;
    // queries are answered from its index, which sees every commit from the next query.
    std::unique_ptr<store::ZoneDatabase> zones_;
    std::unique_ptr<index::ZoneIndex> index_;
    bool databaseReleased_ = false;
    std::string releasedBecause_;  // the file fault that made the window close the dialogs' file
    // Zone transfers and NOTIFY, on a thread of their own, for as long as the service answers.
    std::unique_ptr<transfer::TransferServer> transfers_;
    std::optional<service::UdpService> udp_;
    std::optional<service::TcpService> tcp_;
    QSocketNotifier* udpReadable_ = nullptr;
    QSocketNotifier* tcpReadable_ = nullptr;
};

}  // namespace corvane::startup
