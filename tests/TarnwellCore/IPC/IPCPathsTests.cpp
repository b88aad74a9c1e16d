/*
 * Pins down how the data directory is chosen from its two optional inputs, where the socket lies
 * below it, and the exact wording of the transport errors.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"

namespace tarnwell {
namespace {

TEST(IPCPaths, DataDirectoryFollowsXDGRules) {
    EXPECT_EQ(IPCPaths::applicationSupportDirectory(std::string("/data/x"), std::string("/home/u")),
              "/data/x");
    // A trailing slash is dropped, so both spellings give the same directory.
    EXPECT_EQ(IPCPaths::applicationSupportDirectory(std::string("/data/x/"), std::string("/home/u")),
              "/data/x");
    EXPECT_EQ(IPCPaths::applicationSupportDirectory(std::nullopt, std::string("/home/u")),
              "/home/u/.local/share");
    // Empty counts as unset, and so does a relative path, which would otherwise depend on the
    // working directory.
    EXPECT_EQ(IPCPaths::applicationSupportDirectory(std::string(""), std::string("/home/u")),
              "/home/u/.local/share");
    EXPECT_EQ(IPCPaths::applicationSupportDirectory(std::string("relative"), std::string("/home/u")),
              "/home/u/.local/share");
    // With neither value there must still be some directory to use.
    EXPECT_FALSE(IPCPaths::applicationSupportDirectory(std::nullopt, std::nullopt).empty());
}

TEST(IPCPaths, SocketLiesInTheProductDirectory) {
    EXPECT_EQ(IPCPaths::socketPath("/x"), "/x/Tarnwell/tarnwell.sock");
    EXPECT_EQ(IPCPaths::socketPath("/x/"), "/x/Tarnwell/tarnwell.sock");
}

TEST(IPCTransportError, Sentences) {
    struct Case {
        IPCTransportError error;
        std::string sentence;
    };
    // A path of 108 bytes is one too long, since the terminating NUL needs one of the 108 in
    // sun_path. On Linux errno 98 is EADDRINUSE.
    std::vector<Case> cases = {
        {IPCTransportError::socketPathTooLong("/p", 108, 108),
         "Socket path is too long: 108 bytes, but sun_path holds 108 bytes including the terminating NUL, so "
         "at most 107 are usable: /p"},
        {IPCTransportError::invalidSocketPath(""), "Socket path is empty or contains a NUL byte: "},
        {IPCTransportError::addressInUse("/s"), "Another Tarnwell instance is already listening on /s"},
        {IPCTransportError::notASocket("/s"), "A file that is not a socket exists at /s"},
        {IPCTransportError::system("bind", "/s", 98),
         "bind failed for /s: Address already in use (errno 98)"},
        {IPCTransportError::disconnected(), "The IPC connection is closed"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(testCase.error.what(), testCase.sentence);
    // The error number takes part in the comparison, so the same call failing for another reason
    // is a different error.
    EXPECT_NE(IPCTransportError::system("bind", "/s", 98), IPCTransportError::system("bind", "/s", 2));
}

}  // namespace
}  // namespace tarnwell
