#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::ui::test {

// The one QApplication of a test program, on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
QApplication& application();

// Base of widget tests: the application exists before the first test of the suite.
class UITest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { application(); }
};

using ::tarnwell::testing::TemporaryDirectory;

// Runs the event loop until `predicate` holds; false when `timeout` passes first.
bool processEventsUntil(const std::function<bool()>& predicate,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The child of `root` (or `root` itself) with that object name and type; the test fails when there is none.
QWidget* findWidget(QWidget* root, const QString& objectName);
template <class T>
T* findWidget(QWidget* root, const QString& objectName) {
    QWidget* widget = findWidget(root, objectName);
    T* typed = qobject_cast<T*>(widget);
    if (widget && !typed) ADD_FAILURE() << "widget “" << objectName.toStdString() << "” has another type";
    return typed;
}

// A light and a dark application palette, as a desktop would set them.
QPalette lightPalette();
QPalette darkPalette();

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21); alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b);
// The colour a drawn symbol shows on `background`: its most opaque pixel laid over it. Invalid for an
// empty picture.
QColor symbolColorOn(const QPixmap& symbol, const QColor& background);

// Where pictures of widgets go for a person to look at: <build>/screenshots.
std::filesystem::path screenshotDirectory();
// Saves a picture of `widget` as <build>/screenshots/<name>.png; the name defaults to Suite.Test of the
// running test. Returns the file.
std::filesystem::path saveScreenshot(QWidget* widget, std::string name = {});

}  // namespace tarnwell::ui::test
