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
    std::vector<AccessibleNode> children;

    bool has(const QString& state) const { return states.contains(state); }
    // This node and every node below it, depth first, for which `match` holds.
    std::vector<const AccessibleNode*> findAll(const std::function<bool(const AccessibleNode&)>& match) const;
    // The first window (a child of the application) whose name is `title`; null when none is.
    const AccessibleNode* window(const QString& title) const;
    // The node with the focused state, null when none has it.
    const AccessibleNode* focused() const;
    std::string describe(int depth = 0) const;
};

// The tree of this test program as the accessibility bus holds it now: the application with its windows.
// Reads it in a helper process while this one keeps answering the bus; an empty application named "error"
// when it cannot.
AccessibleNode readAccessibilityTree();

}  // namespace tarnwell::ui::test
