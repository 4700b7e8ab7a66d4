// Where a dialog opens: centred on the window it belongs to.
#pragma once

class QWidget;

namespace corvane::admin {

// Moves `dialog`, not shown yet, so that its frame is centred on the frame of the window of
// `over`, and kept inside the available area of that window's screen when the window is too near
// its edge. Does nothing without `over`. The position is then the program's own, which a window
// manager keeps; left to the window manager, a dialog may open anywhere (at the screen's left
// edge, say, far from the small main window).
void CentreOnWindow(QWidget& dialog, const QWidget* over);

}  // namespace corvane::admin
