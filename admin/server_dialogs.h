// The Server menu's dialogs: Secondaries (who may transfer the zones and is told of changes)
// and Keys (the TSIG keys they sign with). Each lists the table's rows and adds, changes and
// deletes them, each change one transaction. A key's secret is typed or generated, and only its
// first characters are ever shown.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/transfer_tables.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

namespace corvane::store {
class ZoneDatabase;
}

namespace corvane::admin {

// The last visit of each secondary, by its row's ID, as a line of text ("IXFR from serial 12 at
// 14:02:11"); the service that answers them knows it.
using SecondaryVisits = std::function<std::map<std::int64_t, QString>()>;

enum class ServerDialogKind { Secondaries, Keys };
void ShowServerDialog(ServerDialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
                      const SecondaryVisits& visits);

// The checks of the boxes, as plain functions: none when the text is good, else the message.
std::optional<QString> CheckSecondaryAddress(const std::string& text);
// A port from 1 to 65535; `port` is set when it is one.
std::optional<QString> CheckPort(const std::string& text, std::int64_t& port);
std::optional<QString> CheckKey(const std::string& name, const std::string& algorithm,
                                const std::string& secret);

class SecondariesDialog final : public QDialog {
    Q_OBJECT

  public:
    SecondariesDialog(QWidget* parent, store::ZoneDatabase& zones, SecondaryVisits visits = {});

    // A row chosen in the list: its values in the boxes.
    void RowChosen();
    // Add: a new row of the boxes' values. Change: the chosen row gets them. Delete: the chosen
    // row goes. Each says why not when it cannot.
    void Add();
    void Change();
    void Delete();

  private:
    void Refill();
    std::optional<store::SecondaryRow> RowOfBoxes();
    [[nodiscard]] std::optional<std::int64_t> ChosenId() const;

    store::ZoneDatabase& zones_;
    SecondaryVisits visits_;
    QListWidget* list_;
    QLineEdit* address_;
    QLineEdit* port_;
    QComboBox* key_;
    QComboBox* zone_;
    QCheckBox* notify_;
    std::vector<store::SecondaryRow> rows_;
    std::vector<std::optional<std::int64_t>> zoneIds_;  // of the zone box's entries
};

class KeysDialog final : public QDialog {
    Q_OBJECT

  public:
    KeysDialog(QWidget* parent, store::ZoneDatabase& zones);

    void RowChosen();
    // A new random secret of the algorithm's length in the secret box (shown as dots).
    void Generate();
    // The chosen key's secret, or the secret box's, onto the clipboard, never onto the screen.
    void CopySecret();
    void Add();
    // A key chosen and changed: an empty secret box keeps its secret.
    void Change();
    void Delete();

  private:
    void Refill();
    [[nodiscard]] const store::TsigKeyRow* Chosen() const;

    store::ZoneDatabase& zones_;
    QListWidget* list_;
    QLineEdit* name_;
    QComboBox* algorithm_;
    QLineEdit* secret_;
    std::vector<store::TsigKeyRow> rows_;
};

}  // namespace corvane::admin
