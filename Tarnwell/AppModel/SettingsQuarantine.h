#pragma once

#include <filesystem>
#include <optional>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// Moves a settings file that could not be decoded aside before anything replaces it, so the user's own
// text survives the first save: to its name plus ".corrupt-" and the whole seconds since 1970 at `now`, or,
// when that name is taken, that name plus "-" and 8 random lowercase hexadecimal characters. Never replaces
// an existing file. Returns the new path, or nothing when the file is already gone. Throws FileError when
// the move fails; `faults` is asked with `FileStep::replace` before the rename.
std::optional<std::filesystem::path> moveUndecodableSettingsAside(const std::filesystem::path& path, Date now,
                                                                  const FileFaultHook& faults = {});

}  // namespace tarnwell
