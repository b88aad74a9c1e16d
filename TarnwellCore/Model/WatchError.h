#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// The error of the watch engine and of the watch and command methods of the agent IPC. `what()` is the
// sentence that agents receive and the app shows unchanged.
class WatchError : public Error {
  public:
    // A text that should name a pull or merge request is not such a URL.
    struct InvalidURL {
        std::string text;
        friend bool operator==(const InvalidURL&, const InvalidURL&) = default;
    };
    // No forge client exists for the pull request's forge, for another reason than a missing tool.
    struct NoClient {
        Forge forge;
        friend bool operator==(const NoClient&, const NoClient&) = default;
    };
    // No forge client exists because the forge's tool is in none of the directories searched for it.
    struct CLINotFound {
        Forge forge;
        std::vector<std::string> searchedDirectories;
        friend bool operator==(const CLINotFound&, const CLINotFound&) = default;
    };
    // No watch matches an id or pull-request URL.
    struct UnknownWatch {
        std::string reference;
        friend bool operator==(const UnknownWatch&, const UnknownWatch&) = default;
    };
    struct NotesTooLarge {
        std::int64_t bytes = 0;
        std::int64_t limit = 0;
        friend bool operator==(const NotesTooLarge&, const NotesTooLarge&) = default;
    };
    struct AlreadyMerged {
        PRKey key;
        friend bool operator==(const AlreadyMerged&, const AlreadyMerged&) = default;
    };
    struct AlreadyClosed {
        PRKey key;
        friend bool operator==(const AlreadyClosed&, const AlreadyClosed&) = default;
    };
    // A list of registered commands breaks a rule; carries the complete message.
    struct InvalidCommands {
        std::string message;
        friend bool operator==(const InvalidCommands&, const InvalidCommands&) = default;
    };
    struct UnknownCommand {
        std::string watchID;
        std::string command;
        friend bool operator==(const UnknownCommand&, const UnknownCommand&) = default;
    };
    // A pull request that is neither the user's own nor added is to be watched.
    struct NotAdded {
        PRKey key;
        friend bool operator==(const NotAdded&, const NotAdded&) = default;
    };

    using Case = std::variant<InvalidURL, NoClient, UnknownWatch, NotesTooLarge, AlreadyMerged, AlreadyClosed,
                              InvalidCommands, UnknownCommand, NotAdded, CLINotFound>;

    explicit WatchError(Case errorCase);

    static WatchError invalidURL(std::string text) { return WatchError(InvalidURL{std::move(text)}); }
    static WatchError noClient(Forge forge) { return WatchError(NoClient{forge}); }
    static WatchError cliNotFound(Forge forge, std::vector<std::string> searchedDirectories) {
        return WatchError(CLINotFound{forge, std::move(searchedDirectories)});
    }
    static WatchError unknownWatch(std::string reference) {
        return WatchError(UnknownWatch{std::move(reference)});
    }
    static WatchError notesTooLarge(std::int64_t bytes, std::int64_t limit) {
        return WatchError(NotesTooLarge{bytes, limit});
    }
    static WatchError alreadyMerged(PRKey key) { return WatchError(AlreadyMerged{std::move(key)}); }
    static WatchError alreadyClosed(PRKey key) { return WatchError(AlreadyClosed{std::move(key)}); }
    static WatchError invalidCommands(std::string message) {
        return WatchError(InvalidCommands{std::move(message)});
    }
    static WatchError unknownCommand(std::string watchID, std::string command) {
        return WatchError(UnknownCommand{std::move(watchID), std::move(command)});
    }
    static WatchError notAdded(PRKey key) { return WatchError(NotAdded{std::move(key)}); }

    const Case& errorCase() const noexcept { return case_; }

    // The fixed English sentence of a case.
    static std::string description(const Case& errorCase);

    friend bool operator==(const WatchError& a, const WatchError& b) { return a.case_ == b.case_; }

  private:
    Case case_;
};

}  // namespace tarnwell
