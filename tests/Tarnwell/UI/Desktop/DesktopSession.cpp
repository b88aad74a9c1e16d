#include "DesktopSession.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "support/UITest.h"
#include "tests/support/ChildProcess.h"

namespace tarnwell::ui::test {

namespace {

using namespace std::chrono_literals;
using ::tarnwell::testing::ChildProcess;

// A helper program of the session (the X server, a session bus), found on PATH, with its standard output on
// a pipe and its standard error on the test's. It runs in a process group of its own that is ended as a
// whole, and it dies with the test program if that crashes.
std::unique_ptr<ChildProcess> startSessionProgram(std::vector<std::string> arguments) {
    return std::make_unique<ChildProcess>(std::move(arguments), std::map<std::string, std::string>{},
                                          ChildProcess::Options{.input = ChildProcess::Stream::null,
                                                                .error = ChildProcess::Stream::inherit,
                                                                .searchPath = true,
                                                                .ownProcessGroup = true,
                                                                .endSignal = SIGTERM});
}

struct Session {
    std::unique_ptr<TemporaryDirectory> runtimeDirectory;
    std::unique_ptr<ChildProcess> xServer;
    std::unique_ptr<ChildProcess> bus;
    QFont defaultFont;
};

Session& session() {
    static auto* made = new Session;
    return *made;
}

// Xvfb picks a free display itself and names it once it accepts clients.
void startXServer() {
    auto& started = session().xServer;
    started = startSessionProgram({"Xvfb", "-displayfd", "1", "-screen", "0", "1366x768x24", "-dpi", "96",
                                   "-nolisten", "tcp", "-noreset"});
    const std::string display = started->readLine(20s).value_or("");
    if (display.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
}

// A private session bus: the accessibility bus it starts on demand holds only this program. Its socket goes
// in a runtime directory of the session's own, not in the user's shared one.
void startSessionBus() {
    session().runtimeDirectory = std::make_unique<TemporaryDirectory>();
    ::setenv("XDG_RUNTIME_DIR", session().runtimeDirectory->path().c_str(), 1);
    auto& started = session().bus;
    started =
        startSessionProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    const std::string address = started->readLine(20s).value_or("");
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace

double deviceRatio() {
    const char* scale = std::getenv("TARNWELL_TEST_SCALE");
    return scale && *scale ? std::atof(scale) : 1.0;
}

std::string ratioName() {
    return "ratio" + QString::number(deviceRatio()).toStdString();
}

QApplication& desktopApplication() {
    static QApplication* app = [] {
        startXServer();
        startSessionBus();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("QT_QPA_PLATFORMTHEME");
        ::unsetenv("QT_STYLE_OVERRIDE");
        ::unsetenv("QT_FONT_DPI");
        ::unsetenv("QT_SCREEN_SCALE_FACTORS");
        ::setenv("QT_SCALE_FACTOR", QByteArray::number(deviceRatio()).constData(), 1);
        // The screen reader's switch: a desktop with one running turns the bridge on the same way.
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        ::setenv("NO_AT_BRIDGE", "0", 1);
        static int argc = 1;
        static char name[] = "tarnwell-desktop-tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        session().defaultFont = QApplication::font();
        // Qt's own objects outlive the program's last test; the helpers go when it exits.
        std::atexit([] {
            session().bus.reset();
            session().xServer.reset();
            session().runtimeDirectory.reset();
        });
        return made;
    }();
    return *app;
}

std::string Look::name() const {
    std::string result = dark ? "dark" : "light";
    if (pointSize > 0) result += "-" + std::to_string(pointSize) + "pt";
    if (rightToLeft) result += "-rtl";
    return result;
}

void applyLook(const Look& look) {
    QApplication::setPalette(look.dark ? darkPalette() : lightPalette());
    QFont font = session().defaultFont;
    if (look.pointSize > 0) font.setPointSize(look.pointSize);
    QApplication::setFont(font);
    QApplication::setLayoutDirection(look.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

void DesktopTest::SetUp() {
    applyLook({});
}

void DesktopTest::TearDown() {
    std::vector<QWindow*> hidden;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        window->hide();
        if (window->windowHandle()) hidden.push_back(window->windowHandle());
    }
    // The next test starts with no window of this one left on the server.
    const bool unmapped = processEventsUntil([&] {
        return std::none_of(hidden.begin(), hidden.end(),
                            [](QWindow* window) { return window->isExposed(); });
    });
    EXPECT_TRUE(unmapped) << "a hidden window stayed on the screen";
    applyLook({});
}

namespace {

// Notes that a window was drawn: a paint of any widget in it (the window's own area may be covered by its
// children, which are drawn alone).
class PaintWatch final : public QObject {
  public:
    explicit PaintWatch(QWidget* window) : window_(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_)
            painted = true;
        return false;
    }

  private:
    QPointer<QWidget> window_;
};

}  // namespace

void showAndWait(QWidget* window) {
    PaintWatch watch(window);
    window->show();
    window->raise();
    window->activateWindow();
    const bool exposed = processEventsUntil(
        [window] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10s);
    EXPECT_TRUE(exposed) << "the window was never exposed";
    const bool active = processEventsUntil([window] { return window->isActiveWindow(); }, 10s);
    EXPECT_TRUE(active) << "the window never took the focus";
    const bool painted = processEventsUntil([&] { return watch.painted; }, 10s);
    EXPECT_TRUE(painted) << "the window was never drawn";
    waitForPaint(window);
}

void waitForPaint(QWidget* window) {
    // What is queued (a pane that follows its window's width) and the layouts it asks for, first.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // Drawn now: what changed is on the screen once the server has what was sent.
    window->repaint();
    QApplication::sync();
}

QImage grabFromScreen(const QWidget* widget) {
    QScreen* screen = widget->screen();
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    QApplication::sync();
    return screen->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

void saveScreen(QWidget* window, const std::string& name) {
    const auto directory = screenshotDirectory() / "desktop";
    std::filesystem::create_directories(directory);
    const auto file = directory / (name + ".png");
    if (!grabFromScreen(window).save(QString::fromStdString(file.string()), "PNG"))
        ADD_FAILURE() << "could not save " << file;
}

QRect inkBetween(const QImage& without, const QImage& with) {
    const QImage a = without.convertToFormat(QImage::Format_ARGB32);
    const QImage b = with.convertToFormat(QImage::Format_ARGB32);
    QRect box;
    if (a.size() != b.size()) return box;
    const auto difference = [&](int x, int y) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        return std::max(
            {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    };
    int strongest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) strongest = std::max(strongest, difference(x, y));
    }
    // Edge pixels covered by less than a quarter of the ink count as background, as in `inkOf`.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (strongest > 0 && difference(x, y) * 4 > strongest) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

QRect inkOf(const QImage& drawing) {
    const QImage image = drawing.convertToFormat(QImage::Format_ARGB32);
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) * 4 > 255) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

}  // namespace tarnwell::ui::test
