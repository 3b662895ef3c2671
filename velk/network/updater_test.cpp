/*
 * Covers the updater up to a finished download: comparing versions, naming the archive, reading
 * the manifest, and fetching and verifying the file. Two tests call free functions directly; the
 * others share a fixture whose local server answers from routes set beforehand, and whose options
 * carry the public half of a freshly made release key. Tables that exercise an Updater build a new
 * one for each case, so no progress or pending update carries over.
 */
#include "velk/network/updater.h"

#include <gtest/gtest.h>

#include "common/http_client.h"
#include "common/test_support.h"
#include "tests/fakes/fake_release_server.h"
#include "velk/network/updater_test_support.h"

namespace velk::network {
namespace {

using common::Json;
using tests::fakes::FakeReleaseServer;
namespace fs = std::filesystem;

TEST(Updater, Versions) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;  // sign of a - b
    };
    // Parts are compared as numbers, so 1.10.0 is above 1.9.9. Leading v's are dropped and a
    // fourth part is ignored. A version that is the start of a longer one sorts below it, so "1.5"
    // is less than "1.5.0". One bad part spoils the whole: "1.x.0" becomes 0.0.0, not 1.0.0.
    const std::vector<Case> cases = {
        {"1.5.7", "1.6.0", -1}, {"v1.5.7", "1.5.7", 0}, {"vv1.5.7", "1.5.7", 0}, {"1.5", "1.5.0", -1},
        {"1.5.7.9", "1.5.7", 0}, {"1.10.0", "1.9.9", 1}, {"garbage", "0.0.0", 0}, {"1.x.0", "0.0.0", 0},
        {"", "0.0.0", 0},        {"2", "1.9.9", 1},
    };
    for (const auto& c : cases) {
        const Version a = parse_version(c.a), b = parse_version(c.b);
        EXPECT_EQ(a < b ? -1 : (b < a ? 1 : 0), c.cmp) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(parse_version("garbage"), Version(0, 0, 0));
    EXPECT_EQ(parse_version("1.2.3"), Version(1, 2, 3));
}

TEST(Updater, ArchiveNameComesFromTheUrlSafely) {
    EXPECT_EQ(archive_name_from_url("http://h/r/VELK-Node-v1.6.0-linux-x64.tar.gz?x=1#f"), "VELK-Node-v1.6.0-linux-x64.tar.gz");
    // Percent signs are replaced, not decoded, so "%2F" can't turn into a slash. The leading dots
    // are dropped while later ones stay.
    EXPECT_EQ(archive_name_from_url("http://h/..%2F..%2Fevil.zip"), "_2F.._2Fevil.zip");
    // Nothing usable is left of "..", so the fixed fallback name is returned.
    EXPECT_EQ(archive_name_from_url("http://h/a/.."), "update");
    const std::string long_name = "http://h/" + std::string(300, 'a') + ".tar.gz";
    const std::string got = archive_name_from_url(long_name);
    EXPECT_EQ(got.substr(got.size() - 7), ".tar.gz");
    // 307 characters go in and at most 107 come out, which is 100 plus the 7 of ".tar.gz". The
    // ending must survive because unpacking picks the format by it.
    EXPECT_LE(got.size(), 107u);
}

struct CheckFixture : ::testing::Test {
    common::testing::TempRoot root;
    FakeReleaseServer server;
    crypto::KeyPair release = crypto::generate_signing_keypair();
    UpdaterOptions options() {
        UpdaterOptions o;
        o.current_version = "1.5.7";
        o.bootstrap_url = server.url();
        o.release_key = common::to_hex(release.public_key);
        o.executable = root.path() / "build" / "velk_node";
        o.source_root = root.path() / "src";
        o.backup_dir = root.path() / "backup";
        o.docker = false;
        o.platform_key = "linux-x64";
        return o;
    }
    void manifest(const Json& m) {
        FakeReleaseServer::Reply r;
        r.body = m.dump();
        r.content_type = "application/json";
        server.set("/network/bootstrap/status", r);
    }
};

TEST_F(CheckFixture, CappedDownloadWritesNothingPastTheCap) {
    FakeReleaseServer::Reply lying;
    lying.body = "tiny";
    // Only the header is past the cap, the body is 4 bytes, so the refusal has to come from the
    // announced length.
    lying.announced_length = MAX_DOWNLOAD_SIZE + 1;
    server.set("/lying", lying);
    FakeReleaseServer::Reply chunked;
    // A chunked reply announces no length, so the cap of 200,000 can be noticed only while the
    // 300,000 bytes arrive.
    chunked.chunked_bytes = 300'000;
    server.set("/chunked", chunked);
    FakeReleaseServer::Reply missing;
    missing.status = 404;
    missing.body = "nope";
    server.set("/missing", missing);
    struct Case {
        const char* name;
        std::string path;
        int64_t cap;
        bool too_large;
    };
    const std::vector<Case> cases = {
        {"announced Content-Length past the cap", "/lying", MAX_DOWNLOAD_SIZE, true},
        {"chunked body past the cap", "/chunked", 200'000, true},
        {"error status", "/missing", MAX_DOWNLOAD_SIZE, false},
    };
    for (const auto& c : cases) {
        const fs::path dest = root.path() / "download.bin";
        int calls = 0;
        common::DownloadOptions o;
        o.max_bytes = c.cap;
        o.progress = [&](int64_t, int64_t) { ++calls; };
        common::DownloadResult r = common::http_download(server.url() + c.path, dest, o);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.too_large, c.too_large) << c.name;
        EXPECT_FALSE(fs::exists(dest)) << c.name;
        // The chunked case may write and report some bytes before it reaches the cap, so its calls
        // are not checked; its partial file must still be gone.
        if (c.path != "/chunked") {
            EXPECT_EQ(calls, 0) << c.name << ": nothing was written, so no progress";
        }
    }
    EXPECT_EQ(common::http_download(server.url() + "/lying", root.path() / "x", {}).error.empty(), false)
        << "a body shorter than announced is an error, not a download";
    EXPECT_FALSE(common::http_download("file:///etc/passwd", root.path() / "y", {}).ok());
}

TEST_F(CheckFixture, AvailableForcedOrNot) {
    struct Case {
        std::string latest, min;
        bool available, forced;
    };
    // The running version is 1.5.7. A minimum of 1.6.0 is above it and forces the update, while
    // 1.1.0 is not, so the update is only offered. With 1.5 as the latest, the release is older
    // than the running one and nothing is offered.
    const std::vector<Case> cases = {
        {"1.6.0", "1.6.0", true, true}, {"1.6.0", "1.1.0", true, false}, {"v1.5.7", "1.1.0", false, false},
        {"1.5", "1.0.0", false, false},
    };
    for (const auto& c : cases) {
        // "ab" is no real digest and there is no signature, yet the check must report no error:
        // both are judged only at download.
        manifest({{"version", c.latest},
                  {"min_version", c.min},
                  {"downloads", {{"linux-x64", {{"url", "http://x/a.tar.gz"}, {"sha256", "ab"}, {"size_mb", 1.5}}}}}});
        Updater u(options());
        UpdateInfo info = u.check_update();
        EXPECT_EQ(info.error, "") << c.latest;
        EXPECT_EQ(info.update_available, c.available) << c.latest << " min " << c.min;
        EXPECT_EQ(info.force_update, c.forced) << c.latest << " min " << c.min;
        EXPECT_EQ(u.get_pending_update().has_value(), c.available);
        if (c.available) {
            EXPECT_EQ(info.download_url, "http://x/a.tar.gz");
            EXPECT_DOUBLE_EQ(info.size_mb, 1.5);
        }
    }
}

TEST_F(CheckFixture, ContainerAndUnreachableBootstrap) {
    UpdaterOptions o = options();
    o.docker = true;
    Updater docker(o);
    EXPECT_EQ(docker.check_update().error, "Docker mode — use 'docker pull' to update");
    EXPECT_EQ(docker.perform_update()["message"], "Docker mode — use 'docker pull' to update");
    // No request at all shows that the container test comes before any network call.
    EXPECT_EQ(server.requests(), 0u);

    o.docker = false;
    // A loopback port on which nothing is expected to listen, so the connection fails without
    // leaving the machine.
    o.bootstrap_url = "http://127.0.0.1:1";
    Updater down(o);
    UpdateInfo info = down.check_update();
    EXPECT_FALSE(info.update_available);
    EXPECT_NE(info.error, "");
    EXPECT_FALSE(down.perform_update()["success"].get<bool>());
}

TEST_F(CheckFixture, DownloadRefusals) {
    const std::string archive = "archive bytes";
    FakeReleaseServer::Reply good;
    good.body = archive;
    server.set("/good.tar.gz", good);
    FakeReleaseServer::Reply lying;
    lying.body = "tiny";
    lying.announced_length = MAX_DOWNLOAD_SIZE + 1;
    server.set("/lying.tar.gz", lying);
    FakeReleaseServer::Reply chunked;
    chunked.chunked_bytes = MAX_DOWNLOAD_SIZE + 65536;
    server.set("/chunked.tar.gz", chunked);

    crypto::KeyPair other = crypto::generate_signing_keypair();
    // Builds what a check would have produced, without running one. The digest always belongs to
    // the archive text above, whatever the path serves. An empty signer leaves the manifest
    // unsigned, and a non-empty sig replaces the signature.
    auto info_for = [&](const std::string& path, const std::string& signer_private, const std::string& sig = "") {
        Json m = testing::signed_manifest("1.6.0", server.url() + path, archive, signer_private, sig);
        UpdateInfo info;
        info.update_available = true;
        info.latest = "1.6.0";
        info.download_url = m["downloads"]["linux-x64"]["url"];
        info.sha256 = m["downloads"]["linux-x64"]["sha256"];
        info.signature = common::json_text(m["downloads"]["linux-x64"], "signature");
        return info;
    };
    struct Case {
        const char* name;
        UpdateInfo info;
        std::optional<std::string> key;
    };
    UpdateInfo wrong_sha = info_for("/good.tar.gz", release.private_key);
    wrong_sha.sha256 = std::string(64, '0');
    // Signed again over the false digest, so the signature holds and only comparing the digest
    // with the file can refuse it.
    wrong_sha.signature = common::to_hex(crypto::sign("1.6.0:linux-x64:" + wrong_sha.sha256, release.private_key));
    // The signature over 1.6.1 is made with the right key and the right digest, so it fails only
    // because the version is part of the signed text.
    const std::vector<Case> cases = {
        {"announced length past the cap", info_for("/lying.tar.gz", release.private_key), std::nullopt},
        {"chunked body past the cap", info_for("/chunked.tar.gz", release.private_key), std::nullopt},
        {"wrong sha256", wrong_sha, std::nullopt},
        {"missing signature", info_for("/good.tar.gz", ""), std::nullopt},
        {"another key's signature", info_for("/good.tar.gz", other.private_key), std::nullopt},
        {"signature over another version", info_for("/good.tar.gz", "", common::to_hex(crypto::sign(
                                                        "1.6.1:linux-x64:" + common::sha256_hex(archive),
                                                        release.private_key))),
         std::nullopt},
        {"no release key configured", info_for("/good.tar.gz", release.private_key), std::string()},
        {"missing file", info_for("/absent.tar.gz", release.private_key), std::nullopt},
    };
    for (const auto& c : cases) {
        UpdaterOptions o = options();
        // No value keeps the fixture's key; an empty string overwrites it with no key.
        if (c.key) o.release_key = *c.key;
        Updater u(o);
        int last = -1;
        auto path = u.download_update(c.info, [&](int p) { last = p; });
        EXPECT_FALSE(path) << c.name;
        EXPECT_EQ(u.get_download_progress(), 0) << c.name;
    }
    // The announced length is refused before a byte is written: the temporary folder holds nothing.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        if (e.path().filename().string().rfind("velk-update-", 0) == 0) {
            EXPECT_FALSE(fs::exists(e.path() / "lying.tar.gz")) << e.path();
        }
    }

    Updater u(options());
    std::vector<int> seen;
    auto path = u.download_update(info_for("/good.tar.gz", release.private_key), [&](int p) { seen.push_back(p); });
    ASSERT_TRUE(path);
    EXPECT_EQ(testing::read_bytes(*path), archive);
    EXPECT_EQ(path->filename(), "good.tar.gz");
    EXPECT_EQ(path->parent_path().filename().string().rfind("velk-update-", 0), 0u);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(u.get_download_progress(), 100);
    // A finished download stays in its own folder until the caller removes it.
    fs::remove_all(path->parent_path());
}

}  // namespace
}  // namespace velk::network
