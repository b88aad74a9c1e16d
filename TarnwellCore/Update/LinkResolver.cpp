#include "TarnwellCore/Update/LinkResolver.h"

namespace tarnwell {

namespace {

// The kernel gives up after 40 links in one lookup (ELOOP); a chain that long is refused here too.
constexpr int maxHops = 40;

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) {
        if (!path.empty()) path.push_back('/');
        path += part;
    }
    return path;
}

}  // namespace

std::string LinkResolver::normalised(std::string_view path) {
    return joined(components(path));
}

void LinkResolver::add(std::string_view path, std::string_view target) {
    std::string key = normalised(path);
    auto [position, inserted] = links_.insert_or_assign(key, std::string(target));
    if (inserted) order_.push_back(std::move(key));
}

std::optional<std::string> LinkResolver::linkOnTheWay(std::string_view path) const {
    const auto parts = components(path);
    std::string prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!prefix.empty()) prefix.push_back('/');
        prefix += parts[i];
        if (links_.contains(prefix)) return prefix;
    }
    return std::nullopt;
}

// Walks `target` from `resolved` (a path free of links), replacing every recorded link met by where it
// leads, so that ".." always steps out of a real folder.
bool LinkResolver::walk(std::vector<std::string>& resolved, std::vector<std::string> parts, int& hops) const {
    for (auto& part : parts) {
        if (part == "..") {
            if (resolved.empty()) return false;
            resolved.pop_back();
            continue;
        }
        resolved.push_back(std::move(part));
        const auto link = links_.find(joined(resolved));
        if (link == links_.end()) continue;
        if (++hops > maxHops) return false;
        resolved.pop_back();
        if (!follow(resolved, link->second, hops)) return false;
    }
    return true;
}

bool LinkResolver::follow(std::vector<std::string>& resolved, std::string_view target, int& hops) const {
    if (target.empty() || target.front() == '/') return false;
    return walk(resolved, components(target), hops);
}

std::optional<std::string> LinkResolver::resolve(std::string_view path, std::string_view target) const {
    auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    parts.pop_back();
    // The folder holding the link may itself lie behind links; start from where it really is.
    std::vector<std::string> resolved;
    int hops = 0;
    if (!walk(resolved, std::move(parts), hops) || !follow(resolved, target, hops)) return std::nullopt;
    return joined(resolved);
}

std::optional<std::string> LinkResolver::firstEscapingLink() const {
    for (const auto& path : order_) {
        if (!resolve(path, links_.at(path))) return path;
    }
    return std::nullopt;
}

}  // namespace tarnwell
