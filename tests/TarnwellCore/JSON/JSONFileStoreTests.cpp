/*
 * Runs the JSON file store against real files in a temporary directory: loading, atomic saving,
 * and clearing up after interrupted saves. The plain load turns every failure tested here into an
 * empty result, while loadThrowing tells a missing or empty file from a damaged or unreadable one.
 * Faults are injected through a hook that is asked at each FileStep and returns 0 to go on or an
 * errno value to make that step fail. Most save tests then check both the content of the target
 * and the list of names in its directory, so a stray temporary file is noticed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using Stored = std::map<std::string, Date>;

// GoogleTest builds a new fixture for each test, so every test starts with its own directory.
class JSONFileStoreTest : public ::testing::Test {
  protected:
    // The unnamed stream is closed at the end of the statement, so the content is in the file
    // before a store reads it. Binary mode keeps the bytes as given.
    static void writeRaw(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that cannot be opened gives an empty string, the same as an empty file, so use
    // entries() or fs::exists to check for presence.
    static std::string readRaw(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    // The directory order is unspecified. The callers compare only lists of one name or the size;
    // sort the result before comparing longer lists.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Members are initialised in declaration order and dir_ takes its path from temporary_, so
    // temporary_ must stay first.
    tarnwell::testing::TemporaryDirectory temporary_;
    const fs::path dir_ = temporary_.path();
};

TEST_F(JSONFileStoreTest, SavesSortedPrettyJSONWithDatesAsNumbersAndLoadsItBack) {
    // Neither "deep" nor "tree" exists yet; save has to create the whole chain.
    const JSONFileStore<Stored> store(dir_ / "deep" / "tree" / "settings.json");
    EXPECT_EQ(store.url(), dir_ / "deep" / "tree" / "settings.json");
    const Stored value{{"b/c", Date{736250400.25}}, {"a", Date::distantPast()}};
    store.save(value);
    // Dates are seconds since 2001 in files, so the distant past is a large negative number. A
    // slash in a key is escaped as \/ and must come back as a plain slash on loading.
    EXPECT_EQ(readRaw(store.path()),
              "{\n"
              "  \"a\" : -63114076800,\n"
              "  \"b\\/c\" : 736250400.25\n"
              "}");
    EXPECT_EQ(store.load(), value);
    EXPECT_EQ(store.loadThrowing(), value);

    // A second save replaces the file whole and leaves nothing else behind.
    store.save(Stored{});
    EXPECT_EQ(readRaw(store.path()), "{}");
    EXPECT_EQ(fs::directory_iterator(dir_ / "deep" / "tree")->path().filename(), "settings.json");
}

TEST_F(JSONFileStoreTest, MissingAndEmptyFilesHoldNothing) {
    const JSONFileStore<Stored> missingFile(dir_ / "absent.json");
    const JSONFileStore<Stored> missingDirectory(dir_ / "no" / "such" / "dir.json");
    // A file of zero bytes counts as holding nothing, even for the strict load. One with only
    // white space is damaged instead, as the next test shows.
    writeRaw(dir_ / "empty.json", "");
    const JSONFileStore<Stored> empty(dir_ / "empty.json");
    for (const auto* store : {&missingFile, &missingDirectory, &empty}) {
        EXPECT_EQ(store->load(), std::nullopt) << store->path();
        EXPECT_EQ(store->loadThrowing(), std::nullopt) << store->path();
    }
    // Loading must not create the directories on the way to a missing file.
    EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(JSONFileStoreTest, DamagedFilesFailOnlyTheStrictLoad) {
    // In turn: white space only, text that is cut off, valid JSON of the wrong type, and a date
    // given as text where the file form needs a number. Syntax errors and type errors both arrive
    // as DecodingError.
    const std::string contents[] = {" \n\t", "{\"a\":", "[1, 2]", "{\"a\":\"yesterday\"}"};
    for (const auto& content : contents) {
        writeRaw(dir_ / "damaged.json", content);
        const JSONFileStore<Stored> store(dir_ / "damaged.json");
        EXPECT_EQ(store.load(), std::nullopt) << content;
        EXPECT_THROW(store.loadThrowing(), DecodingError) << content;
    }
}

TEST_F(JSONFileStoreTest, UnreadableFilesFailOnlyTheStrictLoad) {
    fs::create_directory(dir_ / "folder.json");
    const JSONFileStore<Stored> directoryInPlace(dir_ / "folder.json");
    writeRaw(dir_ / "plain", "x");
    const JSONFileStore<Stored> fileInPlaceOfDirectory(dir_ / "plain" / "store.json");
    writeRaw(dir_ / "locked.json", "{}");
    // The hook supplies EACCES for the read step, so the file's real mode is untouched and the
    // result does not depend on the user running the test; root could read a file without
    // permissions.
    const JSONFileStore<Stored> noPermission(
        dir_ / "locked.json", [](FileStep step) { return step == FileStep::read ? EACCES : 0; });
    struct Case {
        const JSONFileStore<Stored>* store;
        int code;
    };
    for (const auto& c : {Case{&directoryInPlace, EISDIR}, Case{&fileInPlaceOfDirectory, ENOTDIR},
                          Case{&noPermission, EACCES}}) {
        EXPECT_EQ(c.store->load(), std::nullopt);
        try {
            c.store->loadThrowing();
            // A non-fatal failure, so that the remaining cases still run.
            ADD_FAILURE() << "read " << c.store->path();
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_EQ(error.operation(), FileError::Operation::read);
            EXPECT_EQ(error.path(), c.store->path());
        }
    }
    // The message names only the last part of the path, while path() keeps all of it.
    EXPECT_STREQ(FileError(FileError::Operation::read, EACCES, dir_ / "hidden.json").what(),
                 "The file “hidden.json” couldn’t be read: Permission denied.");
}

TEST_F(JSONFileStoreTest, UnencodableValueFailsBeforeAnythingIsCreated) {
    const JSONFileStore<std::map<std::string, double>> store(dir_ / "new" / "values.json");
    // The whole value is encoded before the file system is touched. The valid entry "a" does not
    // help: the NaN in "b" stops the save before the directory "new" is made.
    EXPECT_THROW(store.save({{"a", 1.0}, {"b", std::numeric_limits<double>::quiet_NaN()}}), EncodingError);
    EXPECT_FALSE(fs::exists(dir_ / "new"));
}

TEST_F(JSONFileStoreTest, FailedSavesLeaveTheOldFileAndNoTemporaryFile) {
    const fs::path path = dir_ / "watches.json";
    writeRaw(path, "{\"old\":1}");
    struct Case {
        FileStep step;
        FileError::Operation operation;
    };
    // Writing, syncing and replacing are all reported as the write operation; only the directory
    // step has its own. That step is asked about even though the directory already exists here.
    const Case cases[] = {
        {FileStep::createDirectory, FileError::Operation::createDirectory},
        {FileStep::writeTemporary, FileError::Operation::write},
        {FileStep::syncTemporary, FileError::Operation::write},
        {FileStep::replace, FileError::Operation::write},
    };
    for (const auto& c : cases) {
        const JSONFileStore<Stored> store(path, [&](FileStep step) { return step == c.step ? ENOSPC : 0; });
        try {
            store.save(Stored{{"new", Date{1}}});
            ADD_FAILURE() << static_cast<int>(c.step);
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), ENOSPC);
            EXPECT_EQ(error.operation(), c.operation);
        }
        // Until the replace step succeeds the target keeps its old bytes, and the temporary file
        // must be gone by the time the exception reaches the caller.
        EXPECT_EQ(readRaw(path), "{\"old\":1}");
        EXPECT_EQ(entries(), std::vector<std::string>{"watches.json"});
    }
}

// Once the rename has happened the new content is what every reader gets, so the save must not be
// reported as failed: the owner would drop a change that is already on disk.
TEST_F(JSONFileStoreTest, FailedDirectoryFlushAfterTheRenameIsRetriedNotThrown) {
    // With one failure the second flush succeeds; with two, both fail and the save still returns
    // normally. The count is 2 in both rounds, so there is one retry and no more.
    for (const int failures : {1, 2}) {
        int flushes = 0;
        const JSONFileStore<Stored> store(dir_ / "added.json", [&](FileStep step) {
            // Only the directory flush is made to fail; every other step goes ahead, so the rename
            // has been done by then.
            if (step != FileStep::syncDirectory) return 0;
            return ++flushes <= failures ? EIO : 0;
        });
        EXPECT_NO_THROW(store.save(Stored{{"n", Date{static_cast<double>(failures)}}})) << failures;
        EXPECT_EQ(flushes, 2) << failures;
        EXPECT_EQ(store.load(), (Stored{{"n", Date{static_cast<double>(failures)}}}));
        EXPECT_EQ(entries(), std::vector<std::string>{"added.json"});
    }
}

TEST_F(JSONFileStoreTest, LeftoverTemporaryFilesOfTheStoreAreRemovedAndNothingElse) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    writeRaw(outside / "target", "keep");
    const fs::path files = dir_ / "files";
    fs::create_directories(files);
    writeRaw(files / "watches.json", "{}");

    // A leftover is named with a dot, the store's file name, another dot and exactly six letters
    // or digits. Each name in the kept list breaks one part of that pattern.
    const std::vector<std::string> removed = {".watches.json.Ab3xYz", ".watches.json.000000"};
    const std::vector<std::string> kept = {
        ".watches.json.Ab3xY",    // too short
        ".watches.json.Ab3xYzz",  // too long
        ".watches.json.Ab3-Yz",   // not mkstemp's alphabet
        "watches.json.Ab3xYz",    // no leading dot
        ".added.json.Ab3xYz",     // another store's
        ".watches.jsonXAb3xYz",
    };
    for (const auto& name : removed) writeRaw(files / name, "partial");
    for (const auto& name : kept) writeRaw(files / name, "other");
    // Right name, but not a regular file: a link (to a file outside, which must survive) and a directory.
    fs::create_symlink(outside / "target", files / ".watches.json.LINK01");
    fs::create_directory(files / ".watches.json.DIR001");
    // The directory has content, so the check at the end can show that it was neither removed nor
    // emptied.
    writeRaw(files / ".watches.json.DIR001" / "inside", "x");

    JSONFileStore<Stored>(files / "watches.json").removeLeftoverTemporaryFiles();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"watches.json", ".watches.json.LINK01", ".watches.json.DIR001"});
    // Both lists are sorted because the directory order is unspecified and the expected names are
    // gathered by hand.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readRaw(outside / "target"), "keep");
    EXPECT_EQ(readRaw(files / ".watches.json.DIR001" / "inside"), "x");

    // A directory that does not exist yet is no error.
    JSONFileStore<Stored>(dir_ / "absent" / "watches.json").removeLeftoverTemporaryFiles();
}

// A save that keeps what it replaced: the old content stays under a name of the store's temporary files
// (so a start-up after a crash removes it) until the returned object goes; the file itself is new at once.
TEST_F(JSONFileStoreTest, KeptReplacedContentStaysUntilLetGoUnderATemporaryName) {
    const fs::path path = dir_ / "watches.json";
    // There was no file to replace, so nothing is kept and the returned path is empty.
    EXPECT_TRUE(writeFileAtomicallyKeepingReplaced(path, "first").path().empty());
    EXPECT_EQ(readRaw(path), "first");

    auto kept = writeFileAtomicallyKeepingReplaced(path, "second");
    EXPECT_EQ(readRaw(path), "second");
    ASSERT_FALSE(kept.path().empty());
    // The old content stays in the same directory as the target, which is where the clean-up looks
    // for it.
    EXPECT_EQ(kept.path().parent_path(), dir_);
    EXPECT_EQ(readRaw(kept.path()), "first");
    EXPECT_EQ(entries().size(), 2u);
    // The clean-up goes by name alone and removes the old content although its owner, kept, is
    // still alive. That matches a start-up after a crash, when no owner is left.
    JSONFileStore<Stored>(path).removeLeftoverTemporaryFiles();
    EXPECT_EQ(entries(), std::vector<std::string>{"watches.json"});

    // Let go by its owner, through the fault hook's last step.
    std::vector<FileStep> steps;
    {
        auto again = writeFileAtomicallyKeepingReplaced(path, "third", [&](FileStep step) {
            steps.push_back(step);
            return 0;
        });
        EXPECT_EQ(entries().size(), 2u);
        // While the object lives, the release step has not been reached and the old content is
        // still on disk as the second entry.
        EXPECT_NE(steps.back(), FileStep::releaseReplaced);
    }
    EXPECT_EQ(steps.back(), FileStep::releaseReplaced);
    EXPECT_EQ(entries(), std::vector<std::string>{"watches.json"});
    EXPECT_EQ(readRaw(path), "third");

    // A failed replace keeps the old file and leaves no second name behind.
    EXPECT_THROW((void)writeFileAtomicallyKeepingReplaced(
                     path, "fourth", [](FileStep step) { return step == FileStep::replace ? EIO : 0; }),
                 FileError);
    // The call threw, so no object was returned that could release a kept name later; it has to be
    // gone already.
    EXPECT_EQ(entries(), std::vector<std::string>{"watches.json"});
    EXPECT_EQ(readRaw(path), "third");
}

TEST_F(JSONFileStoreTest, DirectoryThatCannotBeCreatedFailsTheSave) {
    // A regular file stands where a directory is needed, so this failure comes from the file
    // system itself and not from the hook. Only the operation is checked, not the error code.
    writeRaw(dir_ / "blocker", "");
    const JSONFileStore<Stored> store(dir_ / "blocker" / "sub" / "finished.json");
    try {
        store.save(Stored{});
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileError::Operation::createDirectory);
    }
}

}  // namespace
}  // namespace tarnwell
