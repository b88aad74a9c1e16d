/*
 * Builds each transport failure from a case, a finished sentence and the values behind it. The
 * factories that take arguments format the sentence while their strings are still intact, and only
 * then move those strings into the error. Fields a case does not use keep their defaults, an empty
 * string or zero, so two errors from the same factory compare equal exactly when their arguments
 * match.
 */
#include "TarnwellCore/IPC/IPCTransportError.h"

#include <fmt/format.h>
#include <string.h>

#include "TarnwellCore/Support/SystemErrorText.h"

namespace tarnwell {

IPCTransportError::IPCTransportError(Case errorCase, std::string sentence)
    : Error(std::move(sentence)), case_(errorCase) {}

IPCTransportError IPCTransportError::socketPathTooLong(std::string path, std::int64_t byteCount,
                                                       std::int64_t limit) {
    // The limit counts the terminating NUL: with a limit of 108 the sentence names 107 usable
    // bytes, while limit() still returns 108.
    IPCTransportError error(Case::socketPathTooLong,
                            fmt::format("Socket path is too long: {} bytes, but sun_path holds {} bytes "
                                        "including the terminating NUL, so at most {} are usable: {}",
                                        byteCount, limit, limit - 1, path));
    error.path_ = std::move(path);
    error.byteCount_ = byteCount;
    error.limit_ = limit;
    return error;
}

IPCTransportError IPCTransportError::invalidSocketPath(std::string path) {
    // The path goes in by length, so bytes after an embedded NUL are kept, in path() as well.
    IPCTransportError error(Case::invalidSocketPath, "Socket path is empty or contains a NUL byte: " + path);
    error.path_ = std::move(path);
    return error;
}

IPCTransportError IPCTransportError::addressInUse(std::string path) {
    IPCTransportError error(Case::addressInUse, "Another Tarnwell instance is already listening on " + path);
    error.path_ = std::move(path);
    return error;
}

IPCTransportError IPCTransportError::notASocket(std::string path) {
    IPCTransportError error(Case::notASocket, "A file that is not a socket exists at " + path);
    error.path_ = std::move(path);
    return error;
}

// The error number comes in as an argument instead of being read from errno here, so nothing
// called while formatting can change it.
IPCTransportError IPCTransportError::system(std::string operation, std::string path, int code) {
    IPCTransportError error(Case::system, fmt::format("{} failed for {}: {} (errno {})", operation, path,
                                                      systemErrorText(code), code));
    error.operation_ = std::move(operation);
    error.path_ = std::move(path);
    error.code_ = code;
    return error;
}

IPCTransportError IPCTransportError::disconnected() {
    // With no values to carry, any two of these compare equal.
    return IPCTransportError(Case::disconnected, "The IPC connection is closed");
}

IPCTransportError IPCTransportError::foreignPeer(std::string path, std::int64_t peerUID) {
    IPCTransportError error(
        Case::foreignPeer,
        fmt::format("The socket at {} belongs to another user (uid {}), not to this user's "
                    "Tarnwell; refusing to use it",
                    path, peerUID));
    error.path_ = std::move(path);
    error.peerUID_ = peerUID;
    return error;
}

IPCTransportError IPCTransportError::foreignFolder(std::string path, std::int64_t ownerUID) {
    IPCTransportError error(
        Case::foreignFolder,
        fmt::format("The folder {} belongs to another user (uid {}), who could replace what Tarnwell keeps "
                    "there; refusing to use it",
                    path, ownerUID));
    error.path_ = std::move(path);
    // The owner's uid shares the field foreignPeer uses; errorCase() tells which of the two
    // peerUID() means.
    error.peerUID_ = ownerUID;
    return error;
}

}  // namespace tarnwell
