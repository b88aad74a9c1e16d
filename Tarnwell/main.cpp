#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "Tarnwell/AppModel/Services/AppModelServices.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Shell/AppDelegate.h"
#include "Tarnwell/UI/Shell/QuitSignals.h"
#include "Tarnwell/UI/Shell/SingleInstance.h"
#include "Tarnwell/UI/Shell/TarnwellApp.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPCServer/DescriptorLimit.h"
#include "TarnwellCore/Support/MallocTuning.h"
#include "TarnwellCore/Support/SystemLog.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and the signals reach only the
    // signalfd that turns them into an orderly quit.
    tarnwell::ui::QuitSignals::block();
    tarnwell::tuneMalloc();
    // The agent socket's connections take their share of this limit and leave the rest to the app's
    // threads, forge tools and commands.
    tarnwell::DescriptorLimit::raiseToHardLimit();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwell"));
    QApplication::setWindowIcon(tarnwell::ui::Icons::applicationIcon());
    // The app lives in the tray; only a quit request ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto paths = tarnwell::ui::AppDelegate::defaultPaths();
    // Before anything reads or writes there: another user who owns the data folder, or the folder that
    // holds it, could swap the settings, watches and command logs under the app at any time.
    try {
        tarnwell::IPCPaths::checkFolderOwners(paths.directory.string(), ::getuid());
    } catch (const std::exception& error) {
        tarnwell::systemLog("app", error.what());
        std::fprintf(stderr, "Tarnwell: %s\n", error.what());
        return 1;
    }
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

    tarnwell::ui::TarnwellApp tarnwell(paths, tarnwell::AppModelServices::productionWatchHandler);
    QObject::connect(&instance, &tarnwell::ui::SingleInstance::activationRequested, &tarnwell,
                     &tarnwell::ui::TarnwellApp::showMainWindow);
    tarnwell.launch();
    return QApplication::exec();
}
