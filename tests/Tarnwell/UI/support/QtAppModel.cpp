/*
 * Builds an app model from the production services with the watch handler replaced, and shuts it
 * down by pumping the event loop until the completion callback has run.
 */
#include "tests/Tarnwell/UI/support/QtAppModel.h"

#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "tests/Tarnwell/UI/support/NoWatchHandler.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui::test {

std::shared_ptr<AppModel> makeQtAppModel(const std::filesystem::path& dataDirectory,
                                         const std::function<void(AppModel::Environment&)>& adjust) {
    AppModel::Environment environment;
    environment.executor = std::make_shared<QtMainExecutor>();
    environment.clock = SystemClock::shared();
    environment.services = AppModelServices::production(noWatchHandler, std::nullopt);
    // Runs after the defaults are set, so a caller can replace any of them; an empty function is
    // skipped because calling it would throw.
    if (adjust) adjust(environment);
    CLILocator noTools;
    // With no search paths, tools installed on the test machine are not picked up.
    noTools.searchPaths = {};
    return AppModel::make(dataDirectory, (dataDirectory / "tarnwell.sock").string(), noTools,
                          std::move(environment));
}

bool shutDownQtAppModel(AppModel& model) {
    bool done = false;
    model.shutdown([&] { done = true; });
    return processEventsUntil([&] { return done; });
}

}  // namespace tarnwell::ui::test
