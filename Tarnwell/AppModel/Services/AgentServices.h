#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Tarnwell/AppModel/Services/AppModelServices.h"
#include "Tarnwell/AppModel/Services/ForgeClientMap.h"
#include "Tarnwell/AppModel/Services/IPCPushRelay.h"
#include "Tarnwell/AppModel/Services/ModelCommandSupervisor.h"
#include "Tarnwell/AppModel/Services/ModelIPCServer.h"
#include "Tarnwell/AppModel/Services/ModelWatchEngine.h"
#include "TarnwellCore/Support/Clock.h"

namespace tarnwell {

// What agents reach over the socket: the watch engine, the command supervisor, their request handler and
// the server, wired in one order. The app model and the headless host both build them here, so the
// end-to-end tests run the wiring users run.
struct AgentServices {
    std::shared_ptr<ModelWatchEngine> engine;
    std::shared_ptr<ModelCommandSupervisor> supervisor;
    AppModelServices::WatchHandler watchHandler;
    // Carries the handler's pushes to the server, which owns the handler.
    std::shared_ptr<IPCPushRelay> relay;
    // Built, not yet listening.
    std::shared_ptr<ModelIPCServer> server;

    // `dataDirectory` holds the watch files (its "watches" folder) and the command logs; the socket is at
    // `socketPath`.
    static AgentServices compose(const AppModelServices& services, const ForgeClientMap& clients,
                                 const std::filesystem::path& dataDirectory, const std::string& socketPath,
                                 std::shared_ptr<Clock> clock);
};

}  // namespace tarnwell
