#pragma once

#include <QKeySequence>
#include <QList>

namespace tarnwell::ui {

// The keys of a standard command as the desktop's theme binds them, or, where the theme binds none (a
// Windows-style key scheme has no Quit), the keys a Linux desktop uses for it: Ctrl+Q to quit, Ctrl+W to
// close. Empty only for a command that has no such keys.
QList<QKeySequence> standardShortcuts(QKeySequence::StandardKey key);
// The same, from the bindings a theme gave.
QList<QKeySequence> standardShortcuts(QKeySequence::StandardKey key, const QList<QKeySequence>& themed);

}  // namespace tarnwell::ui
