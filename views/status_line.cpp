/*
 * Turns running counters and a few facts about the service into a row of selectable labels. Each
 * fact is pushed in by its own Show call, in any order, and stays until the next such call. Counts
 * also carry state between calls: a sample of an earlier total and its time, from which a rate per
 * second is worked out and kept.
 */
#include "views/status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

#include "dnstext/mnemonics.h"

namespace corvane::views {

namespace {

QString Count(std::uint64_t n) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(n)); }

QLabel* AddLabel(QWidget* parent, QHBoxLayout* layout, const char* name, int stretch = 0) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // Reached by Tab, and read out by screen readers, as the rest of the window is.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Set after the interaction flags, because setTextInteractionFlags changes the focus policy
    // itself and would undo this one.
    label->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(label, stretch);
    return label;
}

// The accessible name stands in for the label's own text in screen readers, so it carries both
// caption and text.
void SetText(QLabel* label, const QString& caption, const QString& text) {
    label->setText(text);
    label->setToolTip(text);
    label->setAccessibleName(caption + ": " + text);
}

}  // namespace

QString QueriesText(std::uint64_t answered, std::optional<double> perSecond) {
    QString text = Count(answered) + " answered";
    // Adding 0.5 before the cast, which truncates, rounds to the nearest whole number: 12.5 shows
    // as 13/s and 0.4 as 0/s.
    if (perSecond) text += ", " + Count(static_cast<std::uint64_t>(*perSecond + 0.5)) + "/s";
    return text;
}

QString RcodesText(const activity::ReplyTotals& totals) {
    QStringList parts;
    for (std::size_t slot = 0; slot < activity::kRcodeSlots; ++slot) {
        if (totals.byRcode[slot] == 0) continue;
        const QString name = slot < activity::kNamedRcodes
                                 ? QString::fromStdString(dnstext::RcodeName(static_cast<unsigned>(slot)))
                                 : QString("other");
        parts << name + " " + Count(totals.byRcode[slot]);
    }
    if (totals.unanswered > 0) parts << "no reply " + Count(totals.unanswered);
    return parts.isEmpty() ? QString("none yet") : parts.join(" \u00b7 ");
}

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    setObjectName("StatusLine");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(layout->spacing() * 3);
    warning_ = AddLabel(this, layout, "DatabaseWarning");
    warning_->setStyleSheet("color: darkred; font-weight: bold;");
    warning_->hide();
    bound_ = AddLabel(this, layout, "Bound");
    database_ = AddLabel(this, layout, "DatabasePath", 1);
    queries_ = AddLabel(this, layout, "Queries");
    rcodes_ = AddLabel(this, layout, "Rcodes");
    // Needs queries_ and rcodes_ to exist. It also stores the first sample, zero at construction,
    // so the first rate is measured from then.
    ShowCounts({}, std::chrono::steady_clock::now());
}

void StatusLine::ShowBound(const QString& address, std::uint16_t port) {
    SetText(bound_, "Serving", "UDP and TCP on " + address + " port " + QString::number(port));
}

void StatusLine::ShowDatabase(const QString& path) { SetText(database_, "Database", path); }

void StatusLine::ShowCounts(const activity::ReplyTotals& totals,
                            std::chrono::steady_clock::time_point now) {
    const std::uint64_t answered = totals.answered();
    // With a sample of 100, a call 0.4 s later with 120 leaves rate and sample alone; one 2 s
    // after the sample with 150 gives (150 - 100) / 2 = 25 and becomes the new sample. The
    // subtraction is unsigned, so the total must not fall between calls.
    if (!sample_) {
        sample_ = {answered, now};
    } else if (const std::chrono::duration<double> since = now - sample_->second;
               since >= std::chrono::seconds(1)) {
        perSecond_ = static_cast<double>(answered - sample_->first) / since.count();
        sample_ = {answered, now};
    }
    SetText(queries_, "Queries", "Queries: " + QueriesText(answered, perSecond_));
    SetText(rcodes_, "Replies by code", "By code: " + RcodesText(totals));
}

void StatusLine::ShowWarning(const std::optional<QString>& warning) {
    warning_->setVisible(warning.has_value());
    if (warning) SetText(warning_, "Warning", *warning);
}

}  // namespace corvane::views
