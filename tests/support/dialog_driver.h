// Drives an administration dialog as an operator would, by object name: typing into its boxes,
// clicking its buttons and list entries, and reading back what its lists show.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/zone_database.h"
#include "tests/support/temp_dir.h"

class QDialog;

namespace corvane::testing {

// Replaces the text of the box with `text`, typed key by key.
void Type(QWidget& dialog, const char* box, const QString& text);
QString TextOf(QWidget& dialog, const char* box);
void Click(QWidget& dialog, const char* button);
// Clicks the entry at `row` of the list.
void Choose(QWidget& dialog, const char* list, int row);
std::vector<std::string> Entries(QWidget& dialog, const char* list);

// A fresh database file, a connection to it, a window to parent the dialogs, and every message
// the dialogs show, in order, instead of message boxes.
class DialogBench {
public:
    DialogBench();
    ~DialogBench();
    DialogBench(const DialogBench&) = delete;
    DialogBench& operator=(const DialogBench&) = delete;

    // The whole database as SQL text, read by the sqlite3 shell.
    std::string Dump() const;
    // Runs SQL through the sqlite3 shell, as another program editing the file would.
    void Edit(const std::string& sql) const;
    // The rows of one zone table as "type|name|IP|Additional" lines, Additional NULL shown as
    // "NULL", read by the sqlite3 shell.
    std::vector<std::string> Rows(std::int64_t zoneId) const;
    // Takes the messages shown so far.
    std::vector<std::string> TakeMessages();

    TempDir dir;
    std::filesystem::path file;
    std::unique_ptr<store::ZoneDatabase> db;
    QWidget window;

private:
    std::vector<std::string> messages_;
};

// Shows the dialog without a nested event loop, as the menu would before the operator acts.
void Open(QDialog& dialog);

// How the refusals of bad input end, after the box's name.
inline const std::string kBadName =
    "must be a DNS name: labels of 1 to 63 bytes joined by dots, at most 253 bytes in all (a "
    "character beyond ASCII takes two to four)";
inline const std::string kBadAddress =
    "must be an IPv4 address such as 192.0.2.1: four whole numbers from 0 to 255 joined by dots";
inline const std::string kBadPreference = "must be a whole number from 0 to 65535";

}  // namespace corvane::testing
