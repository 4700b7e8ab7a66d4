// Lists and tables show when they have the focus: the style draws the focus only around the
// current entry, and a view with none current would show nothing at all.
#pragma once

#include <QAbstractItemView>
#include <QPalette>

namespace corvane::views {

inline void ShowFocus(QAbstractItemView& view) {
    // The same width of frame with and without the focus, so that the entries never move.
    const QString type = view.metaObject()->className();
    view.setStyleSheet(type + " { border: 2px solid palette(mid); }" + type +
                       ":focus { border: 2px solid palette(highlight); }");
    // The chosen entry stays marked while another control has the focus.
    QPalette palette = view.palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight).lighter(130));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    view.setPalette(palette);
}

}  // namespace corvane::views
