#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// What a tool's reply may put into a record, whatever the tool is made to say. Records leave the forge
// clients only through these checks, so the store, the views and the agents never see a text longer than a
// forge can hold, a link to another site, or a pull request other than the one asked for.
namespace forgetext {

// Titles: GitHub takes 256 characters, GitLab 255; at four bytes a character at most 1,024 bytes.
constexpr std::size_t titleLimit = 1024;
// Names: logins (GitHub 39 characters, GitLab 255), repository paths (a GitLab project sits at most 20
// groups deep, 255 characters each), node ids, file paths of line comments, commit ids. 8 KiB is beyond
// every one of them.
constexpr std::size_t nameLimit = 8 * 1024;
// Bodies: GitHub takes 65,536 characters, GitLab about a million (1,048,576 for a description); at four
// bytes a character 4 MiB.
constexpr std::size_t bodyLimit = 4 * 1024 * 1024;

}  // namespace forgetext

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cappedText(std::string text, std::size_t limit);

// Caps the texts of a pull request mapped from a reply, and checks that its page is its own: https, on the
// host it was asked of, naming its repository and number. Throws `ForgeError::decoding` when it is not.
void checkMappedPullRequest(PullRequest& pullRequest);

// Throws `ForgeError::decoding` unless the pull request is the one `asked` names (forge, host, number, and
// repository ignoring case, as the forges treat it).
void checkAnswersRequest(const PullRequest& pullRequest, const PRKey& asked);

// Caps the texts of mapped activity and drops a comment link that is not an https page on `host`.
void checkMappedActivity(PRActivity& activity, std::string_view host);

}  // namespace tarnwell
