/*
 * Holds the one list of saved files, as relative paths, and clears leftovers by joining each with
 * the data directory.
 */
#include "TarnwellCore/JSON/SavedDataFiles.h"

#include "TarnwellCore/JSON/JSONFileStore.h"

namespace tarnwell {

const std::vector<std::filesystem::path>& savedDataFiles() {
    // Built on the first call; the returned reference stays valid afterwards.
    static const std::vector<std::filesystem::path> files = {
        "settings.json",        "hidden.json",        mainWindowFrameFile,
        "watches/watches.json", "watches/added.json", "watches/finished.json",
    };
    return files;
}

void removeLeftoverSaveFiles(const std::filesystem::path& dataDirectory) {
    for (const auto& file : savedDataFiles()) removeLeftoverTemporaryFiles(dataDirectory / file);
}

}  // namespace tarnwell
