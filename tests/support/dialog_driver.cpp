#include "tests/support/dialog_driver.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "admin/message_box.h"
#include "tests/support/process.h"

namespace corvane::testing {

namespace {

template <typename Control>
Control& Find(QWidget& dialog, const char* name) {
    auto* control = dialog.findChild<Control*>(name);
    if (!control) {
        throw std::runtime_error(dialog.objectName().toStdString() + " has no control named " +
                                 name);
    }
    return *control;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

void Type(QWidget& dialog, const char* box, const QString& text) {
    auto& edit = Find<QLineEdit>(dialog, box);
    edit.clear();
    QTest::keyClicks(&edit, text);
}

QString TextOf(QWidget& dialog, const char* box) { return Find<QLineEdit>(dialog, box).text(); }

void Click(QWidget& dialog, const char* button) {
    QTest::mouseClick(&Find<QPushButton>(dialog, button), Qt::LeftButton);
}

void Choose(QWidget& dialog, const char* list, int row) {
    auto& view = Find<QListWidget>(dialog, list);
    QListWidgetItem* entry = view.item(row);
    if (!entry) {
        throw std::runtime_error(std::string(list) + " has no entry " + std::to_string(row));
    }
    view.scrollToItem(entry);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualItemRect(entry).center());
}

std::vector<std::string> Entries(QWidget& dialog, const char* list) {
    auto& view = Find<QListWidget>(dialog, list);
    std::vector<std::string> entries;
    for (int row = 0; row < view.count(); ++row) {
        entries.push_back(view.item(row)->text().toStdString());
    }
    return entries;
}

DialogBench::DialogBench() : file(dir / "data.mdb") {
    store::ZoneDatabase::Create(file);
    db = std::make_unique<store::ZoneDatabase>(file);
    admin::DivertMessages([this](const QString& text) { messages_.push_back(text.toStdString()); });
}

DialogBench::~DialogBench() { admin::DivertMessages({}); }

namespace {

// What the sqlite3 shell printed for `sql`; throws when it failed.
std::string ShellOutput(const std::filesystem::path& file, const std::string& sql) {
    const CommandResult result = Sqlite3(file, sql);
    if (result.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + result.err);
    return result.out;
}

}  // namespace

std::string DialogBench::Dump() const { return ShellOutput(file, ".dump"); }

void DialogBench::Edit(const std::string& sql) const { ShellOutput(file, sql); }

std::vector<std::string> DialogBench::Rows(std::int64_t zoneId) const {
    return Lines(ShellOutput(file, ".nullvalue NULL\nSELECT type, name, IP, Additional FROM \"" +
                                       std::to_string(zoneId) + "\" ORDER BY rowid;"));
}

std::vector<std::string> DialogBench::TakeMessages() { return std::exchange(messages_, {}); }

void Open(QDialog& dialog) {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog, 60000)) throw std::runtime_error("dialog not shown");
}

}  // namespace corvane::testing
