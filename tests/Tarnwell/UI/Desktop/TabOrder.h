#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace tarnwell::ui::test {

// The controls Tab reaches in `window`, in the order it reaches them, starting from the one that comes
// first on the screen (the top of the window, at the edge a line starts from).
// With `within`, only the controls inside it.
std::vector<QWidget*> tabStops(QWidget* window, const QWidget* within = nullptr);

// Where the Tab order of `window` leaves its layout: a step to a control that lies above the last one, or
// back against the reading direction on the same line. Empty when it reads like the window.
std::vector<std::string> tabOrderBreaks(QWidget* window, const QWidget* within = nullptr);

std::string describeStop(const QWidget* widget);

}  // namespace tarnwell::ui::test
