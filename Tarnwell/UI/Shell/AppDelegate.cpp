/*
 * Sets up the app model and leads quit requests into one path: requestTermination() runs
 * shutdown_, and its completion callback ends the event loop. Signals reach that path through
 * QuitSignals, Qt's quit events through the event filter, and the model through the callback given
 * to the factory. The first two work only after installSignalHandlers() has been called. The
 * callbacks given to the model and to shutdown_ hold the delegate through a QPointer and do
 * nothing once it is gone.
 */
#include "Tarnwell/UI/Shell/AppDelegate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <system_error>
#include <utility>

#include "Tarnwell/UI/Shell/QuitSignals.h"
#include "TarnwellCore/Forge/CLILocator.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Update/AppVersion.h"

namespace tarnwell::ui {

AppDelegate::Paths AppDelegate::defaultPaths() {
    const std::string base = IPCPaths::applicationSupportDirectory();
    return {std::filesystem::path(base) / "Tarnwell", IPCPaths::socketPath(base)};
}

// Walks up three levels from the resolved executable: /opt/Tarnwell.app/Contents/MacOS/app gives
// MacOS, then Contents, then /opt/Tarnwell.app as the bundle. If one of the names does not match,
// as for /usr/bin/app, or the link cannot be resolved, there is no bundle.
std::optional<std::filesystem::path> AppDelegate::runningBundle() {
    std::error_code error;
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    const auto bundle = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app") {
        return std::nullopt;
    }
    return bundle;
}

std::shared_ptr<AppModel> AppDelegate::makeProductionModel(
    std::shared_ptr<MainExecutor> executor, std::function<void()> requestTermination, const Paths& paths,
    decltype(AppModelServices::makeWatchHandler) makeWatchHandler, CLILocator locator) {
    const auto bundle = runningBundle();
    AppModel::Environment environment;
    environment.executor = std::move(executor);
    environment.clock = SystemClock::shared();
    environment.services = AppModelServices::production(std::move(makeWatchHandler), bundle);
    environment.requestTermination = std::move(requestTermination);
    if (bundle) environment.currentVersion = AppVersion::current(*bundle);
    return AppModel::make(paths.directory, paths.socketPath, std::move(locator), std::move(environment));
}

AppDelegate::AppDelegate(std::shared_ptr<QtMainExecutor> executor, const ModelFactory& makeModel,
                         std::function<void()> terminate, QObject* parent)
    : QObject(parent), executor_(std::move(executor)), terminate_(std::move(terminate)) {
    // The model asks for a quit from a job on the GUI thread; by then the delegate may be gone.
    QPointer<AppDelegate> self(this);
    model_ = makeModel(executor_, [self] {
        if (self) self->requestTermination();
    });
    shutdown_ = [model = model_](std::function<void()> done) { model->shutdown(std::move(done)); };
}

AppDelegate::AppDelegate(Shutdown shutdown, std::function<void()> terminate, QObject* parent)
    : QObject(parent), shutdown_(std::move(shutdown)), terminate_(std::move(terminate)) {}

AppDelegate::~AppDelegate() {
    // The application object may already be gone when the delegate is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void AppDelegate::installSignalHandlers() {
    // A repeated call keeps the existing QuitSignals; Qt likewise keeps a single entry for a
    // filter installed twice.
    if (!signals_) {
        signals_ = new QuitSignals([this](int) { requestTermination(); }, this);
    }
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

void AppDelegate::requestTermination() {
    QPointer<AppDelegate> self(this);
    shutdown_([self] {
        if (!self) return;
        emit self->terminationReplied();
        if (self->terminate_) {
            self->terminate_();
        } else {
            // exit() ends the loop without sending a Quit event, which the filter would catch and
            // turn into another request.
            QCoreApplication::exit(0);
        }
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // `QCoreApplication::quit()` (a session ending, a standard quit shortcut) would close the windows and end
    // the event loop at once; it becomes an orderly quit instead.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        requestTermination();
        // Returning true stops the event here, so the application's own quit handling does not
        // run.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnwell::ui
