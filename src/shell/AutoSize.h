#pragma once

class QWidget;

namespace shell {

// Makes the window's client area the bounding box of its visible children, measured from
// the origin: what an auto-sizing form does.
void fitToChildren(QWidget *window);

// Places the window in the middle of the screen it is on.
void centreOnDesktop(QWidget *window);

} // namespace shell
