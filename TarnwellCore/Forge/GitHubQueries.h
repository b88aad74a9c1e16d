#pragma once

#include <cstddef>
#include <string>

// The GraphQL documents the GitHub client sends, each built once. Tests compare them byte for byte.
namespace tarnwell::github {

// The pull-request selection shared by every pull-request query, eight lines without a final line feed.
const std::string& pullRequestFieldsFragment();

const std::string& viewerQuery();
// Open pull requests select nothing beyond the fragment; closed ones add their state and closing times.
const std::string& openSearchQuery();
const std::string& closedSearchQuery();
const std::string& pullRequestQuery();
const std::string& pullRequestNodesQuery();
const std::string& activityQuery();

// Limits of one call: search pages of 100 hits and at most 10 pages, node lookups of at most 100 ids.
inline constexpr int searchPageSize = 100;
inline constexpr int maximumSearchPages = 10;
inline constexpr std::size_t nodeBatchSize = 100;

}  // namespace tarnwell::github
