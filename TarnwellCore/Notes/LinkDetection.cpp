/*
 * Finds web addresses in styled text and marks them as links. detectLinks runs a clone of the
 * shared pattern over the text, trims each match with trimLinkCandidate, drops matches that
 * overlap a range from protectedRanges, and has linkURL build and check the URL. ICU counts in
 * UTF-16 units while the text is addressed in bytes, so positions are converted through UTF16Text.
 * Links are collected during the scan and set only after it.
 */
#include "TarnwellCore/Notes/LinkDetection.h"

#include <map>
#include <memory>

#include "TarnwellCore/Notes/InlinePresentationIntent.h"
#include "TarnwellCore/Notes/LinkTables.h"
#include "TarnwellCore/Notes/UTF16Text.h"
#include "TarnwellCore/Notes/WebAddressPrefix.h"

namespace tarnwell::NotesRenderer {

namespace {

struct RegexCloser {
    void operator()(URegularExpression* expression) const { uregex_close(expression); }
};

struct DetectedLink {
    std::size_t start;
    std::size_t length;
    URL url;
};

}  // namespace

std::vector<UTF16Range> protectedRanges(const AttributedString& text) {
    std::vector<UTF16Range> ranges;
    std::size_t start = 0;
    for (const AttributedString::Run& run : text.runs()) {
        // Runs carry byte offsets, so UTF-16 positions are rebuilt by adding up lengths. Every run
        // must advance start, including those that are not protected, or later ranges would shift.
        const std::size_t length = utf16Length(text.characters(run.offset, run.length));
        if (run.attributes.link || run.attributes.hasInlineFlag(InlinePresentationIntent::code)) {
            ranges.push_back(UTF16Range{start, length});
        }
        start += length;
    }
    return ranges;
}

std::string trimLinkCandidate(std::string_view match) {
    const std::vector<std::string_view> chars = characters(match);
    std::map<std::string, int> counts;
    for (std::string_view c : chars) {
        const std::string key(c);
        if (closingBrackets().contains(key) || openingBrackets().contains(key)) ++counts[key];
    }

    std::size_t kept = chars.size();
    while (kept > 0) {
        const std::string c(chars[kept - 1]);
        if (trailingPunctuation().contains(c)) {
            --kept;
            continue;
        }
        const auto bracket = closingBrackets().find(c);
        if (bracket == closingBrackets().end()) break;
        const int close = counts[c];
        const int open = counts[bracket->second];
        // A balanced closing bracket belongs to the address, as in a path segment written in parentheses.
        if (open >= close) break;
        --counts[c];
        --kept;
    }
    if (kept == 0) return {};
    const std::string_view last = chars[kept - 1];
    return std::string(match.substr(0, static_cast<std::size_t>(last.data() + last.size() - match.data())));
}

std::optional<URL> linkURL(std::string_view address) {
    // Without the added scheme, "localhost:3000" would read as a scheme named localhost followed
    // by a path.
    const std::string string =
        hasWebSchemePrefix(address) ? std::string(address) : "http://" + std::string(address);
    std::optional<URL> url = URL::parse(string);
    if (!url) return std::nullopt;
    if (!allowedSchemes().contains(url->scheme())) return std::nullopt;
    const std::optional<std::string> host = url->host();
    if (!host || host->empty()) return std::nullopt;
    return url;
}

void detectLinks(AttributedString& text) {
    const URegularExpression* pattern = linkPattern();
    if (!pattern) return;

    const UTF16Text s(text.characters());
    const std::vector<UTF16Range> protectedList = protectedRanges(text);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<URegularExpression, RegexCloser> expression(uregex_clone(pattern, &status));
    if (U_FAILURE(status) || !expression) return;
    // ICU keeps a pointer to these units instead of a copy, so s has to outlive the expression.
    uregex_setText(expression.get(), reinterpret_cast<const UChar*>(s.units().data()),
                   static_cast<int32_t>(s.size()), &status);
    if (U_FAILURE(status)) return;

    std::vector<DetectedLink> detected;
    std::size_t cursor = 0;
    // A matching error ends the scan, but links collected before it are still applied.
    while (uregex_findNext(expression.get(), &status) && U_SUCCESS(status)) {
        const int32_t matchStart = uregex_start(expression.get(), 0, &status);
        const int32_t matchEnd = uregex_end(expression.get(), 0, &status);
        if (U_FAILURE(status)) break;
        const auto start = static_cast<std::size_t>(matchStart);
        const auto end = static_cast<std::size_t>(matchEnd);
        if (!s.isCharacterBoundary(start) || !s.isCharacterBoundary(end)) continue;

        const std::size_t byteStart = s.utf8Offset(start);
        const std::string candidate =
            trimLinkCandidate(text.characters(byteStart, s.utf8Offset(end) - byteStart));
        if (candidate.empty()) continue;
        const std::size_t length = utf16Length(candidate);

        // Matches come in text order, so the cursor over the protected ranges only moves forward.
        while (cursor < protectedList.size() &&
               protectedList[cursor].start + protectedList[cursor].length <= start) {
            ++cursor;
        }
        // Ranges ending at or before the match are already skipped, so this one overlaps if it
        // starts before the trimmed end. With a range at 10 of length 5, a match at 12 is dropped
        // and a match at 15 is kept.
        if (cursor < protectedList.size() && protectedList[cursor].start < start + length) continue;

        std::optional<URL> url = linkURL(candidate);
        if (!url) continue;
        detected.push_back(DetectedLink{start, length, std::move(*url)});
    }

    for (const DetectedLink& link : detected) {
        const std::size_t end = link.start + link.length;
        // Trimming may have moved the end, so the boundaries are checked again.
        if (!s.isCharacterBoundary(link.start) || !s.isCharacterBoundary(end)) continue;
        const std::size_t byteStart = s.utf8Offset(link.start);
        text.setLink(byteStart, s.utf8Offset(end) - byteStart, link.url);
    }
}

}  // namespace tarnwell::NotesRenderer
