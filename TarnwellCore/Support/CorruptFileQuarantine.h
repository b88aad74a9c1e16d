#pragma once

#include <filesystem>
#include <optional>

#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// Moves a file that could not be read aside in its own directory, under its name followed by ".corrupt-"
// and the whole seconds since 1970 at `now`; when that name is taken, "-" and 8 random lowercase hex
// characters follow. Never replaces an existing file. Returns where the file went, or nothing when there
// was no file to move; throws FileError when the move fails.
std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& path, Date now);

}  // namespace tarnwell
