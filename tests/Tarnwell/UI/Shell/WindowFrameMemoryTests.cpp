/*
 * Runs WindowFrameMemory against a file in a temporary directory, comparing the window on one side
 * with the bytes on disk on the other. A frame saved by one window must come back in the next,
 * unusable contents must leave the default size, and full screen must leave the stored frame
 * alone. The delay given to the memory sets the pace: 0ms lets the event loop save almost at once,
 * while 1h keeps a save pending.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QWidget>
#include <fstream>
#include <memory>

#include "Tarnwell/UI/Shell/WindowFrameMemory.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

using namespace std::chrono_literals;

class WindowFrameMemoryTests : public test::UITest {
  protected:
    // The data directory does not exist yet: the first save makes it.
    std::filesystem::path file() const {
        return directory.path() / "data" / "Tarnwell" / "main-window-frame.txt";
    }

    // A missing file reads as empty text here, so a test that must tell the two apart asks the
    // file system instead.
    std::string fileText() const { return readWholeFile(file()).value_or(""); }

    void writeFile(const std::string& bytes) const {
        // An output stream does not create directories, so the parents have to exist before it
        // opens the file.
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }

    std::unique_ptr<QWidget> makeWindow() const {
        auto window = std::make_unique<QWidget>();
        window->resize(960, 620);
        return window;
    }

    test::TemporaryDirectory directory;
};

TEST_F(WindowFrameMemoryTests, FrameSurvivesARelaunch) {
    QRect saved;
    {
        auto window = makeWindow();
        auto* memory = new WindowFrameMemory(file(), window.get(), 0ms);
        window->show();
        window->setGeometry(40, 50, 420, 300);
        // The file may already hold an earlier geometry while a newer one waits, so both
        // conditions are needed.
        ASSERT_TRUE(
            test::processEventsUntil([&] { return !memory->hasPendingSave() && !fileText().empty(); }));
        // Read back from the window, because the window system need not grant the exact rectangle
        // requested.
        saved = window->geometry();
        test::saveScreenshot(window.get());
    }
    const std::string text = fileText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Without the abort option Qt skips invalid characters, and damaged text would still decode.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded);

    auto window = makeWindow();
    new WindowFrameMemory(file(), window.get(), 0ms);
    window->show();
    EXPECT_EQ(window->geometry(), saved);
}

TEST_F(WindowFrameMemoryTests, UnusableFilesLeaveTheDefaultSize) {
    struct Case {
        const char* name;
        std::string bytes;
        // Decoding and restoring are judged apart: the last case yields bytes from readFrame, yet
        // the window must keep 960 by 620.
        bool decodes;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"not UTF-8", std::string("\xff\xfe\x80", 3), false},
        {"not Base64", "this is not base64!", false},
        {"Base64 of no geometry", "aGVsbG8=", true},
    };
    for (const auto& [name, bytes, decodes] : cases) {
        SCOPED_TRACE(name);
        writeFile(bytes);
        EXPECT_EQ(WindowFrameMemory::readFrame(file()).has_value(), decodes);
        auto window = makeWindow();
        new WindowFrameMemory(file(), window.get(), 0ms);
        EXPECT_EQ(window->size(), QSize(960, 620));
        // Restoring saved nothing over the file.
        EXPECT_EQ(fileText(), bytes);
    }
    EXPECT_FALSE(WindowFrameMemory::readFrame(directory.path() / "missing.txt"));
}

TEST_F(WindowFrameMemoryTests, ClosingSavesAndFullScreenNeverDoes) {
    auto window = makeWindow();
    // A settle delay that never ends inside the test: only a close or an explicit save writes.
    auto* memory = new WindowFrameMemory(file(), window.get(), 1h);
    window->show();
    window->move(30, 30);
    EXPECT_TRUE(memory->hasPendingSave());
    EXPECT_FALSE(std::filesystem::exists(file()));

    window->close();
    EXPECT_FALSE(memory->hasPendingSave());
    const std::string closedFrame = fileText();
    EXPECT_FALSE(closedFrame.empty());

    window->show();
    window->showFullScreen();
    ASSERT_TRUE(test::processEventsUntil([&] { return window->isFullScreen(); }));
    // Going full screen moves and resizes the window; none of that is remembered.
    EXPECT_FALSE(memory->hasPendingSave());
    memory->saveFrame();
    window->close();
    EXPECT_EQ(fileText(), closedFrame);
}

}  // namespace
}  // namespace tarnwell::ui
