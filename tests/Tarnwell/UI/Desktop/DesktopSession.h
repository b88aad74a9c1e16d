#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>

namespace tarnwell::ui::test {

// What the desktop tests run against: an X server of their own (Xvfb, 1366×768 at 96 dpi) on a free display,
// a private session bus that starts the accessibility bus when asked, and the app's QApplication on the xcb
// platform with the device pixel ratio CTest gives in TARNWELL_TEST_SCALE (1 when unset). Started once per
// test program, at the first call; ended when the program exits.
QApplication& desktopApplication();
// The device pixel ratio the session runs at.
double deviceRatio();
// The session's name of the configuration, for screenshot names: "ratio1", "ratio1.5", "ratio2".
std::string ratioName();

// The look a user may have set: the palette, the font size and the writing direction.
struct Look {
    bool dark = false;
    int pointSize = 0;  // 0: the default font
    bool rightToLeft = false;

    std::string name() const;
};
void applyLook(const Look& look);

// Base of the desktop tests: each starts from the default look, with no window left open.
class DesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktopApplication(); }
    void SetUp() override;
    void TearDown() override;
};

// Shows `window` and waits until the X server has mapped and exposed it, it has the focus and its first
// picture has reached the server.
void showAndWait(QWidget* window);
// Runs what is queued, lays out what is waiting to be laid out, draws `window` anew and waits until the X
// server has the picture: what a user sees once the window has settled.
void waitForPaint(QWidget* window);
// What the screen shows of `widget` now, in device pixels.
QImage grabFromScreen(const QWidget* widget);
// Saves what the screen shows of `window` as <build>/screenshots/desktop/<name>.png.
void saveScreen(QWidget* window, const std::string& name);

// The box of the pixels that differ between two pictures of the same size (the ink a drawing added); empty
// when none does.
QRect inkBetween(const QImage& without, const QImage& with);
// The box of a drawing's pixels that are not transparent.
QRect inkOf(const QImage& drawing);

}  // namespace tarnwell::ui::test
