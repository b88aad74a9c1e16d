#pragma once

class QWidget;

namespace tarnwell::ui {

// Sets the Tab order of the controls under `root` to the order in which its layouts place them: box by
// box, each in the order it lays out, whatever the order the controls were made in. A form whose rows come
// and go calls it after each change, so Tab keeps reading the form from top to bottom.
void orderFocusByLayout(QWidget* root);

}  // namespace tarnwell::ui
