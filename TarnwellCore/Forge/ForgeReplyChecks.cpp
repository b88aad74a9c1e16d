/*
 * Limits what a decoded reply may carry into a record. Long texts are shortened in place, while a
 * pull request whose page or identity is wrong raises a decoding error. Activity is treated more
 * mildly: a bad comment link is dropped and the comment stays.
 */
#include "TarnwellCore/Forge/ForgeReplyChecks.h"

#include <optional>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Model/Source.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {
namespace {

// Limits count bytes, not characters. Text within the limit is left untouched.
void cap(std::string& text, std::size_t limit) {
    if (text.size() > limit) text = cappedText(std::move(text), limit);
}

void cap(std::optional<std::string>& text, std::size_t limit) {
    if (text) cap(*text, limit);
}

// Whether `url` is an https page on `host` (normalised; with its port when it has one).
bool isHTTPSPageOn(const URL& url, std::string_view host) {
    if (text::lowercased(url.scheme()) != "https") return false;
    if (url.hasInvalidPort() || url.user()) return false;
    std::string urlHost = url.host().value_or("");
    if (urlHost.empty()) return false;
    // An IPv6 address contains colons, so it needs brackets before a port can be appended: `::1`
    // with port 8443 becomes `[::1]:8443`.
    if (urlHost.find(':') != std::string::npos && !urlHost.starts_with('[')) urlHost = "[" + urlHost + "]";
    // Port 443 is the https default and is left off, so a URL that spells it out compares like one
    // that does not.
    if (auto port = url.port(); port && *port != 443) urlHost += ":" + std::to_string(*port);
    return Source::normalizedHost(urlHost) == Source::normalizedHost(host);
}

}  // namespace

std::string cappedText(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // `text[end]` is the first byte dropped, and is in range because the text is longer than the
    // limit. With "aé" (61 C3 A9) and limit 2, A9 is a continuation byte, so `end` drops to 1 and
    // "a" remains.
    std::size_t end = limit;
    // Back up over continuation bytes to the first byte of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

void checkMappedPullRequest(PullRequest& pullRequest) {
    cap(pullRequest.title, forgetext::titleLimit);
    cap(pullRequest.nodeID, forgetext::nameLimit);
    cap(pullRequest.author, forgetext::nameLimit);
    cap(pullRequest.key.repo, forgetext::nameLimit);
    cap(pullRequest.mergeBlocker, forgetext::titleLimit);

    // The forges spell a pull request's page exactly as its key does, up to the case of the repository.
    const URL& url = pullRequest.url;
    if (!isHTTPSPageOn(url, pullRequest.key.host) || url.query() || url.fragment() ||
        !text::caseInsensitiveEquals(url.path(), pullRequest.key.webURL().path())) {
        // The offending URL is quoted at no more than 200 bytes, so a huge one cannot fill the
        // message.
        throw ForgeError::decoding("the page of " + pullRequest.key.reference() + " is given as “" +
                                   cappedText(url.absoluteString(), 200) + "”, which is not its page on " +
                                   pullRequest.key.host + ".");
    }
}

void checkAnswersRequest(const PullRequest& pullRequest, const PRKey& asked) {
    if (pullRequest.key.matches(asked)) return;
    throw ForgeError::decoding("asked for " + asked.reference() + ", the reply is about " +
                               pullRequest.key.reference() + " on " + pullRequest.key.host + ".");
}

void checkMappedActivity(PRActivity& activity, std::string_view host) {
    for (auto& comment : activity.comments) {
        cap(comment.id, forgetext::nameLimit);
        cap(comment.author, forgetext::nameLimit);
        cap(comment.body, forgetext::bodyLimit);
        cap(comment.path, forgetext::nameLimit);
        // A missing link is fine, and a bad one is cleared rather than thrown, so one comment
        // cannot fail the whole activity.
        if (comment.url && !isHTTPSPageOn(*comment.url, host)) comment.url.reset();
    }
    if (activity.checks) cap(activity.checks->commit, forgetext::nameLimit);
}

}  // namespace tarnwell
