#pragma once

#include <filesystem>
#include <optional>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// Moves a settings file that could not be decoded aside before anything replaces it, so the user's own
// text survives the first save; named as every damaged file of the app (`moveCorruptFileAside`). Returns
// the new path, or nothing when the file is already gone. Throws FileError when the move fails; `faults` is
// asked with `FileStep::replace` first.
std::optional<std::filesystem::path> moveUndecodableSettingsAside(const std::filesystem::path& path, Date now,
                                                                  const FileFaultHook& faults = {});

}  // namespace tarnwell
