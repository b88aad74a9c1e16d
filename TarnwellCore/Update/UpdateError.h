#pragma once

#include <cstdint>
#include <string>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// The one error family of the self-update machinery. `what()` is the sentence the update window shows;
// the detail of `signatureInvalid` stays out of it and reaches only the log.
class UpdateError : public Error {
  public:
    enum class Kind {
        feedUnavailable,
        notWritable,
        downloadFailed,
        unzipFailed,
        wrongBundleIdentifier,
        notNewer,
        signatureInvalid,
        invalidFeed,
        insecureDownloadURL,
        translocated,
        noAppInArchive,
        buildMismatch,
    };

    static UpdateError feedUnavailable(std::int64_t statusCode);
    static UpdateError notWritable(std::string path);
    static UpdateError downloadFailed(std::string detail);
    static UpdateError unzipFailed(std::string detail);
    static UpdateError wrongBundleIdentifier(std::string identifier);
    static UpdateError notNewer(std::int64_t build);
    static UpdateError signatureInvalid(std::string detail);
    static UpdateError invalidFeed();
    static UpdateError insecureDownloadURL();
    static UpdateError translocated();
    static UpdateError noAppInArchive();
    // The archive holds another build than the feed announced.
    static UpdateError buildMismatch(std::int64_t build, std::int64_t announcedBuild);

    Kind kind() const noexcept { return kind_; }
    // The status code of feedUnavailable or the build found by notNewer and buildMismatch; 0 for the other
    // cases.
    std::int64_t number() const noexcept { return number_; }
    // The build the feed announced, for buildMismatch; 0 for the other cases.
    std::int64_t announcedBuild() const noexcept { return announcedBuild_; }
    // The path, detail or identifier of the cases that carry text; empty for the others.
    const std::string& text() const noexcept { return text_; }

    friend bool operator==(const UpdateError& a, const UpdateError& b) noexcept {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.text_ == b.text_ &&
               a.announcedBuild_ == b.announcedBuild_;
    }

  private:
    UpdateError(Kind kind, std::int64_t number, std::string text, std::int64_t announcedBuild = 0);

    Kind kind_;
    std::int64_t number_;
    std::string text_;
    std::int64_t announcedBuild_;
};

// The name of the site where users download Tarnwell by hand.
inline constexpr const char* tarnwellDownloadSiteName = "tarnwell.dev";

}  // namespace tarnwell
