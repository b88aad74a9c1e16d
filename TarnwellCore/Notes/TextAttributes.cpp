/*
 * Decides when two runs of notes text carry equal attributes: the intent bits must match exactly,
 * and links match by absolute string.
 */
#include "TarnwellCore/Notes/TextAttributes.h"

namespace tarnwell {

bool sameLink(const std::optional<URL>& a, const std::optional<URL>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->absoluteString() == b->absoluteString();
}

bool operator==(const TextAttributes& a, const TextAttributes& b) {
    return a.inlinePresentationIntent == b.inlinePresentationIntent && sameLink(a.link, b.link);
}

}  // namespace tarnwell
