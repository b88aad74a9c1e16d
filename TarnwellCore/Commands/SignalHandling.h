#pragma once

namespace tarnwell {

// What a child would do with a signal sent to it now.
enum class SignalHandling {
    // Its handler or its default action runs (also when the child cannot be looked at).
    takesEffect,
    // It ignores the signal: one sent now is lost.
    ignored,
    // It blocks the signal and has no handler for it, so what becomes of one sent now is decided when it
    // unblocks it. A shell does this for the moment it lends a child the default action.
    heldBack,
};

}  // namespace tarnwell
