/*
 * Decodes one page of search results: the paging state and the hits, both found under the "search"
 * member.
 */
#include "TarnwellCore/Forge/GitHubSearchData.h"

#include "TarnwellCore/Forge/GitHubDecoding.h"

namespace tarnwell {

namespace gh = github;

template <>
gh::SearchData::PageInfo fromJSON<gh::SearchData::PageInfo>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::SearchData::PageInfo{r.required<bool>("hasNextPage"), r.optional<std::string>("endCursor")};
}

template <>
gh::SearchData fromJSON<gh::SearchData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader outer(value, style);
    const JSONValue* search = outer.member("search");
    // Null is treated like a missing key, as an error, because a page without results still has a
    // search object.
    if (search == nullptr || search->isNull()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, "No value for the key \"search\"", "search");
    }
    try {
        JSONObjectReader r(*search, style);
        return gh::SearchData{r.required<gh::SearchData::PageInfo>("pageInfo"),
                              gh::fragmentNodes<gh::PullRequestNode>(r, "nodes")};
    } catch (DecodingError& error) {
        // Adds the outer key, so the error's path starts at the top of the data.
        error.prependKey("search");
        throw;
    }
}

}  // namespace tarnwell
