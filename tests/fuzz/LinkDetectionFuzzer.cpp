// Bare-link detection over styled text, some of whose words already are inline code or a link: the
// characters never change, existing links stay as they were and code gets no link, and every new link
// covers an address that lies inside the text: it starts with a web or local address prefix, not right
// after a letter, digit or address character, doesn't end in trailing punctuation or in a closing bracket
// without as many of its opening bracket in the link, and its URL is http or https with a host, made of
// exactly that text. Detecting again changes nothing, and neither does the renderer's pair of passes
// (sanitise, then detect) run over the result.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Notes/InlinePresentationIntent.h"
#include "TarnwellCore/Notes/LinkDetection.h"
#include "TarnwellCore/Notes/LinkSanitizing.h"
#include "TarnwellCore/Support/Text.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/fuzz/support/StyledTextChecks.h"

using namespace tarnwell;

namespace {

const URL& existingLink() {
    static const URL url = *URL::parse("https://example.com/existing");
    return url;
}

// The input's words, some made inline code and some a link to existingLink(); spaces stay plain.
AttributedString styledInput(std::string_view input) {
    fuzz::Choices choices(input);
    AttributedString styled;
    std::size_t start = 0;
    while (start < input.size()) {
        const bool space = input[start] == ' ';
        std::size_t end = start;
        while (end < input.size() && (input[end] == ' ') == space) ++end;
        TextAttributes attributes;
        if (!space) {
            const std::size_t pick = choices.below(8);
            if (pick == 0) attributes.inlinePresentationIntent = InlinePresentationIntent::code;
            if (pick == 1) attributes.link = existingLink();
        }
        styled.append(input.substr(start, end - start), attributes);
        start = end;
    }
    return styled;
}

bool startsWithAddressPrefix(const std::string& lowered) {
    for (std::string_view prefix : {"http://", "https://", "www.", "localhost:", "127.0.0.1:", "0.0.0.0:"}) {
        if (lowered.starts_with(prefix)) return true;
    }
    return false;
}

void checkNewLink(const AttributedString& before, const AttributedString::LinkRange& range,
                  std::string_view input) {
    const std::string linked(before.characters(range.offset, range.length));
    const std::string what = "link " + fuzz::quoted(range.link->absoluteString()) + " over " +
                             fuzz::quoted(linked) + " in " + fuzz::quoted(input);
    for (const auto& run : before.runs()) {
        if (run.offset < range.offset + range.length && range.offset < run.offset + run.length) {
            FUZZ_CHECK(!run.attributes.link && !run.attributes.hasInlineFlag(InlinePresentationIntent::code),
                       "a new link overlaps code or an existing link: " + what);
        }
    }
    const std::string scheme = range.link->scheme();
    FUZZ_CHECK(scheme == "http" || scheme == "https", "detected a link that isn't http or https: " + what);
    FUZZ_CHECK(range.link->host() && !range.link->host()->empty(), "detected a link without a host: " + what);
    const std::string lowered = text::lowercased(linked);
    // Trailing punctuation is trimmed even from the prefix: "www." with a host of dots links "www".
    FUZZ_CHECK(startsWithAddressPrefix(lowered) || lowered == "www", "linked text isn't an address: " + what);
    const bool hasScheme = lowered.starts_with("http://") || lowered.starts_with("https://");
    FUZZ_CHECK(range.link->absoluteString() == (hasScheme ? linked : "http://" + linked),
               "the URL isn't made of the linked text: " + what);
    FUZZ_CHECK(std::string_view(".,:;!?'\"*_~").find(linked.back()) == std::string_view::npos,
               "a link ends in trailing punctuation: " + what);
    // A closing bracket may end a link only when the link holds at least as many of its opening bracket,
    // as in a path segment written in parentheses; an unbalanced one belongs to the text around the link.
    const std::string_view closers = ")]}";
    const std::string_view openers = "([{";
    if (const std::size_t kind = closers.find(linked.back()); kind != std::string_view::npos) {
        const auto opened = std::count(linked.begin(), linked.end(), openers[kind]);
        const auto closed = std::count(linked.begin(), linked.end(), closers[kind]);
        FUZZ_CHECK(opened >= closed, "a link ends in an unbalanced closing bracket: " + what);
    }
    if (range.offset > 0) {
        const char previous = before.characters()[range.offset - 1];
        FUZZ_CHECK(!text::isASCIILetter(static_cast<unsigned char>(previous)) &&
                       !text::isASCIIDigit(static_cast<unsigned char>(previous)) &&
                       std::string_view("_/~.@+-").find(previous) == std::string_view::npos,
                   "a link starts right after " + fuzz::quoted(std::string(1, previous)) + ": " + what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input =
        text::decodeUTF8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const AttributedString before = styledInput(input);
    AttributedString detected = before;
    NotesRenderer::detectLinks(detected);
    fuzz::checkStyledText(detected, input);
    FUZZ_CHECK(detected.characters() == before.characters(),
               "detection changed the characters of " + fuzz::quoted(input));

    for (const auto& run : before.runs()) {
        for (const auto& range : detected.linkRanges()) {
            if (range.offset < run.offset + run.length && run.offset < range.offset + range.length &&
                run.attributes.link) {
                FUZZ_CHECK(range.link && range.link->absoluteString() == existingLink().absoluteString(),
                           "an existing link changed in " + fuzz::quoted(input));
            }
        }
    }
    for (const auto& range : detected.linkRanges()) {
        if (!range.link || range.link->absoluteString() == existingLink().absoluteString()) continue;
        checkNewLink(before, range, input);
    }

    AttributedString again = detected;
    NotesRenderer::detectLinks(again);
    FUZZ_CHECK(again == detected, "detecting twice changed the links of " + fuzz::quoted(input));
    NotesRenderer::sanitizeLinks(again);
    NotesRenderer::detectLinks(again);
    FUZZ_CHECK(again == detected,
               "sanitising and detecting again changed the links of " + fuzz::quoted(input));
    return 0;
}
