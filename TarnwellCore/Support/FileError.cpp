/*
 * Builds the sentence shown for a failed file operation and keeps the operation, error number and
 * path beside it for callers.
 */
#include "TarnwellCore/Support/FileError.h"

#include <string.h>

#include <string>
#include <utility>

#include "TarnwellCore/Support/SystemErrorText.h"

namespace tarnwell {

namespace {

std::string describe(FileError::Operation operation, int code, const std::filesystem::path& path) {
    // A path ending in a slash, such as "/a/b/", has an empty filename, so the whole path is shown
    // instead.
    const std::string name = path.filename().empty() ? path.string() : path.filename().string();
    std::string text;
    switch (operation) {
        case FileError::Operation::read:
            text = "The file “" + name + "” couldn’t be read";
            break;
        case FileError::Operation::write:
            text = "The file “" + name + "” couldn’t be saved";
            break;
        case FileError::Operation::createDirectory:
            text = "The folder “" + name + "” couldn’t be created";
            break;
    }
    return text + ": " + systemErrorText(code) + ".";
}

}  // namespace

// The Error base is initialized first, so describe reads path before it is moved into path_.
FileError::FileError(Operation operation, int code, std::filesystem::path path)
    : Error(describe(operation, code, path)), operation_(operation), code_(code), path_(std::move(path)) {}

}  // namespace tarnwell
