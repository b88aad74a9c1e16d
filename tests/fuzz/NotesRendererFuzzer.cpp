// Markdown notes from agents and release feeds: rendering never fails, every styled text it returns is
// sound (runs cover the text on character boundaries) with links only of the schemes http, https and file,
// and the blocks keep their shapes: heading levels 1 to 6, list markers from the fixed set or an ordinal,
// no empty code language. The plain-paragraph fallback gives paragraphs that are runs of non-blank lines
// of the input, as written. The input is rendered twice: as it is, invalid UTF-8 included (a note read
// from a file or a feed by some other road than a JSON string), and decoded with U+FFFD for invalid
// sequences as notes arrive in JSON strings; both must keep these rules.

#include <string>
#include <string_view>

#include "TarnwellCore/Notes/NotesRenderer.h"
#include "TarnwellCore/Support/Text.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/fuzz/support/StyledTextChecks.h"

using namespace tarnwell;

namespace {

bool isListMarker(const std::string& marker) {
    if (marker.empty() || marker == "•" || marker == "☐" || marker == "☑") return true;
    if (marker.size() < 2 || marker.back() != '.') return false;
    for (std::size_t i = 0; i + 1 < marker.size(); ++i) {
        if (marker[i] < '0' || marker[i] > '9') return false;
    }
    return true;
}

void checkBlock(const NotesBlock& block, std::string_view input) {
    if (auto heading = std::get_if<NotesBlock::Heading>(&block.value)) {
        FUZZ_CHECK(heading->level >= 1 && heading->level <= 6, "heading level " + std::to_string(heading->level));
        fuzz::checkStyledText(heading->text, input);
    } else if (auto paragraph = std::get_if<NotesBlock::Paragraph>(&block.value)) {
        fuzz::checkStyledText(paragraph->text, input);
    } else if (auto item = std::get_if<NotesBlock::ListItem>(&block.value)) {
        FUZZ_CHECK(item->depth >= 0, "negative list depth for " + fuzz::quoted(input));
        FUZZ_CHECK(isListMarker(item->marker), "list marker " + fuzz::quoted(item->marker) + " for " + fuzz::quoted(input));
        fuzz::checkStyledText(item->text, input);
    } else if (auto code = std::get_if<NotesBlock::CodeBlock>(&block.value)) {
        FUZZ_CHECK(!code->language || !code->language->empty(), "empty code language for " + fuzz::quoted(input));
        FUZZ_CHECK(code->code.empty() || code->code.back() != '\n', "code ends in a line feed for " + fuzz::quoted(input));
    } else if (auto quote = std::get_if<NotesBlock::Quote>(&block.value)) {
        fuzz::checkStyledText(quote->text, input);
    }
}

bool isBlank(std::string_view line) {
    return text::trimmed(line).empty();
}

void checkPlainParagraphs(std::string_view input) {
    for (const auto& block : NotesRenderer::plainParagraphs(input)) {
        const auto* paragraph = std::get_if<NotesBlock::Paragraph>(&block.value);
        FUZZ_CHECK(paragraph != nullptr, "the fallback made a block that isn't a paragraph");
        fuzz::checkStyledText(paragraph->text, input);
        const std::string& characters = paragraph->text.characters();
        FUZZ_CHECK(!characters.empty() && input.find(characters) != std::string_view::npos,
                   "fallback paragraph " + fuzz::quoted(characters) + " is not lines of " + fuzz::quoted(input));
        // A line feed after a carriage return is half of one CR LF character and ends no line.
        std::size_t start = 0;
        for (std::size_t i = 0; i <= characters.size(); ++i) {
            const bool lineEnd = i == characters.size() || (characters[i] == '\n' && (i == 0 || characters[i - 1] != '\r'));
            if (!lineEnd) continue;
            FUZZ_CHECK(!isBlank(std::string_view(characters).substr(start, i - start)),
                       "blank line inside fallback paragraph " + fuzz::quoted(characters));
            start = i + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    for (const auto& block : NotesRenderer::render(raw)) checkBlock(block, raw);
    const std::string input = text::decodeUTF8Lossy(raw);
    if (input != raw) {
        for (const auto& block : NotesRenderer::render(input)) checkBlock(block, input);
    }
    checkPlainParagraphs(input);
    return 0;
}
