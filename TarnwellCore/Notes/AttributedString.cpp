/*
 * Holds a text as one byte string plus an ordered list of runs that cover it without gaps. Each
 * edit adjusts the characters and the runs, may leave empty or equal neighbouring runs behind, and
 * ends in normalize(), which restores the maximal form. Equality, the hash and the link ranges
 * rely on that form, so a new edit has to end the same way.
 */
#include "TarnwellCore/Notes/AttributedString.h"

#include <algorithm>
#include <functional>

namespace tarnwell {

AttributedString::AttributedString(std::string characters, TextAttributes attributes)
    : characters_(std::move(characters)) {
    // For an empty text this run has length zero and is dropped again, which leaves the same state
    // as the default constructor.
    runs_.push_back(Run{0, characters_.size(), std::move(attributes)});
    normalize();
}

std::string_view AttributedString::characters(std::size_t offset, std::size_t length) const {
    // An offset past the end throws std::out_of_range, while a length that reaches too far is cut
    // short.
    return std::string_view(characters_).substr(offset, length);
}

std::vector<AttributedString::LinkRange> AttributedString::linkRanges() const {
    std::vector<LinkRange> ranges;
    for (const Run& run : runs_) {
        // Runs that differ only in other attributes, such as a bold word inside a link, join into
        // one range.
        if (!ranges.empty() && sameLink(ranges.back().link, run.attributes.link)) {
            ranges.back().length += run.length;
        } else {
            ranges.push_back(LinkRange{run.offset, run.length, run.attributes.link});
        }
    }
    return ranges;
}

void AttributedString::append(const AttributedString& other) {
    const std::size_t base = characters_.size();
    characters_ += other.characters_;
    for (Run run : other.runs_) {
        run.offset += base;
        runs_.push_back(std::move(run));
    }
    normalize();
}

void AttributedString::append(std::string_view characters, const TextAttributes& attributes) {
    // The run is recorded before the characters grow, since its offset is the old size.
    runs_.push_back(Run{characters_.size(), characters.size(), attributes});
    characters_ += characters;
    normalize();
}

void AttributedString::setLink(std::size_t offset, std::size_t length, const std::optional<URL>& link) {
    offset = std::min(offset, characters_.size());
    const std::size_t end = std::min(characters_.size(), offset + length);
    std::vector<Run> result;
    // Each end of the range can split at most one run, which adds at most two.
    result.reserve(runs_.size() + 2);
    for (const Run& run : runs_) {
        const std::size_t runEnd = run.offset + run.length;
        const std::size_t from = std::max(run.offset, offset);
        const std::size_t to = std::min(runEnd, end);
        if (from >= to) {
            result.push_back(run);
            continue;
        }
        // A run over bytes 0 to 10 with a link set over 3 to 6 becomes three pieces: 0 to 3, 3 to
        // 6 with the new link, and 6 to 10.
        if (run.offset < from) result.push_back(Run{run.offset, from - run.offset, run.attributes});
        Run inside{from, to - from, run.attributes};
        inside.attributes.link = link;
        result.push_back(std::move(inside));
        if (to < runEnd) result.push_back(Run{to, runEnd - to, run.attributes});
    }
    runs_ = std::move(result);
    normalize();
}

void AttributedString::removePrefix(std::size_t length) {
    length = std::min(length, characters_.size());
    characters_.erase(0, length);
    for (Run& run : runs_) {
        // Removing 5 bytes from a run at offset 3 with length 4 cuts 2, leaving length 2 at offset
        // 0. For a run that ends before the cut the new offset wraps around, which does no harm:
        // its length is 0 and normalize() drops it.
        const std::size_t cut = std::min(run.length, length > run.offset ? length - run.offset : 0);
        run.length -= cut;
        run.offset = run.offset + cut - length;
    }
    normalize();
}

void AttributedString::removeSuffix(std::size_t length) {
    length = std::min(length, characters_.size());
    const std::size_t end = characters_.size() - length;
    characters_.resize(end);
    for (Run& run : runs_) {
        // Tested first because end - run.offset would wrap around for a run that starts past the
        // new end.
        if (run.offset >= end) {
            run.length = 0;
        } else {
            run.length = std::min(run.length, end - run.offset);
        }
    }
    normalize();
}

void AttributedString::normalize() {
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    // Offsets are rebuilt from the lengths, so the edits above need only leave the right lengths
    // in the right order.
    std::size_t offset = 0;
    for (Run& run : runs_) {
        if (run.length == 0) continue;
        if (!merged.empty() && merged.back().attributes == run.attributes) {
            merged.back().length += run.length;
        } else {
            merged.push_back(Run{offset, run.length, std::move(run.attributes)});
        }
        offset += run.length;
    }
    runs_ = std::move(merged);
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::AttributedString>::operator()(
    const tarnwell::AttributedString& text) const noexcept {
    std::size_t seed = std::hash<std::string>{}(text.characters());
    auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    for (const auto& run : text.runs()) {
        mix(run.length);
        // No intent and an intent of 0 mix in alike; that is allowed, as only equal texts must
        // hash equally.
        mix(run.attributes.inlinePresentationIntent.value_or(0));
        mix(run.attributes.link ? std::hash<std::string>{}(run.attributes.link->absoluteString()) : 0);
    }
    return seed;
}
