/*
 * Builds the whole text in memory, keeping records in the order the form holds them.
 */
#include "zonefile/master_file_writer.h"

namespace corvane::zonefile {

std::string MasterFileText(const records::StandardForm& form) {
    std::string text = "$ORIGIN " + form.apex.presentation() + "\n";
    for (const auto& record : form.records) {
        // Must be the apex written in $ORIGIN, which relative names resolve against.
        text += records::PresentRecord(record, form.apex);
        text += '\n';
    }
    return text;
}

}  // namespace corvane::zonefile
