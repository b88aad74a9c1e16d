/*
 * Asks the fault hook, if one is set, and then leaves the move itself to `moveCorruptFileAside`.
 */
#include "Tarnwell/AppModel/Settings/SettingsQuarantine.h"

#include "TarnwellCore/Support/CorruptFileQuarantine.h"
#include "TarnwellCore/Support/FileError.h"

namespace tarnwell {

std::optional<std::filesystem::path> moveUndecodableSettingsAside(const std::filesystem::path& path, Date now,
                                                                  const FileFaultHook& faults) {
    if (faults) {
        // A nonzero code is thrown before the move starts, so the file stays in place.
        if (const int code = faults(FileStep::replace); code != 0) {
            throw FileError(FileError::Operation::write, code, path);
        }
    }
    return moveCorruptFileAside(path, now);
}

}  // namespace tarnwell
