#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarnwell {

// The main window's remembered frame, in the data directory.
inline constexpr std::string_view mainWindowFrameFile = "main-window-frame.txt";

// Every file that the app replaces through atomic saves (`writeFileAtomically`), relative to its data
// directory: the settings, the hidden pull requests, the main window's frame and the watch engine's three
// files. A new saved file belongs here, or the temporary files of its interrupted saves stay forever.
const std::vector<std::filesystem::path>& savedDataFiles();

// Removes the temporary files that interrupted saves of the files of `savedDataFiles` left in
// `dataDirectory` (see `removeLeftoverTemporaryFiles`). Start-up only, before anything saves: the app model
// calls it first. The watch engine cleans its own three files as it loads as well, for hosts that build
// it alone.
void removeLeftoverSaveFiles(const std::filesystem::path& dataDirectory);

}  // namespace tarnwell
