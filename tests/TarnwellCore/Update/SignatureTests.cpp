/*
 * Signs a small bundle, changes it in one way at a time and checks the exact reason the verifier
 * gives for refusing it. The fixture's constructor leaves a validly signed bundle behind, and the
 * tests sign again whenever they need a fresh starting point. Signing writes a manifest of the
 * entries and a signature over it, so a change shows up either as a mismatch with the manifest or
 * as a manifest the signature no longer fits.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/BundleSigner.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

class SignatureTests : public ::testing::Test {
  protected:
    SignatureTests() {
        testing::makeBundle(bundle, "dev.tarnwell.Test", "2.0", "42");
        fs::create_directory_symlink("MacOS", bundle / "Contents/Executables");
        signBundle(bundle, keys.privateKeyPEM);
    }

    // Returns the verifier's reason, or "accepted" if it doesn't throw. An exception of another
    // type isn't caught here and fails the test.
    std::string rejection() {
        try {
            verifier.verify(bundle);
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.kind(), UpdateError::Kind::signatureInvalid);
            return error.text();
        }
        return "accepted";
    }

    testing::TemporaryDirectory work;
    // Members are initialized in the order they are declared: bundle needs work, and verifier
    // needs keys.
    fs::path bundle = work / "Tarnwell.app";
    ed25519::KeyPair keys = ed25519::generate();
    // The signing key comes second, so accepting the bundle takes a verifier that tries more than
    // the first key.
    CodeSignatureVerifier verifier{{ed25519::generate().publicKeyHex, keys.publicKeyHex}};
};

TEST_F(SignatureTests, AcceptsTheSignedBundleWithAnyTrustedKey) {
    EXPECT_EQ(rejection(), "accepted");
    const auto manifest = BundleManifest::decode(testing::readFile(bundle / BundleManifest::manifestPath));
    // Scanning the signed bundle gives the same entries as before signing, so the signature folder
    // isn't among them.
    EXPECT_EQ(manifest, BundleManifest::scan(bundle));
    EXPECT_EQ(manifest.entries().at("Contents/Executables").target, "MacOS");
    EXPECT_EQ(manifest.entries().at("Contents/MacOS/Tarnwell").mode, 0755u);
}

TEST_F(SignatureTests, RejectsEveryChangeAfterSigning) {
    EXPECT_EQ(rejection(), "accepted");
    // The mode stays 0755, so only the content differs. Each later step signs again first, which
    // takes the previous change into the manifest and leaves just one for the verifier to find.
    testing::writeFile(bundle / "Contents/MacOS/Tarnwell", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(rejection(), "“Contents/MacOS/Tarnwell” was changed after signing");

    signBundle(bundle, keys.privateKeyPEM);
    // Here the content stays and only the mode changes, to 0700.
    fs::permissions(bundle / "Contents/Info.json", fs::perms::owner_all);
    EXPECT_EQ(rejection(), "“Contents/Info.json” was changed after signing");

    signBundle(bundle, keys.privateKeyPEM);
    testing::writeFile(bundle / "Contents/MacOS/extra", "x");
    EXPECT_EQ(rejection(), "“Contents/MacOS/extra” isn't covered by the signature");

    signBundle(bundle, keys.privateKeyPEM);
    // This removes the link itself, not the MacOS folder it leads to.
    fs::remove(bundle / "Contents/Executables");
    EXPECT_EQ(rejection(), "“Contents/Executables” is missing");

    signBundle(bundle, keys.privateKeyPEM);
    // The manifest doesn't list its own folder, so a stray file there is refused with a reason of
    // its own.
    testing::writeFile(bundle / "Contents/_CodeSignature/payload", "x");
    EXPECT_EQ(rejection(), "the signature folder holds files that aren't signed");
}

// The installer never keeps group or other write permission or a sticky bit, so the signer takes them off
// first: a bundle built under a permissive umask still installs as signed.
TEST_F(SignatureTests, TheSignerTakesOffThePermissionsTheInstallerNeverKeeps) {
    fs::permissions(bundle / "Contents/MacOS", static_cast<fs::perms>(01777));
    fs::permissions(bundle / "Contents/Info.json", static_cast<fs::perms>(0666));
    fs::permissions(bundle / "Contents/MacOS/Tarnwell", static_cast<fs::perms>(0775));
    signBundle(bundle, keys.privateKeyPEM);
    EXPECT_EQ(rejection(), "accepted");
    const auto manifest = BundleManifest::decode(testing::readFile(bundle / BundleManifest::manifestPath));
    // Taking the sticky bit and 0022 off 01777 leaves 0755; in the same way 0666 becomes 0644 and
    // 0775 becomes 0755.
    EXPECT_EQ(manifest.entries().at("Contents/MacOS").mode, 0755u);
    EXPECT_EQ(manifest.entries().at("Contents/Info.json").mode, 0644u);
    EXPECT_EQ(manifest.entries().at("Contents/MacOS/Tarnwell").mode, 0755u);
}

TEST_F(SignatureTests, RejectsUntrustedKeysAndEditedManifests) {
    signBundle(bundle, ed25519::generate().privateKeyPEM);
    EXPECT_EQ(rejection(), "the signature isn't valid for any trusted key");

    signBundle(bundle, keys.privateKeyPEM);
    auto manifest = testing::readFile(bundle / BundleManifest::manifestPath);
    // Modes are written in decimal: 493 is 0755 and 511 is 0777. The edit keeps the JSON readable,
    // so it is the signature over the manifest's bytes that no longer fits.
    manifest.replace(manifest.find("493"), 3, "511");
    testing::writeFile(bundle / BundleManifest::manifestPath, manifest);
    EXPECT_EQ(rejection(), "the signature isn't valid for any trusted key");

    fs::remove(bundle / BundleManifest::signaturePath);
    EXPECT_EQ(rejection(), "the app has no signature");
}

TEST_F(SignatureTests, LinksMustStayInsideTheBundle) {
    fs::create_symlink("../../outside", bundle / "Contents/escape");
    // From Contents, the first ".." reaches the bundle and the second leaves it. The signer
    // refuses, and the verifier names the link as escaping rather than as an entry the signature
    // doesn't cover.
    EXPECT_THROW(signBundle(bundle, keys.privateKeyPEM), UpdateError);
    EXPECT_EQ(rejection(), "“Contents/escape” links outside the bundle");

    // Each link alone stays inside when read as text; together they lead out of the bundle.
    fs::remove(bundle / "Contents/escape");
    fs::create_symlink("..", bundle / "Contents/top");
    // As text this is Contents/outside, but top leads to the bundle folder, so the ".." after it
    // steps out of the bundle.
    fs::create_symlink("top/../outside", bundle / "Contents/through");
    EXPECT_THROW(signBundle(bundle, keys.privateKeyPEM), UpdateError);
    EXPECT_EQ(rejection(), "“Contents/through” links outside the bundle");
}

TEST(BuildBundleTests, TheBuildsBundleIsSignedWithThePinnedKey) {
    const fs::path bundle = fs::path(TARNWELL_BINARY_DIR) / "Tarnwell.app";
    // Without a pinned key no bundle could be accepted, so check that first.
    ASSERT_FALSE(CodeSignatureVerifier::pinnedPublicKeys().empty());
    EXPECT_NO_THROW(CodeSignatureVerifier().verify(bundle));
}

}  // namespace
}  // namespace tarnwell
