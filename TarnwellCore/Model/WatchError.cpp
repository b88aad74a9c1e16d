/*
 * Turns each failure case into the sentence that people and agents read. The constructor renders
 * the sentence once for the Error base and keeps the case itself in case_, so the details outlast
 * the text. description picks the branch for the case's type at compile time.
 */
#include "TarnwellCore/Model/WatchError.h"

#include <type_traits>

namespace tarnwell {
namespace {

// "a", "a or b", "a, b or c".
std::string listed(const std::vector<std::string>& items) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items, the second is preceded by ", " and the third by " or ". A single item
        // gets no separator, and an empty list gives empty text.
        if (i > 0) result += i + 1 == items.size() ? " or " : ", ";
        result += items[i];
    }
    return result;
}

}  // namespace

// Base classes are initialised before members, so description reads the case before it is moved
// into case_.
WatchError::WatchError(Case errorCase) : Error(description(errorCase)), case_(std::move(errorCase)) {}

std::string WatchError::description(const Case& errorCase) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // T is the bare case type; with the const and reference of `c` left on, none of these
            // comparisons would match.
            if constexpr (std::is_same_v<T, InvalidURL>) {
                return "“" + c.text + "” isn't a GitHub pull request or GitLab merge request URL.";
            } else if constexpr (std::is_same_v<T, NoClient>) {
                return "Tarnwell isn't set up to talk to " + std::string(displayName(c.forge)) + ".";
            } else if constexpr (std::is_same_v<T, CLINotFound>) {
                // The banner's advice, with where the app looked, since an agent cannot see the banner.
                std::string sentence = "The " + std::string(displayName(c.forge)) + " CLI (" +
                                       std::string(cliName(c.forge)) + ") wasn't found";
                // With no directories to name, the sentence goes straight from "wasn't found" to
                // the advice, with no dangling " in ".
                if (!c.searchedDirectories.empty()) sentence += " in " + listed(c.searchedDirectories);
                return sentence + ". Install it or set its path in Tarnwell's Settings.";
            } else if constexpr (std::is_same_v<T, UnknownWatch>) {
                // An empty reference gets its own sentence, since the general one would show a
                // pair of empty quotes.
                if (c.reference.empty()) return "No watch reference was given.";
                return "No watch matches “" + c.reference + "”.";
            } else if constexpr (std::is_same_v<T, NotesTooLarge>) {
                return "Notes are " + std::to_string(c.bytes) + " bytes; the limit is " +
                       std::to_string(c.limit) + " bytes.";
            } else if constexpr (std::is_same_v<T, AlreadyMerged>) {
                return c.key.reference() + " is already merged.";
            } else if constexpr (std::is_same_v<T, AlreadyClosed>) {
                return c.key.reference() + " is already closed.";
            } else if constexpr (std::is_same_v<T, InvalidCommands>) {
                // Passed on unchanged: validate and validateList already build full sentences.
                return c.message;
            } else if constexpr (std::is_same_v<T, UnknownCommand>) {
                return "Watch " + c.watchID + " has no command “" + c.command + "”.";
            } else {
                // The last branch takes whatever type is left, so the assertion makes a case added
                // without its own branch a compile error instead of letting it borrow this
                // sentence.
                static_assert(std::is_same_v<T, NotAdded>);
                return c.key.reference() +
                       " wasn't opened by you and isn't added to Tarnwell. Add it first with add_pr, or with "
                       "the "
                       "+ button in Tarnwell, then watch it.";
            }
        },
        errorCase);
}

}  // namespace tarnwell
