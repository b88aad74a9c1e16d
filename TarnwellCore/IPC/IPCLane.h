#pragma once

namespace tarnwell {

// Where a method runs. `immediate` ones answer from memory at once and never wait (no file, no lock that
// may be held across a save or a forge call): the I/O thread runs them as their line arrives, which saves
// the hand-over to a worker and back. Quick ones answer from memory or local files; slow ones may wait for
// seconds (a forge call, a command's stop grace) and run on workers of their own, so that they never hold
// up the quick ones. `immediateWhenReady` ones are offered to `handleAtOnce` on the I/O thread first; what
// it declines, because answering would have to wait, runs as a quick one.
enum class IPCLane { immediate, immediateWhenReady, quick, slow };

}  // namespace tarnwell
