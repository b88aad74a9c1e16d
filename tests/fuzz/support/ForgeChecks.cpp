/*
 * Plays scripted tool replies to a forge client and checks the records the client builds from
 * them. The ScriptedRunner constructor cuts the script into a queue up front; run() empties that
 * queue from the front, while outputs() copies a second list that run() leaves alone, so it still
 * holds the whole script after an operation. The check functions test single fields first and then
 * hand the record to checkFileForm, which writes it, reads it back, compares and writes again. A
 * broken rule ends the process through FUZZ_CHECK.
 */
#include "tests/fuzz/support/ForgeChecks.h"

#include <cmath>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/Source.h"
#include "tests/fuzz/support/FuzzCheck.h"

namespace tarnwell::fuzz {

ScriptedRunner::ScriptedRunner(std::string_view script) {
    for (;;) {
        // The part is handled before the test for the last separator, so an empty script still
        // gives one reply with empty output, and "a\x1e" gives two, the second one empty.
        const std::size_t end = script.find('\x1e');
        std::string_view part = script.substr(0, end);
        CommandResult result;
        if (part.starts_with('!')) {
            part.remove_prefix(1);
            const std::size_t split = part.find('\x1f');
            result.exitCode = 1;
            result.stderr = std::string(part.substr(0, split));
            // "!no\x1fyes" gives the error output "no" and the output "yes". Without a 0x1F, split
            // is npos and the line above has already taken the whole part as error output.
            if (split != std::string_view::npos) result.stdout = std::string(part.substr(split + 1));
        } else {
            result.stdout = std::string(part);
        }
        // Has to copy before the next line moves the result away. Failed runs are listed too, with
        // an empty string if they printed nothing.
        outputs_.push_back(result.stdout);
        replies_.push_back(std::move(result));
        if (end == std::string_view::npos) break;
        script.remove_prefix(end + 1);
    }
}

CommandResult ScriptedRunner::run(const std::filesystem::path&, const std::vector<std::string>&,
                                  const std::optional<std::string>&, std::stop_token) {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return CommandResult{1, {}, {}, std::nullopt};
    CommandResult result = std::move(replies_.front());
    replies_.pop_front();
    return result;
}

std::vector<std::string> ScriptedRunner::outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

namespace {

// The file form of a record reads back equal and writes the same text again.
template <class T>
void checkFileForm(const T& record, std::string_view kind, std::string_view what) {
    std::string written;
    try {
        written = writeJSON(toJSON(record, DateStyle::secondsSince2001), JSONStyle::file);
    } catch (const EncodingError& error) {
        FUZZ_CHECK(false, std::string(kind) + " can't be written: " + error.what() + ", " + std::string(what));
    }
    T reread;
    try {
        reread = fromJSON<T>(parseJSON(written), DateStyle::secondsSince2001);
    } catch (const DecodingError& error) {
        // failure() doesn't return, so past this handler reread holds a decoded record.
        FUZZ_CHECK(false, std::string(kind) + " doesn't read back: " + error.what() + " from " + fuzz::quoted(written) +
                              ", " + std::string(what));
    }
    FUZZ_CHECK(reread == record, std::string(kind) + " changed through " + fuzz::quoted(written) + ", " + std::string(what));
    const std::string again = writeJSON(toJSON(reread, DateStyle::secondsSince2001), JSONStyle::file);
    // Comparing the text as well finds a difference that the equality of the records doesn't look
    // at.
    FUZZ_CHECK(again == written, std::string(kind) + " written twice differs: " + fuzz::quoted(written) + " then " +
                                     fuzz::quoted(again));
}

bool finite(Date date) {
    return std::isfinite(date.secondsSinceReferenceDate);
}

}  // namespace

void checkPullRequest(const PullRequest& pr, Forge forge, std::string_view host, std::string_view what) {
    const std::string context = "pull request " + fuzz::quoted(pr.key.repo) + " " + std::to_string(pr.key.number) +
                                ", " + std::string(what);
    FUZZ_CHECK(pr.key.forge == forge, "wrong forge, " + context);
    FUZZ_CHECK(pr.key.host == Source::normalizedHost(host),
               "host " + fuzz::quoted(pr.key.host) + " isn't the one asked, " + context);
    // Comes before the file form because JSON has no notation for NaN or infinity. A missing
    // closedAt is fine.
    FUZZ_CHECK(finite(pr.createdAt) && finite(pr.updatedAt) && (!pr.closedAt || finite(*pr.closedAt)),
               "a date isn't finite, " + context);
    FUZZ_CHECK(pr.approvals >= 0 && pr.unresolvedThreads >= 0, "a negative count, " + context);
    checkFileForm(pr, "the pull request", what);
}

void checkActivity(const PRActivity& activity, std::string_view what) {
    for (const auto& comment : activity.comments) {
        FUZZ_CHECK(finite(comment.createdAt), "a comment date isn't finite, " + std::string(what));
    }
    checkFileForm(activity, "the activity", what);
}

}  // namespace tarnwell::fuzz
