#include <QApplication>
#include <cstdio>

#include "Tarnwell/UI/AppDelegate.h"
#include "Tarnwell/UI/QuitSignals.h"
#include "Tarnwell/UI/SingleInstance.h"
#include "Tarnwell/UI/TarnwellApp.h"
#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPC/IPCHandler.h"

namespace {

// Stands in for the agents' watch handler until the app serves watches: every request gets an error reply.
class UnavailableWatchHandler final : public tarnwell::IPCHandler {
  public:
    tarnwell::JSONValue handle(const std::string&, const tarnwell::JSONValue&, tarnwell::IPCConnectionID,
                               std::stop_token) override {
        throw tarnwell::IPCError(-1, "Watches are not available in this build of Tarnwell.");
    }
};

tarnwell::AppModelServices::WatchHandler makeWatchHandler(
    const std::shared_ptr<tarnwell::ModelWatchEngine>&,
    const std::shared_ptr<tarnwell::ModelCommandSupervisor>&, tarnwell::AppModelServices::PushFunction) {
    return {std::make_shared<UnavailableWatchHandler>(), {}};
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and the signals reach only the
    // signalfd that turns them into an orderly quit.
    tarnwell::ui::QuitSignals::block();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell"));
    // The app lives in the tray; only a quit request ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto paths = tarnwell::ui::AppDelegate::defaultPaths();
    tarnwell::ui::SingleInstance instance(paths.directory);
    switch (instance.claim()) {
        case tarnwell::ui::SingleInstance::Role::primary:
            break;
        case tarnwell::ui::SingleInstance::Role::forwarded:
            return 0;
        case tarnwell::ui::SingleInstance::Role::unreachable:
            std::fprintf(stderr, "Tarnwell is already running but did not answer.\n");
            return 1;
    }

    tarnwell::ui::TarnwellApp tarnwell(paths, makeWatchHandler);
    QObject::connect(&instance, &tarnwell::ui::SingleInstance::activationRequested, &tarnwell,
                     &tarnwell::ui::TarnwellApp::showMainWindow);
    tarnwell.launch();
    return QApplication::exec();
}
