#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// The state of one registered command of one watch, as the command supervisor reports it.
struct CommandState {
    // The supervisor holds nothing for the command: never started in this app run, or forgotten.
    struct NotRunning {
        friend bool operator==(const NotRunning&, const NotRunning&) = default;
    };
    // Launched and its exit not recorded yet (a stop may be under way).
    struct Running {
        // The login shell's process id, which is also the id of the command's process group.
        std::int32_t pid = 0;
        Date startedAt;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Exited {
        // The exit code, or the signal number when `signaled`.
        std::int32_t status = 0;
        bool signaled = false;
        // A stop was under way when the exit was recorded.
        bool stopped = false;
        Date endedAt;
        friend bool operator==(const Exited&, const Exited&) = default;
    };
    // The run could not start, or its end could not be observed.
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Value = std::variant<NotRunning, Running, Exited, Failed>;

    Value value;

    CommandState() = default;
    template <typename Case>
    requires std::is_constructible_v<Value, Case&&> CommandState(Case&& c) : value(std::forward<Case>(c)) {}

    bool isRunning() const { return std::holds_alternative<Running>(value); }

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const CommandState&, const CommandState&) = default;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::CommandState> {
    std::size_t operator()(const tarnwell::CommandState& state) const noexcept;
};
