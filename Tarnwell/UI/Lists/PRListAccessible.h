#pragma once

namespace tarnwell::ui::PRListAccessible {

// Makes a pull-request list a list to assistive technology: each row an item named "reference, title" with
// its selection and focus, whose actions are the row's buttons and menu entries; section titles are static
// texts. Installed once, by the first list.
void install();

}  // namespace tarnwell::ui::PRListAccessible
