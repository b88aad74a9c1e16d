/*
 * Checks how the server works out whether its host has channels switched on for it, and how it
 * reads the command lines that answer depends on. ProcessArguments turns the kernel's process
 * files into argument lists, nearest ancestor first. ChannelSupport::detect takes such lists with
 * an environment and a server name, so its table runs on made-up input, while the last test reads
 * real processes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "TarnwellMCP/Protocol/ChannelSupport.h"
#include "TarnwellMCP/Startup/ProcessArguments.h"
#include "tests/support/ChildProcess.h"

namespace tarnwell::mcp {
namespace {

using Lists = std::vector<std::vector<std::string>>;
using Case = ChannelSupport::Case;

// The rows fix an order of decisions. A truthy provider setting gives unavailable whatever the
// flags say; then a channel flag followed by the server's entry, in any ancestor, gives enabled.
// Failing both, a host marker gives notEnabled, but only if at least one command line was read;
// everything else is unknown.
TEST(ChannelSupportTests, DetectionTable) {
    struct Row {
        const char* name;
        Environment environment;
        Lists ancestors;
        Case expected;
    };
    // Rows whose flag must not match use this marker, so that the miss shows as notEnabled and not
    // as unknown.
    const Environment host = {{"CLAUDECODE", "1"}};
    // Provider values are trimmed of spaces and tabs and compared without case, so "  True\t"
    // counts and "1\n" does not. "plugin:x,SERVER:Tarnwell" splits at the comma, and its second
    // piece matches whatever its case; the flag itself must be spelled exactly.
    const std::vector<Row> rows = {
        {"truthy provider wins over flags",
         {{"CLAUDE_CODE_USE_VERTEX", "  True\t"}},
         {{"host", "--channels", "server:tarnwell"}},
         Case::unavailable},
        {"bedrock 0 is not truthy",
         {{"CLAUDE_CODE_USE_BEDROCK", "0"}, {"CLAUDECODE", "1"}},
         {{"host"}},
         Case::notEnabled},
        {"line feed is not trimmed", {{"CLAUDE_CODE_USE_BEDROCK", "1\n"}}, {}, Case::unknown},
        {"foundry yes", {{"CLAUDE_CODE_USE_FOUNDRY", "YES"}}, {}, Case::unavailable},
        {"flag and entry as two arguments", {}, {{"host", "--channels", "server:tarnwell"}}, Case::enabled},
        {"flag with value, case and separators",
         {},
         {{"host", "--channels=plugin:x,SERVER:Tarnwell"}},
         Case::enabled},
        {"development flag",
         {},
         {{"host", "--dangerously-load-development-channels", "server:tarnwell"}},
         Case::enabled},
        {"every argument after the flag",
         {},
         {{"host", "--channels", "plugin:x", "--resume", "server:tarnwell"}},
         Case::enabled},
        {"space separated inside one argument",
         {},
         {{"host", "--channels", "plugin:x server:tarnwell"}},
         Case::enabled},
        {"entry before the flag does not count",
         host,
         {{"host", "server:tarnwell", "--channels", "plugin:x"}},
         Case::notEnabled},
        {"grandparent names the server",
         host,
         {{"shell", "--channels", "server:other"}, {"host", "--channels=server:tarnwell"}},
         Case::enabled},
        {"flag spelled with a capital", host, {{"host", "--Channels", "server:tarnwell"}}, Case::notEnabled},
        {"flag prefix without equals", host, {{"host", "--channelsx", "server:tarnwell"}}, Case::notEnabled},
        {"entry must match whole", host, {{"host", "--channels", "server:tarnwell2"}}, Case::notEnabled},
        {"host marker, nothing read", host, {}, Case::unknown},
        {"host marker must be exactly 1", {{"CLAUDECODE", "true"}}, {{"host"}}, Case::unknown},
        {"entry point, empty value", {{"CLAUDE_CODE_ENTRYPOINT", ""}}, {{"host"}}, Case::notEnabled},
        {"entry point, nothing read", {{"CLAUDE_CODE_ENTRYPOINT", "cli"}}, {}, Case::unknown},
        {"no marker", {}, {{"host"}}, Case::unknown},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ChannelSupport::detect(row.environment, row.ancestors, "tarnwell").value, row.expected)
            << row.name;
    }
}

TEST(ChannelSupportTests, RawValues) {
    for (auto [value, text] : std::vector<std::pair<Case, std::string>>{{Case::enabled, "enabled"},
                                                                        {Case::notEnabled, "not_enabled"},
                                                                        {Case::unavailable, "unavailable"},
                                                                        {Case::unknown, "unknown"}}) {
        EXPECT_EQ(ChannelSupport{value}.rawValue(), text);
        EXPECT_EQ(ChannelSupport::fromRawValue(text), ChannelSupport{value});
    }
    // Only the exact texts are read back: neither other capitals nor the name of the enumerator
    // will do.
    EXPECT_EQ(ChannelSupport::fromRawValue("Enabled"), std::nullopt);
    EXPECT_EQ(ChannelSupport::fromRawValue("notEnabled"), std::nullopt);
}

TEST(ProcessArgumentsTests, ParsesCommandLinesAndStatFiles) {
    using List = ProcessArguments::ArgumentList;
    // The lengths are given because the texts hold NUL bytes, which would otherwise end them
    // early. Each NUL closes an argument, so the second of the two at the end yields an empty
    // third one. Text without a NUL is one argument, a byte that is not UTF-8 becomes U+FFFD, and
    // empty input gives nothing rather than an empty list.
    EXPECT_EQ(ProcessArguments::parse(std::string("a\0b c\0\0", 7)), (List{"a", "b c", ""}));
    EXPECT_EQ(ProcessArguments::parse(std::string("retitled process", 16)), (List{"retitled process"}));
    EXPECT_EQ(ProcessArguments::parse(std::string("x\xff\0", 3)), (List{"x\xEF\xBF\xBD"}));
    EXPECT_EQ(ProcessArguments::parse(""), std::nullopt);

    // The parent is the second field after the last ')'. In the next line the name is "a) b) (c",
    // followed by state R and parent 1234.
    EXPECT_EQ(ProcessArguments::parseParentProcessID("42 (bash) S 7 42 42 0 -1"), 7);
    EXPECT_EQ(ProcessArguments::parseParentProcessID("42 (a) b) (c) R 1234 1 1"), 1234);
    EXPECT_EQ(ProcessArguments::parseParentProcessID("42 (bash) S"), std::nullopt);
    EXPECT_EQ(ProcessArguments::parseParentProcessID("garbage"), std::nullopt);
}

// The arguments after the script only become the shell's $0, $1 and $2, so they change nothing in
// its run. They are there to show that a space, an empty argument and a flag with a value come
// back unaltered.
TEST(ProcessArgumentsTests, ReadsARealChildsCommandLine) {
    std::vector<std::string> argv = {"/bin/sh",         "-c", "echo ready; read line",
                                     "name with space", "",   "--channels=x,y"};
    tarnwell::testing::ChildProcess child(argv, {}, {.error = tarnwell::testing::ChildStream::inherit});
    // The kernel fills in the new command line during the exec; once the shell speaks, it is there.
    ASSERT_EQ(child.readLine(), "ready");

    const pid_t pid = child.pid();
    EXPECT_EQ(ProcessArguments::arguments(pid), argv);
    EXPECT_EQ(ProcessArguments::parentProcessID(pid), ::getpid());

    child.closeInput();  // ends the child's read
    child.wait();
    // wait() has reaped the child, so its process entry is gone and there is nothing left to read.
    EXPECT_EQ(ProcessArguments::arguments(pid), std::nullopt);

    // The number is an upper limit, as the chain of parents may end sooner. The list starts with
    // the parent, not with this process.
    auto ancestors = ProcessArguments::ancestors(3);
    ASSERT_FALSE(ancestors.empty());
    EXPECT_LE(ancestors.size(), 3u);
    EXPECT_EQ(ancestors.front(), ProcessArguments::arguments(::getppid()));
    EXPECT_TRUE(ProcessArguments::ancestors(0).empty());
}

}  // namespace
}  // namespace tarnwell::mcp
