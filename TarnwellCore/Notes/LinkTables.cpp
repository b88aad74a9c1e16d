#include "TarnwellCore/Notes/LinkTables.h"

#include <string_view>

namespace tarnwell::NotesRenderer {

const std::set<std::string>& allowedSchemes() {
    static const std::set<std::string> schemes{"http", "https", "file"};
    return schemes;
}

const std::set<std::string>& trailingPunctuation() {
    static const std::set<std::string> characters{".", ",", ":", ";", "!", "?", "'", "\"", "*", "_", "~"};
    return characters;
}

const std::map<std::string, std::string>& closingBrackets() {
    static const std::map<std::string, std::string> brackets{{")", "("}, {"]", "["}, {"}", "{"}};
    return brackets;
}

const std::set<std::string>& openingBrackets() {
    static const std::set<std::string> brackets = [] {
        std::set<std::string> values;
        for (const auto& [closing, opening] : closingBrackets()) values.insert(opening);
        return values;
    }();
    return brackets;
}

namespace {

// A match never begins inside a word, a path, a mail address or a longer host name.
constexpr std::u16string_view patternPrefix = uR"((?<![A-Za-z0-9_/~.@+\-])(?:)";
// http(s):// or www., host characters, then an optional path, query or fragment. The tail takes printable
// ASCII except angle brackets and quotes, plus letters, marks and numbers of any script; it needs ICU's
// class intersection (&&).
constexpr std::u16string_view webAlternative =
    uR"((?:https?://|www\.)[A-Za-z0-9\-.:\[\]@%]+(?:[/?#][[\x21-\x7E&&[^<>"'`]]\p{L}\p{M}\p{N}]*)?)";
// A local development server: host, a port of one to five digits that does not run on into a word,
// then the same optional tail.
constexpr std::u16string_view localAlternative =
    uR"((?:localhost|127\.0\.0\.1|0\.0\.0\.0):\d{1,5}(?![A-Za-z0-9_\-])(?:[/?#][[\x21-\x7E&&[^<>"'`]]\p{L}\p{M}\p{N}]*)?)";

struct CompiledPattern {
    URegularExpression* expression = nullptr;

    CompiledPattern() {
        std::u16string source;
        source += patternPrefix;
        source += webAlternative;
        source += u'|';
        source += localAlternative;
        source += u')';
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        expression =
            uregex_open(reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                        UREGEX_CASE_INSENSITIVE, &parseError, &status);
        if (U_FAILURE(status)) {
            if (expression) uregex_close(expression);
            expression = nullptr;
        }
    }
    ~CompiledPattern() {
        if (expression) uregex_close(expression);
    }
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
};

}  // namespace

const URegularExpression* linkPattern() {
    static const CompiledPattern pattern;
    return pattern.expression;
}

}  // namespace tarnwell::NotesRenderer
