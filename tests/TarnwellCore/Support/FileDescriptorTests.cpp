#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Support/Pipe.h"

namespace tarnwell {
namespace {

bool isOpen(int descriptor) {
    return ::fcntl(descriptor, F_GETFD) >= 0;
}

TEST(FileDescriptorTests, ClosesWhatItOwnsExactlyOnce) {
    Pipe pipe = Pipe::create();
    const int readEnd = pipe.readEnd.get();
    const int writeEnd = pipe.writeEnd.get();
    EXPECT_TRUE(isOpen(readEnd));
    EXPECT_NE(::fcntl(readEnd, F_GETFD) & FD_CLOEXEC, 0);

    // Moving hands the number over; the emptied owner closes nothing.
    FileDescriptor moved = std::move(pipe.readEnd);
    EXPECT_FALSE(pipe.readEnd);
    EXPECT_EQ(moved.get(), readEnd);
    { FileDescriptor empty = std::move(pipe.readEnd); }
    EXPECT_TRUE(isOpen(readEnd));

    // Assigning over an owner closes what it held before.
    moved = std::move(pipe.writeEnd);
    EXPECT_FALSE(isOpen(readEnd));
    EXPECT_EQ(moved.get(), writeEnd);

    // Released descriptors are the caller's: the owner leaves them open.
    const int released = moved.release();
    EXPECT_FALSE(moved);
    moved.reset();
    EXPECT_TRUE(isOpen(released));
    EXPECT_EQ(FileDescriptor(released).close(), 0);
    EXPECT_FALSE(isOpen(released));
}

TEST(FileDescriptorTests, ResetToTheSameNumberKeepsItOpen) {
    Pipe pipe = Pipe::create();
    const int readEnd = pipe.readEnd.get();
    pipe.readEnd.reset(readEnd);
    EXPECT_TRUE(isOpen(readEnd));
    // A negative number means none.
    FileDescriptor none(-5);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
}

}  // namespace
}  // namespace tarnwell
