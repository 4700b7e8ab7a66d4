// AddW: adds a zone with its record table and its name server's address row.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace corvane::store {
class ZoneDatabase;
}

namespace corvane::admin {

class AddW final : public QDialog {
    Q_OBJECT

public:
    AddW(QWidget* parent, store::ZoneDatabase& zones);

    // OK: checks the boxes, then adds the zone and closes, or says why not and stays open.
    void Add();

private:
    // Whether a zone of this name is listed already (a second one would never be answered), or
    // the zone list cannot be read; says which.
    bool RefuseListedName(const std::string& zoneName);

    store::ZoneDatabase& zones_;
    QLineEdit* dom_;
    QLineEdit* ns_;
    QLineEdit* ip_;
};

}  // namespace corvane::admin
