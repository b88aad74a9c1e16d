/*
 * Gives widget tests one shared application, a bounded way to wait on the event loop, and helpers
 * to find, measure and picture widgets. Tests run on the thread that owns the application, so
 * nothing queued is delivered until processEventsUntil pumps it. The lookup and screenshot helpers
 * record a test failure but still return, so callers have to cope with a null widget or a file
 * that was not written.
 */
#include "UITest.h"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

// Fontconfig keeps caches for the life of the process that LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace tarnwell::ui::test {

QApplication& application() {
    // The lambda runs on the first call only, and the application is never deleted, so it lives
    // until the process ends.
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps referring to argc and argv after construction, so they are static
        // rather than locals of the lambda.
        static int argc = 1;
        static char name[] = "tarnwell-ui-tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        // Otherwise closing the last window of one test could make the application quit while
        // later tests still need it.
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *app;
}

bool processEventsUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // The predicate is tested before any event runs, so a condition that already holds returns at
    // once. The timeout is checked only between passes, so a slow event handler can overrun it.
    while (!predicate()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without a running exec() loop, processEvents() leaves deleteLater() objects waiting;
        // this destroys them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents() returns early when nothing is pending, so a short sleep keeps the wait
        // from spinning.
        if (!predicate()) QThread::msleep(1);
    }
    return true;
}

QWidget* findWidget(QWidget* root, const QString& objectName) {
    if (!root) {
        ADD_FAILURE() << "no root widget to look for “" << objectName.toStdString() << "” in";
        return nullptr;
    }
    // findChild() searches descendants only, so the root is compared separately.
    if (root->objectName() == objectName) return root;
    if (auto* found = root->findChild<QWidget*>(objectName)) return found;
    ADD_FAILURE() << "no widget “" << objectName.toStdString() << "” in “" << root->objectName().toStdString()
                  << "”";
    return nullptr;
}

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    palette.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Text, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Button, QColor(0xE4, 0xE4, 0xE4));
    palette.setColor(QPalette::ButtonText, QColor(0x10, 0x10, 0x10));
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::Base, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::AlternateBase, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::ButtonText, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    palette.setColor(QPalette::Highlight, QColor(0x3A, 0x6E, 0xD8));
    palette.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::ToolTipText, QColor(0xF0, 0xF0, 0xF0));
    return palette;
}

double contrastRatio(const QColor& a, const QColor& b) {
    // Each channel is turned from its sRGB value into linear light, then weighted; the weights sum
    // to 1, so white gives 1 and black gives 0.
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
               0.0722 * channel(color.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // Lighter over darker makes the argument order irrelevant. Black and white give 1.05 / 0.05 =
    // 21, and equal colours give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor symbolColorOn(const QPixmap& symbol, const QColor& background) {
    // This format is not premultiplied, so a pixel's channels are its own colour and can be
    // blended below.
    const QImage image = symbol.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor strongest;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The first pixel is always taken, as a default QColor is invalid; on equal alpha the
            // earlier pixel stays.
            if (!strongest.isValid() || pixel.alpha() > strongest.alpha()) strongest = pixel;
        }
    }
    if (!strongest.isValid() || strongest.alpha() == 0) return {};
    const double alpha = strongest.alphaF();
    // Plain source-over blending: a black pixel at alpha 0.5 on white gives 0.5 in each channel.
    return QColor::fromRgbF(
        static_cast<float>(strongest.redF() * alpha + background.redF() * (1 - alpha)),
        static_cast<float>(strongest.greenF() * alpha + background.greenF() * (1 - alpha)),
        static_cast<float>(strongest.blueF() * alpha + background.blueF() * (1 - alpha)));
}

std::filesystem::path screenshotDirectory() {
    return std::filesystem::path(TARNWELL_BINARY_DIR) / "screenshots";
}

std::filesystem::path saveScreenshot(QWidget* widget, std::string name) {
    if (name.empty()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name = info ? std::string(info->test_suite_name()) + "." + info->name() : "screenshot";
        for (char& c : name) {
            // Parameterised tests have slashes in their names, which would be read as directories:
            // Rows/List.Draws/0 becomes Rows_List.Draws_0. A name passed by the caller is used
            // unchanged.
            if (c == '/') c = '_';
        }
    }
    std::filesystem::create_directories(screenshotDirectory());
    const auto file = screenshotDirectory() / (name + ".png");
    if (!widget->grab().save(QString::fromStdString(file.string()), "PNG")) {
        ADD_FAILURE() << "could not save " << file;
    }
    return file;
}

}  // namespace tarnwell::ui::test
