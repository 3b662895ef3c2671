/*
 * Runs the install half of the updater against real folders: unpacking, replacing the program,
 * rolling back and clearing old backups. The fixture lays out a packaged program under a temporary
 * root; a test writes an archive beside it, hands it to an Updater or straight to unpack_archive,
 * and then judges the files left on disk as well as the return value. The last test goes all the
 * way from a signed manifest on a local server to the replaced program.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "tests/fakes/fake_release_server.h"
#include "velk/network/updater.h"
#include "velk/network/updater_test_support.h"

namespace velk::network {
namespace {

using common::Json;
using testing::ArchiveEntry;
using tests::fakes::FakeReleaseServer;
namespace fs = std::filesystem;

// root must stay the first member: members are initialised in declaration order, and app and exe
// are derived from it.
struct InstallFixture : ::testing::Test {
    common::testing::TempRoot root;
    fs::path app = root.path() / "app";
    fs::path exe = app / "VELK-Node";
    void SetUp() override {
        fs::create_directories(app);
        std::ofstream(exe) << "old program bytes";
        fs::permissions(exe, static_cast<fs::perms>(0755));
        // No archive here holds this file, so its survival shows that an install adds to the
        // folder instead of replacing it.
        std::ofstream(app / "notes.txt") << "keep me";
    }
    UpdaterOptions options() {
        UpdaterOptions o;
        o.current_version = "1.5.7";
        o.executable = exe;
        o.backup_dir = root.path() / "backup";
        o.docker = false;
        o.platform_key = "linux-x64";
        return o;
    }
    // Writes beside app, not in it, so that the archive itself never shows up in a snapshot of
    // app.
    fs::path archive(const std::string& name, const std::vector<ArchiveEntry>& entries) {
        fs::path p = root.path() / name;
        testing::write_archive(p, entries);
        return p;
    }
};

TEST_F(InstallFixture, HostileArchivesLeaveTheInstallFolderUntouched) {
    const auto before = testing::snapshot(app);
    struct Case {
        const char* name;
        std::string file;
        std::vector<ArchiveEntry> entries;
    };
    const ArchiveEntry good{"VELK-Node", ArchiveEntry::File, "new program bytes"};
    // The link cases fail for different reasons. "lib" sits at the top, so the first ".." of its
    // target has no folder left to climb from. "here" pointing to "." is allowed, but it is then
    // remembered as a link, and "here/out" is refused for passing through it. j.zip passes the
    // entry checks, so its refusal must come from the missing program.
    const std::vector<Case> cases = {
        {"tar climbing out", "a.tar.gz", {good, {"../evil", ArchiveEntry::File, "x"}}},
        {"tar absolute path", "b.tar.gz", {good, {"/tmp/velk-evil-abs", ArchiveEntry::File, "x"}}},
        {"tar symlink out", "c.tar.gz", {{"lib", ArchiveEntry::Symlink, "../../etc"}, good}},
        {"tar absolute symlink", "d.tar.gz", {{"lib", ArchiveEntry::Symlink, "/etc"}, good}},
        {"tar symlink through a link", "e.tar.gz",
         {{"here", ArchiveEntry::Symlink, "."}, {"here/out", ArchiveEntry::Symlink, "../x"}, good}},
        {"tar hard link out", "f.tar.gz", {{"VELK-Node", ArchiveEntry::Hardlink, "../../etc/passwd"}}},
        {"tar device", "g.tar.gz", {good, {"null", ArchiveEntry::Device, ""}}},
        {"tar fifo", "h.tar.gz", {good, {"pipe", ArchiveEntry::Fifo, ""}}},
        {"zip climbing out", "i.zip", {good, {"../evil", ArchiveEntry::File, "x"}}},
        {"zip without the program", "j.zip", {{"README", ArchiveEntry::File, "x"}}},
        {"unknown format", "k.rar", {good}},
    };
    for (const auto& c : cases) {
        // write_archive would make a gzipped tar under this name, so the case writes three plain
        // bytes instead and its entry list goes unused.
        fs::path a = c.file == "k.rar" ? root.path() / "k.rar" : archive(c.file, c.entries);
        if (c.file == "k.rar") std::ofstream(a) << "rar";
        Updater u(options());
        EXPECT_FALSE(u.install_update(a)) << c.name;
        EXPECT_EQ(testing::snapshot(app), before) << c.name;
        EXPECT_FALSE(fs::exists(a)) << c.name << ": the archive is deleted in every case";
    }
    EXPECT_FALSE(fs::exists(root.path() / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/velk-evil-abs"));
}

TEST_F(InstallFixture, UnpackRefusesBeforeWritingAnything) {
    fs::path into = root.path() / "into";
    fs::create_directories(into);
    // The bad entry comes second, so the folder stays empty only if all headers are checked before
    // the first write.
    fs::path a = archive("late.tar.gz", {{"first", ArchiveEntry::File, "1"}, {"../late", ArchiveEntry::File, "2"}});
    EXPECT_NE(unpack_archive(a, into), "");
    EXPECT_TRUE(fs::is_empty(into));
    // d/f has to come before h, because a hard link is made from the file already on disk. A
    // symbolic link needs no existing target.
    fs::path ok = archive("ok.tar.gz", {{"d", ArchiveEntry::Dir, ""},
                                        {"d/f", ArchiveEntry::File, "data", 0644},
                                        {"l", ArchiveEntry::Symlink, "d/f"},
                                        {"h", ArchiveEntry::Hardlink, "d/f"}});
    EXPECT_EQ(unpack_archive(ok, into), "");
    EXPECT_EQ(testing::read_bytes(into / "l"), "data");
    EXPECT_EQ(testing::read_bytes(into / "h"), "data");
}

TEST_F(InstallFixture, InstallKeepsABackupAndRollbackRestoresTheOldBytes) {
    Updater u(options());
    // Everything sits under one top folder with the same name as the program inside it. The checks
    // below expect that folder to be stripped: VELK-Node/data/table.txt ends up as
    // app/data/table.txt.
    fs::path a = archive("VELK-Node-v1.6.0-linux-x64.tar.gz",
                         {{"VELK-Node", ArchiveEntry::Dir, ""},
                          {"VELK-Node/VELK-Node", ArchiveEntry::File, "new program bytes", 0700},
                          {"VELK-Node/data", ArchiveEntry::Dir, ""},
                          {"VELK-Node/data/table.txt", ArchiveEntry::File, "table"}});
    ASSERT_TRUE(u.install_update(a));
    EXPECT_EQ(testing::read_bytes(exe), "new program bytes");
    // The archive gives the program 0700, so this shows that the installed mode is not simply the
    // entry's.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(testing::read_bytes(app / "data" / "table.txt"), "table");
    EXPECT_EQ(testing::read_bytes(app / "notes.txt"), "keep me");
    EXPECT_EQ(testing::read_bytes(root.path() / "backup" / "last_version.txt"), "1.5.7");
    int backups = 0;
    for (const auto& e : fs::directory_iterator(root.path() / "backup")) {
        const std::string n = e.path().filename().string();
        if (n.rfind("VELK-Node.", 0) == 0 && n.size() > 7 && n.substr(n.size() - 7) == ".backup") {
            ++backups;
            EXPECT_EQ(testing::read_bytes(e.path()), "old program bytes");
        }
    }
    EXPECT_EQ(backups, 1);
    for (const auto& e : fs::directory_iterator(app)) {
        EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << "no temporary left behind";
    }

    ASSERT_TRUE(u.rollback());
    EXPECT_EQ(testing::read_bytes(exe), "old program bytes");
}

TEST_F(InstallFixture, BuildTreeBinaryIsNeverBackedUpOrRolledBack) {
    UpdaterOptions o = options();
    o.executable = root.path() / "build" / "velk_node";
    o.source_root = root.path() / "src";
    fs::create_directories(o.source_root);
    Updater u(o);
    EXPECT_FALSE(u.is_packaged());
    EXPECT_EQ(u.get_install_dir(), o.source_root);
    EXPECT_FALSE(u.rollback());
    EXPECT_FALSE(u.restart_node());
    // Here the program is at the top of the archive with no folder around it; install_update has
    // to take both layouts.
    ASSERT_TRUE(u.install_update(archive("r.zip", {{"VELK-Node", ArchiveEntry::File, "new"}})));
    EXPECT_EQ(testing::read_bytes(o.source_root / "VELK-Node"), "new");
    EXPECT_FALSE(fs::exists(root.path() / "backup" / "last_version.txt"));
}

TEST_F(InstallFixture, CleanupKeepsTheThreeNewestBackups) {
    Updater u(options());
    fs::create_directories(root.path() / "backup");
    for (int i = 0; i < 5; ++i) {
        fs::path b = root.path() / "backup" / ("VELK-Node.2026010" + std::to_string(i) + "_000000.backup");
        std::ofstream(b) << i;
        // Backup 0 is made 10 hours old and backup 4 only 6, so the order by time agrees with the
        // order by name, and 2, 3 and 4 are the newest either way.
        fs::last_write_time(b, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    std::ofstream(app / "VELK-Node.old") << "old";
    u.cleanup_old_files();
    EXPECT_FALSE(fs::exists(app / "VELK-Node.old"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root.path() / "backup")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"VELK-Node.20260102_000000.backup", "VELK-Node.20260103_000000.backup",
                                               "VELK-Node.20260104_000000.backup"}));
}

TEST_F(InstallFixture, PerformUpdateFromASignedRelease) {
    FakeReleaseServer server;
    crypto::KeyPair release = crypto::generate_signing_keypair();
    fs::path a = archive("src.tar.gz", {{"VELK-Node", ArchiveEntry::File, "new program bytes"}});
    // The manifest's digest and signature are computed from these bytes, so the served file must
    // match them exactly.
    const std::string bytes = testing::read_bytes(a);
    FakeReleaseServer::Reply file;
    file.body = bytes;
    server.set("/releases/VELK-Node-v1.6.0-linux-x64.tar.gz", file);
    FakeReleaseServer::Reply status;
    status.body =
        testing::signed_manifest("1.6.0", server.url() + "/releases/VELK-Node-v1.6.0-linux-x64.tar.gz", bytes,
                                 release.private_key)
            .dump();
    server.set("/network/bootstrap/status", status);

    UpdaterOptions o = options();
    o.bootstrap_url = server.url();
    o.release_key = common::to_hex(release.public_key);
    Updater u(o);
    std::vector<std::string> stages;
    Json r = u.perform_update([&](const std::string& s, int) {
        // Progress may be reported many times within a stage. Dropping only consecutive repeats
        // leaves the order of the stages, and a stage entered twice would still show twice.
        if (stages.empty() || stages.back() != s) stages.push_back(s);
    });
    EXPECT_EQ(r, (Json{{"success", true}, {"message", "Updated to 1.6.0 — restart required"}, {"version", "1.6.0"},
                       {"needs_restart", true}}));
    EXPECT_EQ(stages, (std::vector<std::string>{"checking", "downloading", "installing", "done"}));
    EXPECT_EQ(testing::read_bytes(exe), "new program bytes");

    // The same release without the configured key installs nothing.
    std::ofstream(exe) << "old program bytes";
    o.release_key = std::string();
    Updater unkeyed(o);
    // With an empty key download_update returns no path, so the update stops at that step and
    // reports its message.
    EXPECT_EQ(unkeyed.perform_update()["message"], "Download failed");
    EXPECT_EQ(testing::read_bytes(exe), "old program bytes");
}

}  // namespace
}  // namespace velk::network
