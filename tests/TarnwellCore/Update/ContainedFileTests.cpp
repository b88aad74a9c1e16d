#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "TarnwellCore/Update/BundleInfo.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The information file of an app that nothing vouches for yet is read without following links, only when
// it is a regular file, and only up to its cap.
TEST(ContainedFileTests, TheInformationFileOfAnUnpackedAppIsReadOnlyWhenItIsSmallAndReallyThere) {
    testing::TemporaryDirectory work;
    const fs::path bundle = work / "Tarnwell.app";
    const fs::path info = bundle / "Contents/Info.json";
    const std::string json = R"({"CFBundleIdentifier": "dev.tarnwell.Test", "CFBundleVersion": "42"})";
    testing::writeFile(work / "outside.json", json);

    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string refusal;  // empty: read
    };
    const Case cases[] = {
        {"regular file", [&] { testing::writeFile(info, json); }, ""},
        {"file at the cap",
         [&] { testing::writeFile(info, json + std::string(maxBundleInfoBytes - json.size(), ' ')); }, ""},
        {"one byte over the cap",
         [&] { testing::writeFile(info, json + std::string(maxBundleInfoBytes - json.size() + 1, ' ')); },
         "“Contents/Info.json” is larger than 16 KiB"},
        {"link to a file", [&] { fs::create_symlink("../../outside.json", info); },
         "“Contents/Info.json” is or lies behind a symbolic link"},
        {"folder behind a link",
         [&] {
             testing::writeFile(work / "elsewhere/Info.json", json);
             fs::remove_all(bundle / "Contents");
             fs::create_directory_symlink("../elsewhere", bundle / "Contents");
         },
         "“Contents/Info.json” is or lies behind a symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(info.c_str(), 0644), 0); },
         "“Contents/Info.json” isn't a regular file"},
        {"folder", [&] { fs::create_directory(info); }, "“Contents/Info.json” isn't a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Contents");
        c.prepare();
        if (c.refusal.empty()) {
            EXPECT_EQ(bundleBuildNumber(readUntrustedBundleInfo(bundle)), 42);
            continue;
        }
        try {
            readUntrustedBundleInfo(bundle);
            ADD_FAILURE() << "read";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error, UpdateError::signatureInvalid(c.refusal));
        }
        EXPECT_TRUE(readBundleInfo(bundle).empty());
    }
    fs::remove_all(bundle);
    EXPECT_TRUE(readUntrustedBundleInfo(bundle).empty());
}

}  // namespace
}  // namespace tarnwell
