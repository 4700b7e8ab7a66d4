#include "admin/placement.h"

#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace corvane::admin {

void CentreOnWindow(QWidget& dialog, const QWidget* over) {
    if (!over) return;
    const QWidget* window = over->window();
    // The size it will open at: a dialog's layout settles it before it is shown.
    dialog.adjustSize();
    // The dialog's frame is not known before it is shown; the window's decorations are those a
    // window manager gives the dialog too.
    const QRect windowFrame = window->frameGeometry();
    const QSize decorations = windowFrame.size() - window->geometry().size();
    const QSize frame = dialog.size() + decorations;
    QPoint topLeft = windowFrame.center() - QPoint(frame.width() / 2, frame.height() / 2);
    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(),
                                std::max(area.left(), area.right() + 1 - frame.width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(),
                                std::max(area.top(), area.bottom() + 1 - frame.height())));
    }
    // A window's position is that of its frame.
    dialog.move(topLeft);
}

}  // namespace corvane::admin
