#pragma once

#include <memory>

#include "Tarnwell/AppModel/Services/AppModelServices.h"

namespace tarnwell::ui::test {

// Watch services for an app under test that serves no agents: every request fails as unavailable.
AppModelServices::WatchHandler noWatchHandler(const std::shared_ptr<ModelWatchEngine>& engine,
                                              const std::shared_ptr<ModelCommandSupervisor>& supervisor,
                                              AppModelServices::PushFunction push);

}  // namespace tarnwell::ui::test
