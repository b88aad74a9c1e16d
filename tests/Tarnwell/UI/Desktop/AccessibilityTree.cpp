/*
 * Takes a snapshot of this program's accessibility tree through a Python helper and answers
 * questions about it. readAccessibilityTree runs the helper, parses the JSON it prints and lets
 * fromJSON copy it into nested AccessibleNode values. The focus queries are all built on findAll.
 * The searches return pointers into the tree they were called on, so that tree must outlive them
 * and its child lists must stay unchanged.
 */
#include "AccessibilityTree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <chrono>

#include "support/UITest.h"

namespace tarnwell::ui::test {

namespace {

// A missing key reads as an empty string or array, so an object without children ends the
// recursion.
AccessibleNode fromJSON(const QJsonObject& object) {
    AccessibleNode node;
    node.role = object.value("role").toString();
    node.name = object.value("name").toString();
    for (const auto& state : object.value("states").toArray()) node.states.append(state.toString());
    for (const auto& label : object.value("labels").toArray()) node.labels.append(label.toString());
    for (const auto& child : object.value("children").toArray())
        node.children.push_back(fromJSON(child.toObject()));
    return node;
}

}  // namespace

std::vector<const AccessibleNode*> AccessibleNode::findAll(
    const std::function<bool(const AccessibleNode&)>& match) const {
    std::vector<const AccessibleNode*> found;
    // A node goes in before its descendants; focused() relies on this order.
    if (match(*this)) found.push_back(this);
    for (const AccessibleNode& child : children) {
        auto below = child.findAll(match);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

const AccessibleNode* AccessibleNode::window(const QString& title) const {
    for (const AccessibleNode& child : children) {
        if (child.name == title) return &child;
    }
    return nullptr;
}

const AccessibleNode* AccessibleNode::focused() const {
    // With a focused list holding a focused item this gives the list, the outer one, where
    // focusTargets() gives the item.
    const auto found = findAll([](const AccessibleNode& node) { return node.has("focused"); });
    return found.empty() ? nullptr : found.front();
}

std::vector<const AccessibleNode*> AccessibleNode::focusTargets() const {
    // findAll also tests the node it starts from, so the inner search leaves that one out by its
    // address; otherwise no focused node would ever count as a target.
    return findAll([](const AccessibleNode& node) {
        return node.has("focused") && node.findAll([&](const AccessibleNode& below) {
                                              return &below != &node && below.has("focused");
                                          })
                                          .empty();
    });
}

std::string AccessibleNode::focusProblems() const {
    std::string problems;
    const auto targets = focusTargets();
    if (targets.size() != 1) problems += std::to_string(targets.size()) + " objects have the focus. ";
    // Names are checked on every focused node, not just on the targets: a nameless list around a
    // named focused item is reported too.
    for (const AccessibleNode* node :
         findAll([](const AccessibleNode& node) { return node.has("focused"); })) {
        if (node->name.trimmed().isEmpty())
            problems += "An unnamed " + node->role.toStdString() + " has the focus. ";
    }
    // The tree is added only to a problem already found, since callers take an empty string as the
    // sign that all is well.
    if (!problems.empty()) problems += "In:\n" + describe();
    return problems;
}

std::string AccessibleNode::describe(int depth) const {
    std::string text =
        std::string(static_cast<std::size_t>(depth) * 2, ' ') + role.toStdString() + " “" +
        name.toStdString() + "” [" + states.join(',').toStdString() + "]" +
        (labels.isEmpty() ? std::string() : " labelled “" + labels.join(", ").toStdString() + "”") + "\n";
    for (const AccessibleNode& child : children) text += child.describe(depth + 1);
    return text;
}

AccessibleNode readAccessibilityTree() {
    QProcess reader;
    reader.setProgram(QStringLiteral("/usr/bin/python3"));
    reader.setArguments(
        {QStringLiteral(TARNWELL_TEST_DIR "/atspi-tree.py"), QApplication::applicationName()});
    reader.start();
    // The reader asks this program over the bus: its events must keep being served meanwhile.
    const bool finished =
        processEventsUntil([&] { return reader.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    if (!finished) {
        reader.kill();
        reader.waitForFinished(5000);
        ADD_FAILURE() << "the accessibility tree could not be read in time";
        // ADD_FAILURE lets the test run on, so it gets a node without children, in which window()
        // finds nothing.
        return {QStringLiteral("error"), {}, {}, {}, {}};
    }
    const QByteArray output = reader.readAllStandardOutput();
    const QJsonDocument document = QJsonDocument::fromJson(output);
    // Output that is not valid JSON parses to a null document, so isObject() also catches a helper
    // that died before printing its result.
    if (!document.isObject() || document.object().contains("error")) {
        ADD_FAILURE() << "no accessibility tree: " << output.toStdString()
                      << reader.readAllStandardError().toStdString();
        return {QStringLiteral("error"), {}, {}, {}, {}};
    }
    return fromJSON(document.object());
}

}  // namespace tarnwell::ui::test
