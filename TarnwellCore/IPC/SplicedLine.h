#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The bytes of one line to send, as pieces in order: bytes of its own, and texts held elsewhere that it
// refers to instead of copying, kept alive by `keep`. A list of many stored records, whose texts are kept
// already, then goes to the socket from where those texts are, rather than through a buffer as long as the
// whole line that has to be filled (and its pages faulted in) first.
class SplicedLine {
  public:
    struct Piece {
        // Null for bytes of the line's own, at `offset` in them.
        const char* external = nullptr;
        std::size_t offset = 0;
        std::size_t size = 0;
    };

    SplicedLine() = default;
    explicit SplicedLine(std::string bytes) { append(bytes); }

    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        if (!pieces_.empty() && pieces_.back().external == nullptr) {
            pieces_.back().size += bytes.size();
        } else {
            pieces_.push_back(Piece{nullptr, own_.size(), bytes.size()});
        }
        own_.append(bytes);
        size_ += bytes.size();
    }
    // `text` must stay as it is for as long as this line is kept: `keep` it.
    void splice(std::string_view text) {
        if (text.empty()) return;
        pieces_.push_back(Piece{text.data(), 0, text.size()});
        size_ += text.size();
        splicedBytes_ += text.size();
    }
    void keep(std::shared_ptr<const void> owner) { keep_ = std::move(owner); }

    std::size_t size() const { return size_; }
    // Bytes referred to rather than held.
    std::size_t splicedBytes() const { return splicedBytes_; }
    // Memory the line holds of its own.
    std::size_t capacity() const { return own_.capacity() + pieces_.capacity() * sizeof(Piece); }
    const std::vector<Piece>& pieces() const { return pieces_; }
    std::string_view bytes(const Piece& piece) const {
        return piece.external != nullptr ? std::string_view(piece.external, piece.size)
                                         : std::string_view(own_).substr(piece.offset, piece.size);
    }

    // All the bytes in one string.
    std::string flattened() const {
        if (splicedBytes_ == 0) return own_;
        std::string line;
        line.reserve(size_);
        for (const auto& piece : pieces_) line += bytes(piece);
        return line;
    }

  private:
    std::string own_;
    std::vector<Piece> pieces_;
    std::shared_ptr<const void> keep_;
    std::size_t size_ = 0;
    std::size_t splicedBytes_ = 0;
};

}  // namespace tarnwell
