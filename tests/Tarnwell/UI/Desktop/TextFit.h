#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace tarnwell::ui::test {

// What a user would find cut in `window` as it shows now: a label, button or check box narrower or lower
// than its text without an ellipsis, or a control pushed past the edge of the widget that holds it. Each
// entry names the widget and its text.
std::vector<std::string> cutTexts(QWidget* window);

// Why `window` does not fit on its screen's free area at its current size, place and smallest size; empty
// when it fits. With `smallestMayExceed`, a window whose smallest size is more than the area may be that
// large, starting on the area, and no larger.
std::string misfit(QWidget* window, bool smallestMayExceed = false);

}  // namespace tarnwell::ui::test
