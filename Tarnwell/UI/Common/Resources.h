#pragma once

namespace tarnwell::ui {

// Registers the UI library's Qt resources (icons, the accent colour). A static library's resources are not
// registered by themselves; everything that reads them calls this first. Idempotent.
void initializeResources();

}  // namespace tarnwell::ui
