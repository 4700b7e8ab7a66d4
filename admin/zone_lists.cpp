#include "admin/zone_lists.h"

#include <QByteArray>
#include <QListWidget>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "admin/validation.h"

namespace corvane::admin {

namespace {

QString Text(const std::string& stored) { return QString::fromStdString(stored); }

constexpr int kStoredBytesRole = Qt::UserRole;
constexpr int kUnnamedRole = Qt::UserRole + 1;

// Why a row was not added, `named` being the box's name and the row's name.
QString AliasRuleBroken(store::AliasRule rule, const QString& named) {
    switch (rule) {
        case store::AliasRule::NameHasAlias:
            return named +
                   " has a CNAME record, which stands alone at its name: nothing else can be "
                   "added there";
        case store::AliasRule::NameHasData:
            return named +
                   " has records already, and a CNAME record must stand alone at its name";
        case store::AliasRule::AliasAtApex:
            return named +
                   " is the zone's own name, which holds its SOA and NS records: a CNAME record "
                   "cannot stand there";
        case store::AliasRule::Kept:
            break;
    }
    return {};
}

}  // namespace

void FillZoneLists(QListWidget& list1, QListWidget& list2, store::ZoneDatabase& zones) {
    list1.clear();
    list2.clear();
    for (const store::Zone& zone : zones.ListZones()) {
        list1.addItem(Text(zone.name));
        list2.addItem(QString::number(zone.id));
    }
    LeaveNoEntryCurrent(list1);
}

void FillRecordLists(store::ZoneDatabase& zones, std::int64_t zoneId, store::RecordKind kind,
                     QListWidget& names, QListWidget* addresses, QListWidget* preferences) {
    names.clear();
    if (addresses) addresses->clear();
    if (preferences) preferences->clear();
    for (const store::Record& record : zones.ListRecords(zoneId, kind)) {
        auto* entry = new QListWidgetItem(Text(record.name), &names);
        entry->setData(kStoredBytesRole, QByteArray::fromStdString(record.name));
        entry->setData(kUnnamedRole, record.unnamed);
        if (addresses) addresses->addItem(Text(record.ip));
        if (preferences) preferences->addItem(Text(record.additional.value_or("")));
    }
    LeaveNoEntryCurrent(names);
}

std::optional<std::string> StoredNameAt(const QListWidget& names, int row) {
    const QListWidgetItem* entry = names.item(row);
    if (!entry) return std::string();
    if (entry->data(kUnnamedRole).toBool()) return std::nullopt;
    return entry->data(kStoredBytesRole).toByteArray().toStdString();
}

ZoneListDialog::ZoneListDialog(QWidget* parent, store::ZoneDatabase& zones, const char* name,
                               const QString& caption)
    : QDialog(parent),
      zones_(zones),
      list1_(MakeList(this, "List1")),
      list2_(MakeHiddenList(this, "List2")) {
    setObjectName(name);
    setWindowTitle(caption);
    try {
        FillZoneLists(*list1_, *list2_, zones_);
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The zone list", error);
    }
}

std::optional<std::int64_t> ZoneListDialog::ChosenZoneId() const {
    const int row = ChosenRow(*list1_);
    if (row < 0) return std::nullopt;
    bool number = false;
    const qlonglong id = EntryAt(*list2_, row).toLongLong(&number);
    if (!number) return std::nullopt;
    return static_cast<std::int64_t>(id);
}

void ZoneListDialog::AddRecordAndClose(std::int64_t zoneId, const store::Record& record,
                                       const QWidget& nameBox) {
    store::AliasRule rule = store::AliasRule::Kept;
    try {
        rule = zones_.AddRecordKeepingAliasRule(zoneId, record);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    if (rule != store::AliasRule::Kept) {
        ShowMessage(this, AliasRuleBroken(rule, NameOf(nameBox) + " " + Shown(record.name)));
        return;
    }
    accept();
}

bool ZoneListDialog::AnsweredFromChosenZone(std::int64_t zoneId, const std::string& host,
                                            const QWidget& hostBox) {
    std::vector<store::Zone> listed;
    try {
        listed = zones_.ListZones();
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The zone list", error);
        return false;
    }
    std::vector<std::string> names;
    std::optional<std::string> chosen;
    for (const store::Zone& zone : listed) {
        names.push_back(zone.name);
        if (zone.id == zoneId) chosen = zone.name;
    }
    // A zone delisted since the list was filled: adding to it fails, or is the store's to allow.
    if (!chosen) return true;
    const auto answering = AnsweringZone(host, names);
    if (answering && SameName(names[*answering], *chosen)) return true;
    const QString named = NameOf(hostBox) + " " + Shown(host);
    const QString zoneBox = NameOf(*list1_);
    if (answering) {
        const QString other = Shown(names[*answering]);
        ShowMessage(this, named + " belongs to the zone " + other +
                              ", which answers for it, not to " + Shown(*chosen) + ": choose " +
                              other + " under " + zoneBox);
    } else {
        ShowMessage(this, named + " is not in the zone " + Shown(*chosen) + " chosen under " +
                              zoneBox + ", so it would never be answered");
    }
    return false;
}

void ZoneListDialog::ChangeFirstRecordAndClose(std::int64_t zoneId, store::RecordKind kind,
                                               const std::optional<std::string>& name,
                                               std::string_view ip,
                                               std::optional<std::string_view> additional) {
    bool changed = false;
    try {
        changed = zones_.UpdateFirstRecord(zoneId, kind, name, ip, additional);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    if (!changed) {
        ShowMessage(this, NoRowNamed(name.value_or("")));
        return;
    }
    accept();
}

}  // namespace corvane::admin
