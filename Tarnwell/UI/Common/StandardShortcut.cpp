/*
 * Chooses the key sequences for a standard command: the theme's non-empty bindings if it has any,
 * otherwise a fixed table. The one-argument overload only fetches the theme's bindings and hands
 * them to the other.
 */
#include "Tarnwell/UI/Common/StandardShortcut.h"

namespace tarnwell::ui {

namespace {

QList<QKeySequence> linuxDefault(QKeySequence::StandardKey key) {
    switch (key) {
        case QKeySequence::Quit:
            return {QKeySequence(Qt::CTRL | Qt::Key_Q)};
        case QKeySequence::Close:
            return {QKeySequence(Qt::CTRL | Qt::Key_W)};
        case QKeySequence::Preferences:
            return {QKeySequence(Qt::CTRL | Qt::Key_Comma)};
        case QKeySequence::Refresh:
            return {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)};
        case QKeySequence::Find:
            return {QKeySequence(Qt::CTRL | Qt::Key_F)};
        case QKeySequence::Copy:
            return {QKeySequence(Qt::CTRL | Qt::Key_C)};
        default:
            return {};
    }
}

}  // namespace

QList<QKeySequence> standardShortcuts(QKeySequence::StandardKey key, const QList<QKeySequence>& themed) {
    QList<QKeySequence> keys;
    for (const QKeySequence& sequence : themed) {
        // Empty sequences are dropped first, so a list holding nothing else counts as unbound and
        // falls back to the table. A single real binding is enough to keep the table out.
        if (!sequence.isEmpty()) keys.append(sequence);
    }
    return keys.isEmpty() ? linuxDefault(key) : keys;
}

QList<QKeySequence> standardShortcuts(QKeySequence::StandardKey key) {
    return standardShortcuts(key, QKeySequence::keyBindings(key));
}

}  // namespace tarnwell::ui
