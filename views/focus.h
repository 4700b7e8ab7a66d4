// Lists and tables show when they have the focus: the style draws the focus only around the
// current entry, and a view with none current would show nothing at all.
#pragma once

#include <QAbstractItemView>

namespace corvane::views {

inline void ShowFocus(QAbstractItemView& view) {
    // The same width of frame with and without the focus, so that the entries never move.
    const QString type = view.metaObject()->className();
    view.setStyleSheet(type + " { border: 2px solid palette(mid); }" + type +
                       ":focus { border: 2px solid palette(highlight); }");
}

}  // namespace corvane::views
