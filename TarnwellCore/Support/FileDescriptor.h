#pragma once

namespace tarnwell {

// Owns one open descriptor and closes it exactly once: on destruction, on `reset`, or never when it was
// given away with `release`. Move-only, so two owners can never close the same number.
class FileDescriptor {
  public:
    FileDescriptor() noexcept = default;
    // Takes over `descriptor`; a negative value means none.
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor < 0 ? -1 : descriptor) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return descriptor_; }
    bool isOpen() const noexcept { return descriptor_ >= 0; }
    explicit operator bool() const noexcept { return isOpen(); }

    // Gives the descriptor to the caller, who closes it from now on.
    [[nodiscard]] int release() noexcept {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

    // Closes what is held and takes over `descriptor`. A failed close leaves nothing to recover: the
    // number is gone either way, and retrying could close one that another thread just opened.
    void reset(int descriptor = -1) noexcept;

    // Closes now and reports the outcome: 0, or the error number of a failed close (a write-back error of
    // a file that must reach the disk). Closed either way.
    int close() noexcept;

  private:
    int descriptor_ = -1;
};

}  // namespace tarnwell
