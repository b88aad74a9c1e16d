/*
 * Builds the sentence a reader sees for each kind of forge failure. The constructor passes the
 * case to `description` for the base class's message and then stores the case, so text and payload
 * come from the same value. `description` dispatches on the variant with one lambda per
 * alternative.
 */
#include "TarnwellCore/Forge/ForgeError.h"

#include <type_traits>

namespace tarnwell {

namespace {

// Merges several lambdas into one visitor by inheriting the call operator of each. `std::visit`
// then picks by payload type, and an alternative without a matching lambda fails to compile.
template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Lets `Overloaded{...}` deduce its base types from the lambdas, which have no names to write out.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

std::string name(Forge forge) {
    return std::string(displayName(forge));
}

std::string tool(Forge forge) {
    return std::string(cliName(forge));
}

}  // namespace

// The message is made first, as bases are initialised before members; the move then empties only
// the parameter.
ForgeError::ForgeError(Case errorCase) : Error(description(errorCase)), case_(std::move(errorCase)) {}

std::string ForgeError::description(const Case& errorCase) {
    return std::visit(
        Overloaded{
            [](const CLINotFound& e) {
                return "The " + name(e.forge) + " CLI (" + tool(e.forge) +
                       ") wasn't found. Install it or set its path in Settings.";
            },
            [](const NotAuthenticated& e) {
                return "You're not signed in to " + name(e.forge) + " on " + e.host + ". Run `" +
                       tool(e.forge) + " auth login --hostname " + e.host + "`.";
            },
            [](const CommandFailed& e) { return "The command failed: " + e.message; },
            [](const Decoding& e) { return "Couldn't read the response from the CLI: " + e.message; },
            [](const NotOwnedByViewer& e) {
                return e.key.reference() +
                       " wasn't opened by you, so Tarnwell won't merge it or change its auto-merge.";
            },
            [](const NotFound& e) {
                return e.key.reference() +
                       " wasn't found. It may have been deleted, or you may not have access.";
            },
            [](const AutoMergeNotAllowed& e) {
                return "Auto-merge isn't enabled for the repository of " + e.key.reference() + ".";
            },
            [](const InvalidOwner& e) {
                return "\u201C" + e.owner + "\u201D isn't a valid " + name(e.forge) + " owner name.";
            },
            [](const NotOpen& e) { return e.key.reference() + " has already merged or closed."; },
        },
        errorCase);
}

}  // namespace tarnwell
