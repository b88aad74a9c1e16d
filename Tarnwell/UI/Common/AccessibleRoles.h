#pragma once

#include <QAccessible>

class QWidget;

namespace tarnwell::ui::AccessibleRoles {

// Gives a top-level widget the role a screen reader announces when it opens (a window or a dialog) in
// place of the bare "filler" of a plain widget. Call it before the widget is first shown.
void setWindowRole(QWidget* window, QAccessible::Role role);

// A widget that hands its focus to a proxy (a frame around a list, a message box's button row) is not
// itself reported focused: the proxy is, alone, so a screen reader hears one object with the focus.
void reportFocusOnProxyOnly(QWidget* widget);

// Installs the interfaces above; the functions above call it. Message boxes' button rows are covered
// from then on.
void install();

}  // namespace tarnwell::ui::AccessibleRoles
