/*
 * Turns the texts typed into a record's value boxes into the row's IP and Additional columns, or
 * into a message naming the box at fault, and turns stored columns back into box texts. A fixed
 * table of forms gives each type its boxes, and the order of the boxes there is the order in which
 * the conversions both ways index them. ColumnsOf checks the number of boxes against that table
 * and hands them to the helper for the type; BoxTextsOf is its counterpart for reading. RowProblem
 * puts the finished columns through the row parser, and EntryOf builds a list line from what
 * BoxTextsOf returns.
 */
#include "admin/record_forms.h"

#include <QStringList>
#include <algorithm>
#include <stdexcept>

#include "admin/dialog_parts.h"
#include "records/record.h"
#include "records/row.h"
#include "store/names.h"

namespace corvane::admin {

namespace {

namespace rrtype = records::rrtype;

// Shared by six of the forms; PTR has a label of its own because its zones are reverse ones.
constexpr const char* kZoneLabel = "Domain Name:       (such as example.com)   ";
// A TXT row holds its text in IP and its continuation in Additional.
constexpr int kMaxTxtBoxLength = 2 * kMaxBoxLength;
// The most characters of a value a record list shows; the boxes show it whole.
constexpr qsizetype kShownValue = 60;

const std::vector<RecordForm>& Forms() {
    static const std::vector<RecordForm> forms = {
        {rrtype::kAaaa,
         "AAAA",
         "&AAAA-Record (IPv6 Address)",
         kZoneLabel,
         "Full Domain:       (such as host.office.example.com)   ",
         {{"ip", "IPv6 Address:       (such as 2001:db8::1)   "}}},
        {rrtype::kCname,
         "CNAME",
         "&CNAME-Record (Alias)",
         kZoneLabel,
         "Alias:       (such as www.example.com)   ",
         {{"target", "Canonical Name:       (such as host.example.net)   "}}},
        {rrtype::kTxt,
         "TXT",
         "&TXT-Record (Text)",
         kZoneLabel,
         "Full Domain:       (such as example.com or _dmarc.example.com)   ",
         {{"txt", "Text:       (such as v=spf1 mx -all)   ", kMaxTxtBoxLength}}},
        {rrtype::kSrv,
         "SRV",
         "&SRV-Record (Service)",
         kZoneLabel,
         "Service:       (such as _sip._tcp.example.com)   ",
         {{"priority", "Priority:       (such as 10)   "},
          {"weight", "Weight:       (such as 60)   "},
          {"port", "Port:       (such as 5060)   "},
          {"target", "Target Host:       (such as sip.example.com)   "}}},
        {rrtype::kCaa,
         "CAA",
         "CAA-Record (Certificate &Issuers)",
         kZoneLabel,
         "Full Domain:       (such as example.com)   ",
         {{"flags", "Flags:       (0, or 128 for critical)   "},
          {"tag", "Tag:       (issue, issuewild or iodef)   "},
          {"value", "Value:       (such as letsencrypt.org)   "}}},
        {rrtype::kPtr,
         "PTR",
         "&PTR-Record (Reverse)",
         "Domain Name:       (such as 2.0.192.in-addr.arpa)   ",
         "Full Domain:       (such as 1.2.0.192.in-addr.arpa)   ",
         {{"target", "Host Name:       (such as host.example.com)   "}}},
        {rrtype::kNs,
         "NS",
         "&NS-Record (Delegation)",
         kZoneLabel,
         "Zone or Sub-Domain:       (such as branch.example.com)   ",
         {{"ns", "Name Server:       (such as ns1.branch.example.com)   "}}},
    };
    return forms;
}

// The size is passed along because a view need not end in a null character.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The result is a view, so callers that keep the text copy it into a std::string.
std::string_view Trimmed(std::string_view text) { return store::TrimSpaces(text); }

// A problem as records/row.h words it ("The text has ..."), after the name of its box.
QString InBox(const QString& box, const std::string& problem) {
    // Lowers the article so that the sentence reads on after the colon: "The text has ..." in the
    // box Text becomes "Text: the text has ...". The blank after each article keeps words that
    // merely begin alike, such as "There" or "AAAA", as they are.
    std::string detail = problem;
    for (const char* article : {"The ", "A "}) {
        if (detail.starts_with(article)) detail[0] = static_cast<char>(detail[0] - 'A' + 'a');
    }
    return box + ": " + Text(detail);
}

QString NotAnIpv6Address(const QString& box) {
    return box +
           " must be an IPv6 address such as 2001:db8::1: groups of one to four hexadecimal "
           "digits joined by colons, eight of them, or fewer with :: standing for the zero groups "
           "left out";
}

QString NotCaaFlags(const QString& box) { return box + " must be a whole number from 0 to 255"; }

QString NotACaaTag(const QString& box) {
    return box + " must be letters and digits only, such as issue";
}

// Compares against ASCII ranges, so the locale plays no part and a byte of a multi-byte UTF-8
// character fails. Empty text fails too, since all_of alone would accept it.
bool LettersAndDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The words of a column, split at blanks, as the service reads SRV's and CAA's Additional.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
        // The last word has no blank after it, so npos is cut down to the text's size. For "0
        // issue" the words lie at 0 to 1 and 3 to 8, and the search from 8 then ends the loop.
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A target name as stored: without its final "."; the root stays ".".
std::string StoredTarget(const std::string& typed) {
    // The root is nothing but a final dot, so it is settled before StoredName gets to see it.
    return Trimmed(typed) == "." ? std::string(".") : StoredName(typed);
}

// The one check a value box of these types fails first, or none.
using Refusal = std::optional<QString>;

Refusal RefuseNumber(const BoxText& box) {
    return IsPreference(box.text) ? Refusal() : NotAPreference(box.name);
}

// RefuseName is called without rootAllowed, so "." is refused here and StoredTarget's case for the
// root matters to SRV alone.
std::variant<ValueColumns, QString> TargetColumns(const BoxText& target) {
    if (auto refused = RefuseName(target.name, target.text)) return *refused;
    return ValueColumns{StoredTarget(target.text), std::nullopt};
}

std::variant<ValueColumns, QString> AddressColumns(const BoxText& address) {
    // The checker's own problem is dropped for a message that shows how an address is written.
    if (records::CheckIpv6(address.text)) return NotAnIpv6Address(address.name);
    return ValueColumns{address.text, std::nullopt};
}

std::variant<ValueColumns, QString> TextColumns(const BoxText& text) {
    // Content is checked before length. The two parts go to IP and Additional, and BoxTextsOf
    // joins them again with nothing between.
    if (auto problem = records::CheckTxtText(text.text)) return InBox(text.name, *problem);
    auto split = records::SplitTxtText(text.text);
    if (!split) return InBox(text.name, "The text is too long for a row");
    return ValueColumns{std::move(split->first), std::move(split->second)};
}

// Priority, weight, port and target.
std::variant<ValueColumns, QString> ServiceColumns(std::span<const BoxText> boxes) {
    // Counts on ColumnsOf having made sure of four boxes; first(3) and boxes[3] check nothing
    // themselves.
    for (const BoxText& number : boxes.first(3)) {
        if (auto refused = RefuseNumber(number)) return *refused;
    }
    const BoxText& target = boxes[3];
    if (auto refused = RefuseName(target.name, target.text, true)) return *refused;
    // Each number is trimmed and joined with one blank, so " 10", "60 " and "5060" give "10 60
    // 5060", which Words splits into the same three again.
    const std::string fields = std::string(Trimmed(boxes[0].text)) + ' ' +
                               std::string(Trimmed(boxes[1].text)) + ' ' +
                               std::string(Trimmed(boxes[2].text));
    // This check sees the three numbers as one text, so its message goes under the first box.
    if (auto problem = records::CheckSrvFields(fields)) return InBox(boxes[0].name, *problem);
    return ValueColumns{StoredTarget(target.text), fields};
}

// Flags, tag and value.
std::variant<ValueColumns, QString> AuthorizationColumns(std::span<const BoxText> boxes) {
    const BoxText& flags = boxes[0];
    const BoxText& tag = boxes[1];
    const BoxText& value = boxes[2];
    if (!IsCaaFlags(flags.text)) return NotCaaFlags(flags.name);
    // Must come before the join: a tag with a blank inside, such as "is sue", would otherwise
    // become two words of Additional.
    if (!LettersAndDigits(Trimmed(tag.text))) return NotACaaTag(tag.name);
    const std::string fields =
        std::string(Trimmed(flags.text)) + ' ' + std::string(Trimmed(tag.text));
    if (auto problem = records::CheckCaaFields(fields)) return InBox(tag.name, *problem);
    if (auto problem = records::CheckCaaValue(value.text)) return InBox(value.name, *problem);
    // The value is stored as given, without trimming, unlike the flags and the tag.
    return ValueColumns{value.text, fields};
}

std::string Column(const std::optional<std::string>& value) { return value.value_or(""); }

// A value of 60 characters is shown whole; one of 61 becomes its first 60 and the ellipsis. Length
// is counted in QString's UTF-16 units.
QString Elided(const QString& value) {
    if (value.size() <= kShownValue) return value;
    return value.left(kShownValue) + QChar(0x2026);  // an ellipsis
}

}  // namespace

std::span<const RecordForm> RecordForms() { return Forms(); }

// Throws for a type outside the table, so callers need not test the result.
const RecordForm& FormOf(std::uint16_t type) {
    for (const RecordForm& form : Forms()) {
        if (form.type == type) return form;
    }
    throw std::invalid_argument("no dialogs for record type " + std::to_string(type));
}

std::optional<QString> FirstBlank(std::span<const BoxText> boxes) {
    for (const BoxText& box : boxes) {
        // Text made of blanks alone is not empty here and is left to the later checks.
        if (box.text.empty()) return box.name + " is Blank";
    }
    return std::nullopt;
}

std::optional<QString> RefuseName(const QString& box, const std::string& typed, bool rootAllowed) {
    if (auto problem = records::CheckHostName(box.toStdString(), typed)) return Text(*problem);
    // Tested on the trimmed text, so a dot with blanks around it is refused as well.
    if (!rootAllowed && Trimmed(typed) == ".") {
        return box + " must name a host: the root \".\" is no host";
    }
    return std::nullopt;
}

std::variant<ValueColumns, QString> ColumnsOf(std::uint16_t type, std::span<const BoxText> boxes) {
    // The helpers index the boxes unchecked, so a wrong number of them must stop here. FormOf
    // throws for an unlisted type, which leaves just the three target types for the default case.
    if (boxes.size() != FormOf(type).values.size()) {
        throw std::invalid_argument("not the boxes of the type's form");
    }
    switch (type) {
        case rrtype::kAaaa:
            return AddressColumns(boxes[0]);
        case rrtype::kTxt:
            return TextColumns(boxes[0]);
        case rrtype::kSrv:
            return ServiceColumns(boxes);
        case rrtype::kCaa:
            return AuthorizationColumns(boxes);
        default:
            return TargetColumns(boxes[0]);  // CNAME, PTR, NS
    }
}

std::optional<std::string> RowProblem(std::uint16_t type, const std::optional<std::string>& name,
                                      const ValueColumns& columns) {
    records::Row row;
    row.type = type;
    row.name = name;
    row.ip = columns.ip;
    row.additional = columns.additional;
    std::string problem;
    // The zone's name only places an MX record, which is no type of these forms.
    if (records::ParseRow(records::Name(), row, problem)) return std::nullopt;
    return problem;
}

std::vector<QString> BoxTextsOf(std::uint16_t type, const store::StoredRow& row) {
    const std::string ip = Column(row.ip);
    const std::string additional = Column(row.additional);
    switch (type) {
        case rrtype::kTxt:
            return {Text(ip + additional)};
        case rrtype::kSrv:
        case rrtype::kCaa: {
            std::vector<std::string> fields = Words(additional);
            // Keeps the number of texts equal to the form's boxes: an SRV row holding "10 60"
            // gives "10", "60" and an empty port, and surplus words are dropped.
            fields.resize(type == rrtype::kSrv ? 3 : 2);
            std::vector<QString> texts;
            for (const std::string& field : fields) texts.push_back(Text(field));
            // A CAA value is taken byte for byte; an SRV target as a name, blanks around it
            // ignored.
            texts.push_back(type == rrtype::kSrv ? Text(Trimmed(ip)) : Text(ip));
            return texts;
        }
        default:
            return {Text(Trimmed(ip))};
    }
}

QString EntryOf(std::uint16_t type, const store::StoredRow& row) {
    QStringList value;
    // Fields are joined in box order, so an SRV row reads "10 60 5060 sip.example.com". Shortening
    // applies to the value, not to the name.
    for (const QString& text : BoxTextsOf(type, row)) value.push_back(text);
    return Text(store::TrimTrailingSpaces(Column(row.name))) + QString::fromUtf8(" \u2192 ") +
           Elided(value.join(' '));
}

}  // namespace corvane::admin
