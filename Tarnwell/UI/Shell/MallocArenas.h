#pragma once

namespace tarnwell::ui {

// Lets the app's threads share two malloc arenas instead of up to eight per core. A refresh parses each
// source's listing on a thread of its own, and threads come and go (the refresh's, Qt's pooled ones): each
// thread that finds no free arena makes one, and every arena keeps the high-water mark of whatever passed
// through it, so an idle app's resident memory crept up refresh after refresh. Call before any thread
// starts; later calls change nothing for arenas already made.
void limitMallocArenas();

}  // namespace tarnwell::ui
