#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The symbolic links of a tree below one root, resolved the way the kernel will resolve them once they are
// all on disk: a link met on the way is followed, so "a/up/.." is the parent of where "a/up" points, not
// "a". Reading targets as text alone misses chains of links that each look harmless but together leave the
// root. Paths are relative to the root, with "/" between components.
class LinkResolver {
  public:
    // Records the link at `path`; a later link at the same path replaces it.
    void add(std::string_view path, std::string_view target);

    bool isLink(std::string_view path) const { return links_.contains(normalised(path)); }

    // The first component prefix of `path`, shorter than `path`, that is a recorded link.
    std::optional<std::string> linkOnTheWay(std::string_view path) const;

    // Where a link at `path` with `target` leads, as a path below the root ("" for the root itself); nothing
    // when it leaves the root, is absolute or empty, or follows more links than the kernel would.
    std::optional<std::string> resolve(std::string_view path, std::string_view target) const;

    // The first recorded link, in the order of recording, that leads outside the root through the links
    // recorded so far. A link recorded later can change where an earlier one leads, so a tree is safe
    // only once this holds after the last link is in place.
    std::optional<std::string> firstEscapingLink() const;

    // "a//./b/" becomes "a/b"; ".." is kept.
    static std::string normalised(std::string_view path);

  private:
    bool walk(std::vector<std::string>& resolved, std::vector<std::string> parts, int& hops) const;
    bool follow(std::vector<std::string>& resolved, std::string_view target, int& hops) const;

    std::map<std::string, std::string, std::less<>> links_;
    std::vector<std::string> order_;
};

}  // namespace tarnwell
