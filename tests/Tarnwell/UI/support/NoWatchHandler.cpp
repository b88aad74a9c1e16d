/*
 * Supplies a watch handler that answers every request by throwing an IPCError, so tests run
 * without agents. The factory ignores the engine, supervisor and push function it receives and
 * leaves the rest of the result default.
 */
#include "NoWatchHandler.h"

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"

namespace tarnwell::ui::test {

namespace {

class NoWatchHandler final : public IPCHandler {
  public:
    JSONValue handle(const std::string&, const JSONValue&, IPCConnectionID, std::stop_token) override {
        throw IPCError(-1, "unavailable");
    }
};

}  // namespace

AppModelServices::WatchHandler noWatchHandler(const std::shared_ptr<ModelWatchEngine>&,
                                              const std::shared_ptr<ModelCommandSupervisor>&,
                                              AppModelServices::PushFunction) {
    return {std::make_shared<NoWatchHandler>(), {}};
}

}  // namespace tarnwell::ui::test
