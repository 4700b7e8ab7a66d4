// Form2, "Which Ip To Bind To": the first window. The operator picks one of the machine's
// addresses (IPv4, then IPv6) and presses OK; the main window is then opened on it.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;

namespace corvane::startup {

// Shown when OK is pressed with no address selected.
inline constexpr const char* kSelectAddressMessage = "Please select an IP address to bind to";

class Form2 : public QWidget {
    Q_OBJECT

public:
    // Opens the main window on the picked address; returns false when start-up failed (the
    // reason has been shown and the program is ending), so that this window stays as it is.
    using OpenMainWindow = std::function<bool(const QString& bindAddress)>;

    Form2(const std::vector<std::string>& addresses, OpenMainWindow openMainWindow,
          QWidget* parent = nullptr);

    // OK (Command1): refuses without a selection; otherwise opens the main window on the
    // selected address and, once that window serves, closes.
    void Confirm();

protected:
    // Enter or Return presses OK, as the prompt says, wherever the focus is in this window: it
    // is no dialog, so its button is not pressed by them on its own.
    void keyPressEvent(QKeyEvent* event) override;

private:
    OpenMainWindow openMainWindow_;
    QLabel* label1_;
    QListWidget* list1_;
    QPushButton* command1_;
};

}  // namespace corvane::startup
