#pragma once

#include <filesystem>
#include <map>
#include <memory>

#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/Model/Forge.h"

namespace tarnwell {

// The forge clients the list store and the watch engine share; a forge whose tool was not found has none.
using ForgeClientMap = std::map<Forge, std::shared_ptr<ForgeClient>>;
// Where each forge's tool was found; only forges whose tool was found have an entry.
using ToolLocations = std::map<Forge, std::filesystem::path>;

}  // namespace tarnwell
