#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell::ui::test {

// The app model built as the app builds it, on the Qt event loop and the system clock, in `dataDirectory`
// with its socket inside, with no forge tools and no watch service. `adjust` swaps services or hooks of the
// environment before the model is built. The widget fixtures over a real model start theirs here.
std::shared_ptr<AppModel> makeQtAppModel(const std::filesystem::path& dataDirectory,
                                         const std::function<void(AppModel::Environment&)>& adjust = {});

// Shuts the model down through its orderly path; true once it has finished.
bool shutDownQtAppModel(AppModel& model);

}  // namespace tarnwell::ui::test
