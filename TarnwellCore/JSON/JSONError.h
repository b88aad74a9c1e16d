#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// A JSON text or value that does not have the expected form. The coding path names the member that failed
// ("watches[3].commands[0].id"); it grows from the inside out as the error passes through the decoders of
// the enclosing records.
class DecodingError : public Error {
  public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, std::string description, std::string path = {});

    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& path() const noexcept { return path_; }

    // The description, followed by the coding path when there is one.
    const char* what() const noexcept override { return text_.c_str(); }

    // Called by the decoder of the enclosing object or array on the way out.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);

  private:
    void prependComponent(std::string component);

    Kind kind_;
    std::string description_;
    std::string path_;
    std::string text_;
};

// A value that JSON cannot express, such as a NaN or infinite number. Raised before any output is produced.
class EncodingError : public Error {
  public:
    using Error::Error;
};

}  // namespace tarnwell
