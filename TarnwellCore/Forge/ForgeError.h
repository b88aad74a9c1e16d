#pragma once

#include <string>
#include <variant>

#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// Every way a forge operation can fail, apart from the command runner's own errors (cancellation, a tool
// that cannot be started, a time-out), which pass through the clients unchanged. `what()` is the sentence
// that every reader shows as it is; nobody branches on the case.
class ForgeError : public Error {
  public:
    struct CLINotFound {
        Forge forge = Forge::github;
        friend bool operator==(const CLINotFound&, const CLINotFound&) = default;
    };
    struct NotAuthenticated {
        Forge forge = Forge::github;
        std::string host;
        friend bool operator==(const NotAuthenticated&, const NotAuthenticated&) = default;
    };
    struct CommandFailed {
        std::string message;
        friend bool operator==(const CommandFailed&, const CommandFailed&) = default;
    };
    struct Decoding {
        std::string message;
        friend bool operator==(const Decoding&, const Decoding&) = default;
    };
    struct NotOwnedByViewer {
        PRKey key;
        friend bool operator==(const NotOwnedByViewer&, const NotOwnedByViewer&) = default;
    };
    struct NotFound {
        PRKey key;
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };
    struct AutoMergeNotAllowed {
        PRKey key;
        friend bool operator==(const AutoMergeNotAllowed&, const AutoMergeNotAllowed&) = default;
    };
    struct InvalidOwner {
        Forge forge = Forge::github;
        std::string owner;
        friend bool operator==(const InvalidOwner&, const InvalidOwner&) = default;
    };
    struct NotOpen {
        PRKey key;
        friend bool operator==(const NotOpen&, const NotOpen&) = default;
    };

    using Case = std::variant<CLINotFound, NotAuthenticated, CommandFailed, Decoding, NotOwnedByViewer,
                              NotFound, AutoMergeNotAllowed, InvalidOwner, NotOpen>;

    explicit ForgeError(Case errorCase);

    static ForgeError cliNotFound(Forge forge) { return ForgeError(CLINotFound{forge}); }
    static ForgeError notAuthenticated(Forge forge, std::string host) {
        return ForgeError(NotAuthenticated{forge, std::move(host)});
    }
    static ForgeError commandFailed(std::string message) {
        return ForgeError(CommandFailed{std::move(message)});
    }
    static ForgeError decoding(std::string message) { return ForgeError(Decoding{std::move(message)}); }
    static ForgeError notOwnedByViewer(PRKey key) { return ForgeError(NotOwnedByViewer{std::move(key)}); }
    static ForgeError notFound(PRKey key) { return ForgeError(NotFound{std::move(key)}); }
    static ForgeError autoMergeNotAllowed(PRKey key) {
        return ForgeError(AutoMergeNotAllowed{std::move(key)});
    }
    static ForgeError invalidOwner(Forge forge, std::string owner) {
        return ForgeError(InvalidOwner{forge, std::move(owner)});
    }
    static ForgeError notOpen(PRKey key) { return ForgeError(NotOpen{std::move(key)}); }

    const Case& errorCase() const noexcept { return case_; }

    // The sentence shown for a case.
    static std::string description(const Case& errorCase);

    // Same case and equal payloads; keys compare exactly (repository case included).
    friend bool operator==(const ForgeError& a, const ForgeError& b) { return a.case_ == b.case_; }

  private:
    Case case_;
};

}  // namespace tarnwell
