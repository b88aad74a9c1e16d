#pragma once

#include <cstdint>
#include <string>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// Failures of the socket transport and of the server's listening set-up. `what()` is the sentence the
// app and the helper show unchanged.
class IPCTransportError : public Error {
  public:
    enum class Case {
        socketPathTooLong,
        invalidSocketPath,
        addressInUse,
        notASocket,
        system,
        disconnected,
        foreignPeer,
        foreignFolder,
    };

    static IPCTransportError socketPathTooLong(std::string path, std::int64_t byteCount, std::int64_t limit);
    static IPCTransportError invalidSocketPath(std::string path);
    static IPCTransportError addressInUse(std::string path);
    static IPCTransportError notASocket(std::string path);
    static IPCTransportError system(std::string operation, std::string path, int code);
    static IPCTransportError disconnected();
    // The socket at `path` is served by a process of another user.
    static IPCTransportError foreignPeer(std::string path, std::int64_t peerUID);
    // The folder at `path`, which holds the socket or the folder that does, is owned by another user.
    static IPCTransportError foreignFolder(std::string path, std::int64_t ownerUID);

    Case errorCase() const { return case_; }
    const std::string& path() const { return path_; }
    const std::string& operation() const { return operation_; }
    int code() const { return code_; }
    std::int64_t byteCount() const { return byteCount_; }
    std::int64_t limit() const { return limit_; }
    std::int64_t peerUID() const { return peerUID_; }

    friend bool operator==(const IPCTransportError& a, const IPCTransportError& b) {
        return a.case_ == b.case_ && a.path_ == b.path_ && a.operation_ == b.operation_ &&
               a.code_ == b.code_ && a.byteCount_ == b.byteCount_ && a.limit_ == b.limit_ &&
               a.peerUID_ == b.peerUID_;
    }

  private:
    IPCTransportError(Case errorCase, std::string sentence);

    Case case_;
    std::string path_;
    std::string operation_;
    int code_ = 0;
    std::int64_t byteCount_ = 0;
    std::int64_t limit_ = 0;
    std::int64_t peerUID_ = 0;
};

}  // namespace tarnwell
