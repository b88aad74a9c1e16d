/*
 * Builds the concrete services behind the app model: forge clients, command supervisor, IPC server
 * and update controller. Each factory assembles TarnwellCore classes and returns them through
 * shared pointers; the supervisor and the IPC server are first wrapped in forwarding adapters, so
 * the model depends on an interface only. processEnvironment supplies the variables that both the
 * supervisor and the update parts receive. The factories call no start method themselves, which
 * leaves that step to whoever receives the objects.
 */
#include "Tarnwell/AppModel/AppModelServices.h"

#include <unistd.h>

#include <utility>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/Commands/ProcessCommandLauncher.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/IPC/IPCServer.h"
#include "TarnwellCore/Model/Tarnwell.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/HTTPSession.h"
#include "TarnwellCore/Update/Relauncher.h"
#include "TarnwellCore/Update/StreamingDownloader.h"
#include "TarnwellCore/Update/UpdateChecker.h"
#include "TarnwellCore/Update/UpdateInstaller.h"

extern char** environ;

namespace tarnwell {

namespace {

std::shared_ptr<CommandRunner> forgeRunner() {
    return std::make_shared<ProcessCommandRunner>(std::chrono::milliseconds(500),
                                                  std::chrono::milliseconds(2000));
}

// Owns the supervisor alone and passes each call on unchanged, so the supervisor lives exactly as
// long as the last shared pointer to this adapter.
class SupervisorAccess final : public ModelCommandSupervisor {
  public:
    explicit SupervisorAccess(std::unique_ptr<CommandSupervisor> supervisor)
        : supervisor_(std::move(supervisor)) {}

    std::shared_ptr<Channel<CommandStateChange>> stateChanges() override {
        return supervisor_->stateChanges();
    }
    void start(const std::string& watchID, const std::string& commandID) override {
        supervisor_->start(watchID, commandID);
    }
    void stop(const std::string& watchID, const std::string& commandID) override {
        supervisor_->stop(watchID, commandID);
    }
    void stopAll() override { supervisor_->stopAll(); }
    std::string outputTail(const std::string& watchID, const std::string& commandID,
                           std::int64_t lines) const override {
        return supervisor_->outputTail(watchID, commandID, lines);
    }

  private:
    std::unique_ptr<CommandSupervisor> supervisor_;
};

// Holds the server by value: constructing the adapter constructs the server, and destroying the
// adapter destroys it. Starting remains a separate call.
class IPCServerAccess final : public ModelIPCServer {
  public:
    IPCServerAccess(const std::string& socketPath, std::shared_ptr<IPCHandler> handler)
        : server_(socketPath, std::move(handler)) {}

    void start() override { server_.start(); }
    void stop() override { server_.stop(); }
    void push(const std::string& topic, const JSONValue& payload, IPCConnectionID to) override {
        server_.push(topic, payload, to);
    }
    void setOnDisconnect(std::function<void(IPCConnectionID)> callback) override {
        server_.setOnDisconnect(std::move(callback));
    }

  private:
    IPCServer server_;
};

}  // namespace

// Returns a copy of the environment as it is now; a variable set later does not show up in a map
// returned earlier.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    // The array ends with a null pointer, and environ itself can be null when the environment has
    // been cleared, so both are tested.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first "=" separates name and value: "A=b=c" gives "A" with "b=c", and "A="
        // gives "A" with an empty value.
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        // emplace keeps the first entry when a name occurs twice and ignores the later one.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

ForgeClientMap AppModelServices::productionClients(const ToolLocations& locations) {
    ForgeClientMap clients;
    // Without a known location for the tool the map has no GitHub entry at all, so a lookup must
    // allow for a missing forge.
    if (const auto gh = locations.find(Forge::github); gh != locations.end()) {
        clients.emplace(Forge::github, std::make_shared<GitHubClient>(gh->second, forgeRunner()));
    }
    return clients;
}

std::shared_ptr<ModelCommandSupervisor> AppModelServices::productionCommandSupervisor(
    const std::shared_ptr<ModelWatchEngine>& engine, const std::filesystem::path& baseDirectory,
    std::shared_ptr<Clock> clock) {
    // The callback below holds the engine weakly, so it does not keep the engine alive. Once the
    // engine is gone, the callback reports no watches.
    std::weak_ptr<ModelWatchEngine> weakEngine = engine;
    // The engine must not be null at this point: its changes() is called directly while these
    // arguments are built.
    auto supervisor = std::make_unique<CommandSupervisor>(
        [weakEngine] {
            // The locked pointer keeps the engine alive until watches() has returned.
            auto engine = weakEngine.lock();
            return engine ? engine->watches() : std::vector<Watch>{};
        },
        engine->changes(), std::make_shared<ProcessCommandLauncher>(), baseDirectory, processEnvironment(),
        std::move(clock), CommandSupervisor::defaultStopGracePeriod,
        CommandSupervisor::defaultOutputByteLimit);
    return std::make_shared<SupervisorAccess>(std::move(supervisor));
}

std::shared_ptr<ModelIPCServer> AppModelServices::productionIPCServer(const std::string& socketPath,
                                                                      std::shared_ptr<IPCHandler> handler) {
    return std::make_shared<IPCServerAccess>(socketPath, std::move(handler));
}

std::shared_ptr<UpdateController> AppModelServices::productionUpdateController(
    const std::optional<AppVersion>& currentVersion, const std::optional<std::filesystem::path>& bundle,
    std::function<void()> terminate, std::function<void(const std::string&)> log,
    std::shared_ptr<MainExecutor> executor) {
    const auto environment = processEnvironment();
    std::shared_ptr<UpdateChecking> checker;
    std::shared_ptr<UpdateInstalling> installer;
    // The checker and the installer are made together or not at all. If the version, the bundle or
    // the identifier is missing, both pointers stay null and the controller is built with nulls,
    // so these conditions must stay joined.
    if (currentVersion && bundle && !Tarnwell::bundleIdentifier.empty()) {
        checker = std::make_shared<UpdateChecker>(UpdateChecker::feedURL(environment), *currentVersion,
                                                  std::make_shared<HTTPSession>());
        installer = std::make_shared<UpdateInstaller>(
            *bundle, *currentVersion, std::string(Tarnwell::bundleIdentifier),
            std::make_shared<StreamingDownloader>(), std::make_shared<CodeSignatureVerifier>());
    }
    // The relauncher does not depend on the bundle, so it is made in either case, from the same
    // environment copy as the feed address.
    auto relauncher = std::make_shared<Relauncher>(Relauncher::defaultOpener, environment);
    return std::make_shared<UpdateController>(std::move(checker), std::move(installer), std::move(relauncher),
                                              ::getpid(), UpdateController::defaultCheckInterval,
                                              std::move(terminate), std::move(log), std::move(executor));
}

}  // namespace tarnwell
