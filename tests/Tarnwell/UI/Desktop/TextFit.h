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
// when it fits. With `contentMayNeedMore`, a window whose content needs more than the area at the least may
// be as large as that content needs, starting on the area: it cannot be made smaller without cutting text.
std::string misfit(QWidget* window, bool contentMayNeedMore = false);

}  // namespace tarnwell::ui::test
