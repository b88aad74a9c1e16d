#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include "Tarnwell/UI/Common/BusyIndicator.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class BusyIndicatorTests : public test::UITest {};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void serveFor(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The style's own busy animation repaints at the display's full rate for as long as a refresh runs; this
// one moves a few times a second, stops while hidden, and is still a progress bar to a screen reader.
TEST_F(BusyIndicatorTests, MovesAFewTimesASecondOnlyWhileShown) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* busy = new BusyIndicator(&window);
    busy->setFixedSize(80, 6);
    column->addWidget(busy);
    PaintCounter counter;
    busy->installEventFilter(&counter);
    window.show();
    serveFor(200);

    const QImage before = busy->grab().toImage();
    const double phaseBefore = busy->phase();
    counter.paints = 0;
    serveFor(1000);
    const int perSecond = counter.paints;
    EXPECT_GE(perSecond, 5) << "the block does not move";
    EXPECT_LE(perSecond, 1000 / BusyIndicator::frameInterval + 2);
    EXPECT_NE(busy->phase(), phaseBefore);
    EXPECT_NE(busy->grab().toImage(), before) << "the block was drawn in the same place";

    busy->hide();
    counter.paints = 0;
    const double phaseHidden = busy->phase();
    serveFor(300);
    EXPECT_EQ(busy->phase(), phaseHidden) << "it kept moving while hidden";

    busy->show();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(busy)->role(), QAccessible::ProgressBar);
}

}  // namespace
}  // namespace tarnwell::ui
