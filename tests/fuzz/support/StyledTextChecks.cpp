/*
 * Walks the runs of a styled text once, carrying the offset where the next run has to start and a
 * pointer to the run before. The checks build on each other: the bounds of a run are tested before
 * its bytes are looked at.
 */
#include "tests/fuzz/support/StyledTextChecks.h"

#include <string>

#include "TarnwellCore/Support/Text.h"
#include "tests/fuzz/support/FuzzCheck.h"

namespace tarnwell::fuzz {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. In "é", C3 A9, the second byte masked with C0
// gives 80.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void checkStyledText(const AttributedString& text, std::string_view origin) {
    const std::string& characters = text.characters();
    const std::string where = " in " + quoted(characters) + " from " + quoted(origin);
    FUZZ_CHECK(text::isValidUTF8(characters), "styled text is not UTF-8" + where);
    std::size_t expectedOffset = 0;
    const AttributedString::Run* previous = nullptr;
    for (const auto& run : text.runs()) {
        FUZZ_CHECK(run.length > 0, "empty run" + where);
        FUZZ_CHECK(run.offset == expectedOffset, "runs leave a gap or overlap" + where);
        FUZZ_CHECK(run.offset + run.length <= characters.size(), "a run ends past the text" + where);
        FUZZ_CHECK(!isContinuationByte(characters[run.offset]), "a run starts inside a character" + where);
        // A run may stop at the end of the text, where no byte follows. Otherwise the next byte
        // has to begin a character: a run ending between C3 and A9 fails.
        FUZZ_CHECK(run.offset + run.length == characters.size() || !isContinuationByte(characters[run.offset + run.length]),
                   "a run ends inside a character" + where);
        // Neighbours with equal attributes should have been one run.
        FUZZ_CHECK(previous == nullptr || !(previous->attributes == run.attributes), "runs not maximal" + where);
        if (run.attributes.link) {
            const std::string scheme = run.attributes.link->scheme();
            FUZZ_CHECK(scheme == "http" || scheme == "https" || scheme == "file",
                       "link " + quoted(run.attributes.link->absoluteString()) + " kept" + where);
        }
        expectedOffset = run.offset + run.length;
        previous = &run;
    }
    // Catches a text whose last runs are missing. An empty text without runs passes, as 0 equals
    // 0.
    FUZZ_CHECK(expectedOffset == characters.size(), "runs don't cover the text" + where);
}

}  // namespace tarnwell::fuzz
