/*
 * Two modal dialogs that edit the tables of secondaries and of TSIG keys through the store. Each
 * holds in rows_ a copy of the table in the order of its list, so that the number of the chosen
 * entry finds the row. Add and Change gather the boxes into a row, check it and write it; Delete
 * needs just the choice. After a successful write Refill reads the table anew, so the list shows
 * what is stored, while a failed write is reported and leaves list and boxes as they were.
 * ShowServerDialog builds the dialog asked for, centres it and runs it until it closes.
 */
#include "admin/server_dialogs.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "admin/placement.h"
#include "store/zone_database.h"
#include "tsig/key.h"

namespace corvane::admin {

namespace {

// This and kNoKey are the first entries of their boxes. RowOfBoxes knows them by index 0 and not
// by their text, so the wording may change but the place may not.
constexpr const char* kEveryZone = "Every zone and the catalog";
constexpr const char* kNoKey = "(none: unsigned)";

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Rows of label and field over a row of buttons, as the other dialogs lay theirs out, with
// more than two buttons.
void LayOutWithButtons(QDialog* dialog, std::initializer_list<Row> rows,
                       std::initializer_list<QPushButton*> buttons) {
    auto* grid = new QGridLayout;
    int line = 0;
    for (const Row& row : rows) {
        // Sets buddy and accessible name from the label for each row, so a caller wanting others
        // must set them after this call.
        row.label->setBuddy(row.field);
        row.field->setAccessibleName(BoxName(row.label->text()));
        // A list is many lines high, so its label stands at the top instead of halfway down.
        const bool list = qobject_cast<QListWidget*>(row.field) != nullptr;
        grid->addWidget(row.label, line, 0,
                        Qt::AlignLeft | (list ? Qt::AlignTop : Qt::AlignVCenter));
        grid->addWidget(row.field, line, 1);
        ++line;
    }
    grid->setColumnStretch(1, 1);
    auto* bar = new QHBoxLayout;
    for (QPushButton* button : buttons) bar->addWidget(button);
    // The stretch goes in before the last button, so Close has to be given last: with four buttons
    // it lands at index 3.
    bar->insertStretch(bar->count() - 1, 1);  // Close stands apart, at the right
    auto* whole = new QVBoxLayout(dialog);
    whole->addLayout(grid);
    whole->addSpacing(8);
    whole->addLayout(bar);
    // Ties the dialog to its size hint, so the user cannot widen it; that is why both dialogs give
    // their list a minimum width.
    whole->setSizeConstraint(QLayout::SetFixedSize);
}

QComboBox* MakeChoice(QWidget* dialog, const char* name) {
    auto* box = new QComboBox(dialog);
    box->setObjectName(name);
    return box;
}

// Takes the blanks off both ends, so a box holding blanks alone counts as empty in the checks.
std::string Trimmed(const QLineEdit& box) { return box.text().trimmed().toStdString(); }

template <typename Dialog>
void Run(QWidget* parent, Dialog& dialog) {
    // Has to come before exec, which shows the dialog and returns once it is closed.
    CentreOnWindow(dialog, parent);
    dialog.exec();
}

}  // namespace

// The dialog lives on the stack and is gone on return, so no choice or typed text lasts until the
// next opening. The visits matter to the secondaries alone.
void ShowServerDialog(ServerDialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
                      const SecondaryVisits& visits) {
    if (kind == ServerDialogKind::Secondaries) {
        SecondariesDialog dialog(parent, zones, visits);
        Run(parent, dialog);
    } else {
        KeysDialog dialog(parent, zones);
        Run(parent, dialog);
    }
}

std::optional<QString> CheckSecondaryAddress(const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two. The converted bytes are not used;
    // what counts is whether inet_pton returns 1. Host names, empty text and an address with a
    // port after it all fail.
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
        inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        return std::nullopt;
    }
    return "Address must be an IPv4 address such as 192.0.2.53 or an IPv6 address such as "
           "2001:db8::53";
}

std::optional<QString> CheckPort(const std::string& text, std::int64_t& port) {
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or plus sign and stops at the first character that is no
    // digit, so "53x" is caught by the comparison with end. For "70000" the number is stored in
    // port before the range refuses it, so use port only when no message comes back.
    const auto [at, failure] = std::from_chars(text.data(), end, port);
    if (text.empty() || failure != std::errc() || at != end || port < 1 || port > 65535) {
        return QString("Port must be a whole number from 1 to 65535");
    }
    return std::nullopt;
}

// Builds a key just to learn whether it can be built, and drops it; the reason given by MakeKey
// becomes part of the message.
std::optional<QString> CheckKey(const std::string& name, const std::string& algorithm,
                                const std::string& secret) {
    std::string problem;
    if (tsig::MakeKey(name, algorithm, secret, problem)) return std::nullopt;
    return "The key cannot be used: " + Text(problem);
}

// The widgets belong to the dialog as their parent. Refill comes last because it fills boxes that
// must exist by then.
SecondariesDialog::SecondariesDialog(QWidget* parent, store::ZoneDatabase& zones,
                                     SecondaryVisits visits)
    : QDialog(parent),
      zones_(zones),
      visits_(std::move(visits)),
      list_(MakeList(this, "SecondaryList")),
      address_(MakeTextBox(this, "Address")),
      port_(MakeTextBox(this, "Port")),
      key_(MakeChoice(this, "KeyName")),
      zone_(MakeChoice(this, "Zone")),
      notify_(new QCheckBox("Send NOTIFY on every change", this)) {
    setObjectName("Secondaries");
    setWindowTitle("Secondaries");
    notify_->setObjectName("Notify");
    notify_->setChecked(true);
    // Measures a sample of a long visit line in the list's own font, so that such a line fits into
    // a dialog that cannot be widened.
    list_->setMinimumWidth(list_->fontMetrics().horizontalAdvance(
        "IXFR of a-zone-of-some-length.example.com from serial 1766700000 at 2026-12-25 22:51:03"));
    auto* add = MakeButton(this, "Add", "ADD");
    auto* change = MakeButton(this, "Change", "CHANGE");
    auto* remove = MakeButton(this, "Delete", "DELETE");
    auto* close = MakeButton(this, "Close", "CLOSE");
    LayOutWithButtons(
        this,
        {{MakeLabel(this, "Label1", "Secondaries:"), list_},
         {MakeLabel(this, "Label2", "Address:       (such as 192.0.2.53)   "), address_},
         {MakeLabel(this, "Label3", "Port:"), port_},
         {MakeLabel(this, "Label4", "Key:"), key_},
         {MakeLabel(this, "Label5", "Zone:"), zone_},
         {MakeLabel(this, "Label6", "NOTIFY:"), notify_}},
        {add, change, remove, close});
    port_->setText("53");
    connect(list_, &QListWidget::itemSelectionChanged, this, &SecondariesDialog::RowChosen);
    connect(add, &QPushButton::clicked, this, &SecondariesDialog::Add);
    connect(change, &QPushButton::clicked, this, &SecondariesDialog::Change);
    connect(remove, &QPushButton::clicked, this, &SecondariesDialog::Delete);
    // Closing as a rejection loses no stored change, since each button has already written its
    // own.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    Refill();
}

// Reads rows, keys and zones together, so that the two choice boxes match the tables as the list
// does. Clearing them sets both back to their first entry, while address, port and NOTIFY keep
// what they hold.
void SecondariesDialog::Refill() {
    list_->clear();
    key_->clear();
    zone_->clear();
    zoneIds_.clear();
    std::map<std::int64_t, std::string> zoneNames;
    try {
        rows_ = store::ReadSecondaries(zones_.connection());
        key_->addItem(kNoKey);
        for (const auto& key : store::ReadTsigKeys(zones_.connection())) {
            key_->addItem(Text(key.name));
        }
        zone_->addItem(kEveryZone);
        // zoneIds_ must run parallel to the zone box: each addItem has its push_back, and the
        // first entry stands for no particular zone.
        zoneIds_.push_back(std::nullopt);
        for (const auto& zone : zones_.ListZones()) {
            zone_->addItem(Text(zone.name));
            zoneIds_.push_back(zone.id);
            zoneNames[zone.id] = zone.name;
        }
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The secondaries", error);
        // Leaves with the list still empty, as it was cleared above.
        return;
    }
    // Without a function for the visits the map is empty and each row reads "not seen yet".
    const auto visits = visits_ ? visits_() : std::map<std::int64_t, QString>();
    for (const auto& row : rows_) {
        QString line = Text(row.address) + "#" + QString::number(row.port) + "   ";
        if (row.zoneId) {
            const auto name = zoneNames.find(*row.zoneId);
            // A row may name a zone that ListZones no longer gives; its number is shown instead.
            line += name != zoneNames.end() ? Text(name->second)
                                            : "zone " + QString::number(*row.zoneId) + " (gone)";
        } else {
            line += "every zone";
        }
        line += row.keyName ? "   key " + Text(*row.keyName) : QString("   unsigned");
        line += row.notify ? "   NOTIFY" : "";
        const auto visit = visits.find(row.id);
        // The visit on a line of its own under the row, so that the list needs no scrolling.
        line +=
            "\n      last: " + (visit != visits.end() ? visit->second : QString("not seen yet"));
        list_->addItem(line);
    }
    LeaveNoEntryCurrent(*list_);
}

std::optional<std::int64_t> SecondariesDialog::ChosenId() const {
    const int row = ChosenRow(*list_);
    // A negative number means that nothing is chosen; the upper bound guards the index into rows_.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].id;
}

void SecondariesDialog::RowChosen() {
    const int chosen = ChosenRow(*list_);
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= rows_.size()) return;
    const auto& row = rows_[static_cast<std::size_t>(chosen)];
    address_->setText(Text(row.address));
    port_->setText(QString::number(row.port));
    const int key = row.keyName ? key_->findText(Text(*row.keyName)) : 0;
    // findText gives -1 for a name that is not in the box, which becomes entry 0.
    key_->setCurrentIndex(std::max(key, 0));
    // A row for every zone has no ID and so matches the empty first element; an ID that is not
    // found also shows entry 0.
    const auto zone = std::find(zoneIds_.begin(), zoneIds_.end(), row.zoneId);
    zone_->setCurrentIndex(zone == zoneIds_.end() ? 0 : static_cast<int>(zone - zoneIds_.begin()));
    notify_->setChecked(row.notify);
}

std::optional<store::SecondaryRow> SecondariesDialog::RowOfBoxes() {
    store::SecondaryRow row;
    row.address = Trimmed(*address_);
    const auto badAddress = CheckSecondaryAddress(row.address);
    // Writes the number straight into row.port, which is used only if the checks below pass.
    const auto badPort = CheckPort(Trimmed(*port_), row.port);
    // The list of checks is built in full before PassChecks runs, so the messages need value_or
    // even where there is no problem. An empty address fails the first two checks, and the blank
    // one stands first.
    if (!PassChecks(this, {{row.address.empty(), "Address is Blank"},
                           {badAddress.has_value(), badAddress.value_or("")},
                           {badPort.has_value(), badPort.value_or("")}})) {
        return std::nullopt;
    }
    // Entry 0 leaves keyName unset, which the list shows as unsigned. The zone below works the
    // same way.
    if (key_->currentIndex() > 0) row.keyName = key_->currentText().toStdString();
    const int zone = zone_->currentIndex();
    if (zone > 0 && static_cast<std::size_t>(zone) < zoneIds_.size()) {
        row.zoneId = zoneIds_[static_cast<std::size_t>(zone)];
    }
    row.notify = notify_->isChecked();
    return row;
}

// The row goes in without an ID of its own making; RowOfBoxes has already told the user of any bad
// box.
void SecondariesDialog::Add() {
    const auto row = RowOfBoxes();
    if (!row) return;
    try {
        store::AddSecondary(zones_.connection(), *row);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    Refill();
}

void SecondariesDialog::Change() {
    const auto id = ChosenId();
    // Must return when nothing is chosen, because id is dereferenced further down.
    if (!PassChecks(this, {{!id, "Please select a secondary"}})) return;
    auto row = RowOfBoxes();
    if (!row) return;
    // The boxes hold no ID, so the one chosen before they were read is put in to say which row
    // changes.
    row->id = *id;
    try {
        store::UpdateSecondary(zones_.connection(), *row);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    Refill();
}

void SecondariesDialog::Delete() {
    const auto id = ChosenId();
    // Deletes at once, with no question asked beyond the need for a choice.
    if (!PassChecks(this, {{!id, "Please select a secondary"}})) return;
    try {
        store::DeleteSecondary(zones_.connection(), *id);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    Refill();
}

KeysDialog::KeysDialog(QWidget* parent, store::ZoneDatabase& zones)
    : QDialog(parent),
      zones_(zones),
      list_(MakeList(this, "KeyList")),
      name_(MakeTextBox(this, "KeyName")),
      algorithm_(MakeChoice(this, "Algorithm")),
      secret_(MakeTextBox(this, "Secret")) {
    setObjectName("Keys");
    setWindowTitle("Keys");
    for (const char* algorithm : {"hmac-sha256", "hmac-sha512", "hmac-sha1"}) {
        algorithm_->addItem(algorithm);
    }
    // A secret typed or generated is never shown.
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setMaxLength(200);
    list_->setMinimumWidth(460);
    auto* generate = MakeButton(this, "Generate", "GENERATE");
    auto* copy = MakeButton(this, "CopySecret", "COPY SECRET");
    auto* add = MakeButton(this, "Add", "ADD");
    auto* change = MakeButton(this, "Change", "CHANGE");
    auto* remove = MakeButton(this, "Delete", "DELETE");
    auto* close = MakeButton(this, "Close", "CLOSE");
    // A row of the layout takes a single field, so the box and its two buttons are wrapped in one
    // widget. The margins go to zero to keep the box in line with the others.
    auto* secretRow = new QWidget(this);
    auto* secretLine = new QHBoxLayout(secretRow);
    secretLine->setContentsMargins(0, 0, 0, 0);
    secretLine->addWidget(secret_, 1);
    secretLine->addWidget(generate);
    secretLine->addWidget(copy);
    auto* secretLabel = MakeLabel(this, "Label4", "Secret:       (base64)   ");
    // Comes before the buddy is set below, since it makes secretRow the buddy of that label and
    // would undo the setting.
    LayOutWithButtons(this,
                      {{MakeLabel(this, "Label1", "Keys:"), list_},
                       {MakeLabel(this, "Label2", "Name:       (such as transfer.key)   "), name_},
                       {MakeLabel(this, "Label3", "Algorithm:"), algorithm_},
                       {secretLabel, secretRow}},
                      {add, change, remove, close});
    // The label names the box itself, not the row around it and its buttons.
    secretLabel->setBuddy(secret_);
    secret_->setAccessibleName("Secret");
    connect(list_, &QListWidget::itemSelectionChanged, this, &KeysDialog::RowChosen);
    connect(generate, &QPushButton::clicked, this, &KeysDialog::Generate);
    connect(copy, &QPushButton::clicked, this, &KeysDialog::CopySecret);
    connect(add, &QPushButton::clicked, this, &KeysDialog::Add);
    connect(change, &QPushButton::clicked, this, &KeysDialog::Change);
    connect(remove, &QPushButton::clicked, this, &KeysDialog::Delete);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    Refill();
}

void KeysDialog::Refill() {
    list_->clear();
    try {
        rows_ = store::ReadTsigKeys(zones_.connection());
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The keys", error);
        return;
    }
    for (const auto& row : rows_) {
        // Shows the preview of the secret, not the secret itself.
        list_->addItem(Text(row.name) + "   " + Text(row.algorithm) + "   secret " +
                       Text(tsig::SecretPreview(row.secret)));
    }
    LeaveNoEntryCurrent(*list_);
    // The box and its placeholder belong to the row chosen before, so both are emptied once the
    // new rows are in. Name and algorithm stay.
    secret_->clear();
    secret_->setPlaceholderText({});
}

// The pointer leads into rows_, so it is good only until Refill replaces them; Change and Delete
// finish with it before they call Refill.
const store::TsigKeyRow* KeysDialog::Chosen() const {
    const int row = ChosenRow(*list_);
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

void KeysDialog::RowChosen() {
    const store::TsigKeyRow* row = Chosen();
    if (!row) return;
    name_->setText(Text(row->name));
    // MatchFixedString ignores case, so a stored "HMAC-SHA256" finds its entry. An algorithm not
    // in the box leaves the box as it was.
    const int algorithm = algorithm_->findText(Text(row->algorithm), Qt::MatchFixedString);
    if (algorithm >= 0) algorithm_->setCurrentIndex(algorithm);
    secret_->clear();
    // A placeholder is not part of the box's text, so the box still counts as empty and Change
    // keeps the stored secret.
    secret_->setPlaceholderText("unchanged: " + Text(tsig::SecretPreview(row->secret)));
}

void KeysDialog::Generate() {
    const auto algorithm = tsig::AlgorithmFromText(algorithm_->currentText().toStdString());
    // Replaces what the box holds and stores nothing until ADD or CHANGE. The secret is made for
    // the algorithm selected now, so select that first; a name that is not recognised falls back
    // to HmacSha256.
    secret_->setText(Text(tsig::GenerateSecret(algorithm.value_or(tsig::Algorithm::HmacSha256))));
}

void KeysDialog::CopySecret() {
    std::string secret = secret_->text().toStdString();
    // Text in the box goes before the chosen key. As Refill empties the box, a key just added has
    // to be chosen in the list before its secret can be copied.
    if (secret.empty()) {
        const store::TsigKeyRow* row = Chosen();
        if (!PassChecks(this, {{!row, "Please select a key, or type or generate a secret"}})) {
            return;
        }
        secret = row->secret;
    }
    QApplication::clipboard()->setText(Text(secret));
}

void KeysDialog::Add() {
    const store::TsigKeyRow key{Trimmed(*name_), algorithm_->currentText().toStdString(),
                                secret_->text().trimmed().toStdString()};
    const auto bad = CheckKey(key.name, key.algorithm, key.secret);
    // An empty secret is an error here, while Change takes it to mean the stored one.
    if (!PassChecks(this, {{key.name.empty(), "Name is Blank"},
                           {key.secret.empty(), "Secret is Blank: type one or press GENERATE"},
                           {bad.has_value(), bad.value_or("")}})) {
        return;
    }
    try {
        store::SaveTsigKey(zones_.connection(), key);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    Refill();
}

void KeysDialog::Change() {
    const store::TsigKeyRow* chosen = Chosen();
    if (!PassChecks(this, {{!chosen, "Please select a key"}})) return;
    store::TsigKeyRow key{Trimmed(*name_), algorithm_->currentText().toStdString(),
                          secret_->text().trimmed().toStdString()};
    // Done before CheckKey, so that a kept secret is also checked together with the name and
    // algorithm now in the boxes.
    if (key.secret.empty()) key.secret = chosen->secret;
    const auto bad = CheckKey(key.name, key.algorithm, key.secret);
    if (!PassChecks(this,
                    {{key.name.empty(), "Name is Blank"}, {bad.has_value(), bad.value_or("")}})) {
        return;
    }
    try {
        // Passes the name the key had as well, since the name box may hold a new one.
        store::SaveTsigKey(zones_.connection(), key, chosen->name);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    Refill();
}

void KeysDialog::Delete() {
    const store::TsigKeyRow* chosen = Chosen();
    if (!PassChecks(this, {{!chosen, "Please select a key"}})) return;
    try {
        // Keys are told apart by name here; the name comes from the chosen row, not from the name
        // box, which may have been edited.
        store::DeleteTsigKey(zones_.connection(), chosen->name);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    Refill();
}

}  // namespace corvane::admin
