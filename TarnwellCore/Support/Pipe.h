#pragma once

#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

// Both ends of a pipe, each owned on its own.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    // Both ends close on exec, so children that other threads start at the same moment do not inherit
    // them; a spawn hands the child its end explicitly. Throws std::system_error with the error number.
    static Pipe create();
};

}  // namespace tarnwell
