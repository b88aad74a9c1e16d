#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace tarnwell::ui::test {

// One object of the accessibility tree as a screen reader reads it over the accessibility bus.
struct AccessibleNode {
    QString role;
    QString name;
    QStringList states;
    // The names of the objects that label it (a form's label beside its field).
    QStringList labels;
    std::vector<AccessibleNode> children;

    bool has(const QString& state) const { return states.contains(state); }
    // This node and every node below it, depth first, for which `match` holds.
    std::vector<const AccessibleNode*> findAll(const std::function<bool(const AccessibleNode&)>& match) const;
    // The first window (a child of the application) whose name is `title`; null when none is.
    const AccessibleNode* window(const QString& title) const;
    // The node with the focused state, null when none has it.
    const AccessibleNode* focused() const;
    // Where a screen reader hears the keyboard: the focused nodes without a focused node below them (a list
    // reports the focus with the item it is on). One, when the focus is clear.
    std::vector<const AccessibleNode*> focusTargets() const;
    // What a screen reader cannot make sense of in the focus below this node: not exactly one target, or a
    // focused node without a name. Empty when there is nothing.
    std::string focusProblems() const;
    std::string describe(int depth = 0) const;
};

// The tree of this test program as the accessibility bus holds it now: the application with its windows.
// Reads it in a helper process while this one keeps answering the bus; an empty application named "error"
// when it cannot.
AccessibleNode readAccessibilityTree();

}  // namespace tarnwell::ui::test
