#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "TarnwellCore/Forge/CLILocator.h"

namespace tarnwell::ui {

class QuitSignals;

// Owns the one app model for the life of the process and makes every way of quitting (the quit items, a
// window manager's or session's quit request, SIGTERM, SIGINT, SIGHUP, the updater's own request) wait for
// the model's orderly shutdown before the event loop ends.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    // Asks for the shutdown; `done` runs on the GUI thread once it has finished.
    using Shutdown = std::function<void(std::function<void()> done)>;
    // Builds the model on the executor; `requestTermination` is the model's way to ask for a quit.
    using ModelFactory = std::function<std::shared_ptr<AppModel>(std::shared_ptr<MainExecutor> executor,
                                                                 std::function<void()> requestTermination)>;

    struct Paths {
        // The data directory: `${XDG_DATA_HOME:-$HOME/.local/share}/Tarnwell`.
        std::filesystem::path directory;
        // "tarnwell.sock" in the data directory.
        std::string socketPath;
    };
    static Paths defaultPaths();

    // The production model: data directory and socket of `paths`, the tool locator (its default search),
    // every production service with `makeWatchHandler` serving the agents, and the version of the running
    // bundle.
    static std::shared_ptr<AppModel> makeProductionModel(
        std::shared_ptr<MainExecutor> executor, std::function<void()> requestTermination, const Paths& paths,
        decltype(AppModelServices::makeWatchHandler) makeWatchHandler, CLILocator locator = {});

    // The bundle holding the running executable (`<bundle>.app/Contents/MacOS/<name>`), when there is one.
    static std::optional<std::filesystem::path> runningBundle();

    // `terminate` ends the event loop; by default `QCoreApplication::exit(0)`.
    AppDelegate(std::shared_ptr<QtMainExecutor> executor, const ModelFactory& makeModel,
                std::function<void()> terminate = {}, QObject* parent = nullptr);
    // Without a model: quits through `shutdown` alone.
    AppDelegate(Shutdown shutdown, std::function<void()> terminate, QObject* parent = nullptr);
    ~AppDelegate() override;

    const std::shared_ptr<AppModel>& model() const { return model_; }
    const std::shared_ptr<QtMainExecutor>& executor() const { return executor_; }

    // Routes SIGTERM, SIGINT and SIGHUP, and the application's own quit events, into `requestTermination`.
    void installSignalHandlers();

    // One quit request: asks for the shutdown and ends the event loop once it has finished. A request while
    // an earlier one is still waiting joins the same shutdown and replies again when it ends.
    void requestTermination();

  signals:
    // One per request, after the shutdown has finished and just before the event loop is told to end.
    void terminationReplied();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<QtMainExecutor> executor_;
    std::shared_ptr<AppModel> model_;
    Shutdown shutdown_;
    std::function<void()> terminate_;
    QuitSignals* signals_ = nullptr;
};

}  // namespace tarnwell::ui
