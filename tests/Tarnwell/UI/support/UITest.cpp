#include "UITest.h"

#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <random>

// Fontconfig keeps caches for the life of the process that LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace tarnwell::ui::test {

QApplication& application() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tarnwell-ui-tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *app;
}

TemporaryDirectory::TemporaryDirectory() {
    std::random_device random;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("tarnwell-ui-" + std::to_string(random()));
        if (std::filesystem::create_directory(path_)) break;
    }
    // Private, as a runtime directory must be.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

bool processEventsUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!predicate()) QThread::msleep(1);
    }
    return true;
}

QWidget* findWidget(QWidget* root, const QString& objectName) {
    if (!root) {
        ADD_FAILURE() << "no root widget to look for “" << objectName.toStdString() << "” in";
        return nullptr;
    }
    if (root->objectName() == objectName) return root;
    if (auto* found = root->findChild<QWidget*>(objectName)) return found;
    ADD_FAILURE() << "no widget “" << objectName.toStdString() << "” in “" << root->objectName().toStdString()
                  << "”";
    return nullptr;
}

std::filesystem::path screenshotDirectory() {
    return std::filesystem::path(TARNWELL_BINARY_DIR) / "screenshots";
}

std::filesystem::path saveScreenshot(QWidget* widget, std::string name) {
    if (name.empty()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name = info ? std::string(info->test_suite_name()) + "." + info->name() : "screenshot";
        for (char& c : name) {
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
