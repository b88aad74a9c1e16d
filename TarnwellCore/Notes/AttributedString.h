#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Notes/TextAttributes.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// Styled text: UTF-8 characters divided into runs that each carry one set of attributes. Runs are kept
// maximal (neighbours with equal attributes are merged, empty runs dropped), so two texts that look the
// same compare equal however they were built. Offsets and lengths are in UTF-8 bytes.
class AttributedString {
  public:
    struct Run {
        std::size_t offset = 0;
        std::size_t length = 0;
        TextAttributes attributes;

        friend bool operator==(const Run&, const Run&) = default;
    };

    // A maximal range of one link value, links and gaps alike.
    struct LinkRange {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::optional<URL> link;
    };

    AttributedString() = default;
    explicit AttributedString(std::string characters, TextAttributes attributes = {});

    const std::string& characters() const { return characters_; }
    std::string_view characters(std::size_t offset, std::size_t length) const;
    bool empty() const { return characters_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }
    std::vector<LinkRange> linkRanges() const;

    void append(const AttributedString& other);
    void append(std::string_view characters, const TextAttributes& attributes = {});

    // Sets (or with nullopt clears) the link over a byte range, leaving every other attribute as it is.
    void setLink(std::size_t offset, std::size_t length, const std::optional<URL>& link);
    void removePrefix(std::size_t length);
    void removeSuffix(std::size_t length);

    friend bool operator==(const AttributedString&, const AttributedString&) = default;

  private:
    void normalize();

    std::string characters_;
    std::vector<Run> runs_;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::AttributedString> {
    std::size_t operator()(const tarnwell::AttributedString& text) const noexcept;
};
