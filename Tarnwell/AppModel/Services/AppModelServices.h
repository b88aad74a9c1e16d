#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Tarnwell/AppModel/Services/ForgeClientMap.h"
#include "Tarnwell/AppModel/Services/ModelCommandSupervisor.h"
#include "Tarnwell/AppModel/Services/ModelIPCServer.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/Services/ModelWatchEngine.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"
#include "TarnwellCore/IPCServer/IPCPushFunction.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Update/AppVersion.h"
#include "TarnwellCore/Update/UpdateController.h"

namespace tarnwell {

// How the app model builds each service it owns. The app passes `production()`; tests pass fakes, so the
// model's own rules can be driven by hand.
struct AppModelServices {
    using HiddenStore = JSONFileStore<std::set<PRKey>>;
    // Sends one push to one agent connection; any thread. True when an open connection took it.
    using PushFunction = IPCPushFunction;

    // The handler of the agents' watch and command requests, how it learns of a closed connection, and how
    // the app's own views send events again.
    struct WatchHandler {
        std::shared_ptr<IPCHandler> handler;
        std::function<void(IPCConnectionID)> connectionClosed;
        // Sends the events again to the agent sessions that subscribed to their watches and returns how many
        // sessions were reached. May block; any thread.
        std::function<std::int64_t(const std::set<std::int64_t>& seqs)> resend;
    };

    std::function<ForgeClientMap(const ToolLocations& locations)> makeClients;
    std::function<std::shared_ptr<ModelWatchEngine>(
        ForgeClientMap clients, const std::filesystem::path& directory, std::shared_ptr<Clock> clock)>
        makeWatchEngine;
    // `baseDirectory` is the data directory; the supervisor keeps its logs in its "commands" folder.
    std::function<std::shared_ptr<ModelCommandSupervisor>(const std::shared_ptr<ModelWatchEngine>& engine,
                                                          const std::filesystem::path& baseDirectory,
                                                          std::shared_ptr<Clock> clock)>
        makeCommandSupervisor;
    std::function<WatchHandler(const std::shared_ptr<ModelWatchEngine>& engine,
                               const std::shared_ptr<ModelCommandSupervisor>& supervisor, PushFunction push)>
        makeWatchHandler;
    // Builds the server without listening.
    std::function<std::shared_ptr<ModelIPCServer>(const std::string& socketPath,
                                                  std::shared_ptr<IPCHandler> handler)>
        makeIPCServer;
    std::function<std::shared_ptr<ModelListStore>(AppSettings settings, ForgeClientMap clients,
                                                  HiddenStore hiddenStore, std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<MainExecutor> executor)>
        makeListStore;
    std::function<std::shared_ptr<UpdateController>(
        const std::optional<AppVersion>& currentVersion, std::function<void()> terminate,
        std::function<void(const std::string&)> log, std::shared_ptr<MainExecutor> executor)>
        makeUpdateController;

    // Every production service; the watch handler comes from `makeWatchHandler`. `bundle` is the running
    // app bundle, when there is one.
    static AppModelServices production(
        std::function<WatchHandler(const std::shared_ptr<ModelWatchEngine>&,
                                   const std::shared_ptr<ModelCommandSupervisor>&, PushFunction)>
            makeWatchHandler,
        std::optional<std::filesystem::path> bundle);

    // The agents' watch handler over the real engine and supervisor.
    static WatchHandler productionWatchHandler(const std::shared_ptr<ModelWatchEngine>& engine,
                                               const std::shared_ptr<ModelCommandSupervisor>& supervisor,
                                               PushFunction push);

    // The production forge clients: one per found tool, each with its own process runner (0.5 s pipe grace,
    // 2 s kill grace).
    static ForgeClientMap productionClients(const ToolLocations& locations);
    // The real command supervisor over an engine, with the process launcher, the process environment, a
    // grace period of 5 s and logs of at most 10 MiB.
    static std::shared_ptr<ModelCommandSupervisor> productionCommandSupervisor(
        const std::shared_ptr<ModelWatchEngine>& engine, const std::filesystem::path& baseDirectory,
        std::shared_ptr<Clock> clock);
    static std::shared_ptr<ModelWatchEngine> productionWatchEngine(ForgeClientMap clients,
                                                                   const std::filesystem::path& directory,
                                                                   std::shared_ptr<Clock> clock);
    static std::shared_ptr<ModelListStore> productionListStore(AppSettings settings, ForgeClientMap clients,
                                                               HiddenStore hiddenStore,
                                                               std::shared_ptr<Clock> clock,
                                                               std::shared_ptr<MainExecutor> executor);
    // The real Unix-socket server.
    static std::shared_ptr<ModelIPCServer> productionIPCServer(const std::string& socketPath,
                                                               std::shared_ptr<IPCHandler> handler);
    // A checker and an installer only with a version and a bundle to replace; otherwise a controller that
    // never checks.
    static std::shared_ptr<UpdateController> productionUpdateController(
        const std::optional<AppVersion>& currentVersion, const std::optional<std::filesystem::path>& bundle,
        std::function<void()> terminate, std::function<void(const std::string&)> log,
        std::shared_ptr<MainExecutor> executor);
};

// The process environment as a map, read once per call.
std::map<std::string, std::string> processEnvironment();

}  // namespace tarnwell
