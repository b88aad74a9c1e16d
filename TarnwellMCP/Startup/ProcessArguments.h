#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command lines of this process's ancestors, read from /proc.
namespace tarnwell::mcp::ProcessArguments {

using ArgumentList = std::vector<std::string>;

// The parent's argument vector first, then the grandparent's, at most `maxDepth` of them. The walk stops at
// the first process whose arguments or parent cannot be read, and never reads process 1 or the kernel.
std::vector<ArgumentList> ancestors(int maxDepth);

// The argument vector of a process, program name first, from /proc/<pid>/cmdline; nothing when it cannot
// be read (the process is gone, or is a kernel thread).
std::optional<ArgumentList> arguments(pid_t processID);

// The contents of a cmdline file: NUL-terminated strings, decoded as UTF-8 with invalid sequences replaced.
// Nothing for empty contents. A process that rewrote its title may leave the last string unterminated.
std::optional<ArgumentList> parse(std::string_view commandLine);

// The parent process id of a process, from /proc/<pid>/stat.
std::optional<pid_t> parentProcessID(pid_t processID);

// The parent process id in the contents of a stat file. The process name in parentheses may hold any bytes,
// ")" and spaces included, so the fields are counted from the last ")".
std::optional<pid_t> parseParentProcessID(std::string_view stat);

}  // namespace tarnwell::mcp::ProcessArguments
