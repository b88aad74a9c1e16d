/*
 * Turns Markdown notes into display blocks. render decodes the bytes, parses them into runs and
 * feeds those to a BlockBuilder; if the parser cannot run, plainParagraphs splits the text at
 * blank lines instead and handles links itself. taskMarker is a separate step that takes a task
 * box off the front of a styled text.
 */
#include "TarnwellCore/Notes/NotesRenderer.h"

#include "TarnwellCore/Notes/BlockBuilder.h"
#include "TarnwellCore/Notes/LinkDetection.h"
#include "TarnwellCore/Notes/LinkSanitizing.h"
#include "TarnwellCore/Notes/MarkdownRuns.h"
#include "TarnwellCore/Notes/UTF16Text.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell::NotesRenderer {

namespace {

bool isAllWhiteSpace(std::string_view text) {
    return text::trimmed(text).empty();
}

bool isWhiteSpaceCharacter(std::string_view character) {
    const std::u32string codePoints = text::codePoints(character);
    return !codePoints.empty() && text::isWhitespaceOrNewline(codePoints.front());
}

// Lines split at line feeds; a carriage return and line feed together are one character and no break.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\n\nb" gives "a", "" and "b", while "a\r\nb" stays one line.
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        result.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    result.push_back(text.substr(start));
    return result;
}

}  // namespace

std::vector<NotesBlock> render(std::string_view markdown) {
    // Notes come from agents and feeds; bytes that are not UTF-8 show as replacement characters.
    const std::string text = text::decodeUTF8Lossy(markdown);
    if (isAllWhiteSpace(text)) return {};

    const std::optional<std::vector<MarkdownRun>> runs = parseMarkdownRuns(text);
    if (!runs) return plainParagraphs(text);

    BlockBuilder builder;
    for (const MarkdownRun& run : *runs) builder.append(run);
    builder.flush();
    return builder.takeBlocks();
}

std::vector<NotesBlock> plainParagraphs(std::string_view input) {
    // The lines below are views into this string, so it has to live until the groups are joined.
    const std::string text = text::decodeUTF8Lossy(input);
    // Starting with one empty group keeps back() valid for the first line.
    std::vector<std::vector<std::string_view>> groups(1);
    for (std::string_view line : lines(text)) {
        if (isAllWhiteSpace(line)) {
            // A run of blank lines opens just one new group. Blank lines at the end leave an empty
            // group, which is skipped below.
            if (!groups.back().empty()) groups.emplace_back();
        } else {
            groups.back().push_back(line);
        }
    }

    std::vector<NotesBlock> blocks;
    for (const auto& group : groups) {
        if (group.empty()) continue;
        std::string joined;
        for (std::string_view line : group) {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        AttributedString paragraph(std::move(joined));
        // Sanitising comes first, because detection leaves text that already has a link alone.
        sanitizeLinks(paragraph);
        detectLinks(paragraph);
        blocks.push_back(NotesBlock{NotesBlock::Paragraph{std::move(paragraph)}});
    }
    return blocks;
}

std::optional<std::string> taskMarker(AttributedString& text) {
    const std::vector<std::string_view> chars = characters(text.characters());
    // The shortest match is a box, a space and one character, as in "[x] a". A box with nothing
    // after it stays text.
    if (chars.size() < 5) return std::nullopt;
    // A second space after the box, as in "[x]  a", also leaves the text unchanged.
    if (chars[0] != "[" || chars[2] != "]" || chars[3] != " " || isWhiteSpaceCharacter(chars[4])) {
        return std::nullopt;
    }
    std::string marker;
    if (chars[1] == " ") {
        marker = "\u2610";
    } else if (chars[1] == "x" || chars[1] == "X") {
        marker = "\u2611";
    } else {
        return std::nullopt;
    }
    text.removePrefix(4);  // the four characters checked above are one byte each
    return marker;
}

}  // namespace tarnwell::NotesRenderer
