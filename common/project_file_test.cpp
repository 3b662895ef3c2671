/*
 * Checks that the functions which write, create, append to and read project files stay inside the
 * project folder and its permitted parts. All tests but the last start from one fixture: a project
 * beside an outside folder, with links planted between them. A test calls a function with a path
 * that leads out, then looks at the disk from both sides, since an exception alone does not prove
 * that nothing was written. Refusals are told apart by the wording of the std::runtime_error, so
 * changing a message breaks these tests.
 */
#include "common/project_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Opens through links and gives an empty string for a file that cannot be opened. A matching text
// therefore does not show that the name is a regular file, nor an empty result that the file
// exists; tests that care check that separately.
std::string project_file_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A project with a file and a folder outside it, and links planted inside it that point out and in.
struct LinkedProject {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    testing::TempRoot root;
    fs::path project = root.path() / "project", outside = root.path() / "outside";
    LinkedProject() {
        fs::create_directories(project / "tests" / "real");
        fs::create_directories(outside);
        // The text the tests compare against afterwards: any write that got through a link would
        // change it.
        std::ofstream(outside / "usercustomize.py") << "original\n";
        // The three links cover a file outside, a folder outside and a folder inside the project.
        // The first two must not be followed; the third may be, because it resolves to tests/real.
        fs::create_symlink(outside / "usercustomize.py", project / "tests" / "test_x.py");
        fs::create_symlink(outside, project / "tests" / "unit");
        fs::create_symlink(project / "tests" / "real", project / "tests" / "inner");
    }
};

TEST(ProjectFileTest, AWriteNeverFollowsALinkOutOfTheProject) {
    LinkedProject p;
    // Stands before the write so that the warning logged during it is captured.
    testing::LogLines log("common.project_file");
    const ProjectWrite w = write_project_file(p.project, "tests/test_x.py", "generated\n");
    EXPECT_TRUE(w.replaced_link);
    EXPECT_FALSE(fs::is_symlink(p.project / "tests" / "test_x.py"));
    EXPECT_EQ(project_file_text(p.project / "tests" / "test_x.py"), "generated\n");
    EXPECT_EQ(project_file_text(p.outside / "usercustomize.py"), "original\n");
    EXPECT_EQ(log.with("Replaced a link with a regular file").size(), 1u);

    // The second path has a missing folder behind the outward link, so a writer that created
    // folders before checking the link would leave outside/new. The fourth is absolute, and the
    // last names an existing folder where the file should go.
    const struct {
        fs::path path;
        const char* error;
    } refused[] = {
        {"tests/unit/usercustomize.py", "refused a path through a folder outside the project"},
        {"tests/unit/new/deeper.py", "refused a path through a folder outside the project"},
        {"../outside/usercustomize.py", "refused a path outside the project"},
        {p.outside / "usercustomize.py", "refused a path outside the project"},
        {"tests/real", "a folder stands at"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.string());
        try {
            write_project_file(p.project, c.path, "generated\n");
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(project_file_text(p.outside / "usercustomize.py"), "original\n");
    EXPECT_FALSE(fs::exists(p.outside / "new"));
    // Counting the entries also catches files under unexpected names, such as a leftover temporary
    // file: only usercustomize.py may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(p.outside), fs::directory_iterator()), 1);
}

TEST(ProjectFileTest, FoldersAreCreatedAndALinkInsideTheProjectIsFollowed) {
    LinkedProject p;
    write_project_file(p.project, p.project / "tests/integration/deep/test_a.py", "a\n");
    EXPECT_EQ(project_file_text(p.project / "tests/integration/deep/test_a.py"), "a\n");
    write_project_file(p.project, "tests/inner/test_b.py", "b\n");
    EXPECT_EQ(project_file_text(p.project / "tests/real/test_b.py"), "b\n");
    // Overwriting keeps one file and leaves no temporary file behind.
    write_project_file(p.project, "tests/real/test_b.py", "b2\n");
    EXPECT_EQ(project_file_text(p.project / "tests/real/test_b.py"), "b2\n");
    // The folder has received test_b.py twice, once through tests/inner and once directly, so a
    // count of 2 would mean a stray temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(p.project / "tests/real"), fs::directory_iterator()), 1);
}

TEST(ProjectFileTest, ACreateOnlyWriteLeavesWhatStandsThere) {
    LinkedProject p;
    EXPECT_TRUE(create_project_file(p.project, "tests/__init__.py", ""));
    EXPECT_FALSE(create_project_file(p.project, "tests/__init__.py", "again"));
    // The first call created the file empty, so any text here would come from the second call,
    // which had to leave it alone.
    EXPECT_EQ(project_file_text(p.project / "tests/__init__.py"), "");
    EXPECT_FALSE(create_project_file(p.project, "tests/test_x.py", "x"));  // a link: left alone, not followed
    EXPECT_EQ(project_file_text(p.outside / "usercustomize.py"), "original\n");
    // An occupied name is an ordinary answer of false, but a folder on the way that leads outside
    // is an error, so callers must be ready for both.
    EXPECT_THROW(create_project_file(p.project, "tests/unit/__init__.py", ""), std::runtime_error);
    EXPECT_FALSE(fs::exists(p.outside / "__init__.py"));
}

TEST(ProjectFileTest, NoWriterPutsAFileInTheProjectsGitFolder) {
    LinkedProject p;
    fs::create_directories(p.project / ".git");
    fs::create_directory_symlink(p.project / ".git", p.project / "cfg");  // a link on the way into .git
    struct Case {
        const char* path;
        bool refused;
    };
    // The name is compared as a whole path part: .gitignore merely starts with .git and lib.git
    // merely ends with it, so both stay writable, while other letter case and a trailing dot or
    // space still count as .git.
    const Case cases[] = {
        {".git/config", true},
        {".git/hooks/pre-commit", true},
        {"backend/.git/config", true},  // a nested repository's, created where there was none
        {".GIT/config", true},
        {".git./config", true},
        {".git /info/attributes", true},
        {"src/../.git/config", true},
        {"cfg/config", true},
        {".gitignore", false},
        {".gitattributes", false},
        {".github/workflows/ci.yml", false},
        {"vendor/lib.git/README", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // names_git_folder judges only the spelling of the path. In cfg/config no part is .git, so
        // it answers false, and the writer has to notice where the cfg link leads.
        EXPECT_EQ(names_git_folder(c.path), c.refused && std::string(c.path) != "cfg/config");
        bool threw = false;
        try {
            write_project_file(p.project, c.path, "[core]\n\tfsmonitor = /tmp/x\n");
        } catch (const std::runtime_error& e) {
            threw = true;
            // This holds for cfg/config too, so the message must mention .git even though the path
            // given does not.
            EXPECT_NE(std::string(e.what()).find(".git"), std::string::npos) << e.what();
        }
        EXPECT_EQ(threw, c.refused);
        bool create_threw = false;
        try {
            // The suffix gives a name the write above has not used, so for accepted paths the call
            // really creates a file instead of finding one there.
            create_project_file(p.project, std::string(c.path) + ".new", "x");
        } catch (const std::runtime_error&) {
            create_threw = true;
        }
        EXPECT_EQ(create_threw, c.refused);
    }
    EXPECT_FALSE(fs::exists(p.project / ".git/config"));
    // The refusal must come before missing folders are made, or an empty backend/.git would
    // remain.
    EXPECT_FALSE(fs::exists(p.project / "backend/.git"));
}

TEST(ProjectFileTest, AnAppendNeverFollowsALinkOutOfTheProject) {
    LinkedProject p;
    ::mkfifo((p.outside / "pipe").c_str(), 0600);
    fs::create_symlink(p.outside / "pipe", p.project / "tests" / "pipe.jsonl");
    EXPECT_FALSE(append_project_line(p.project, "tests/new.jsonl", "one").replaced_link);
    append_project_line(p.project, "tests/new.jsonl", "two");
    EXPECT_EQ(project_file_text(p.project / "tests/new.jsonl"), "one\ntwo\n");
    // A link at the name (to a file, or to a pipe that would block) becomes a file holding only the line.
    for (const char* linked : {"tests/test_x.py", "tests/pipe.jsonl"}) {
        SCOPED_TRACE(linked);
        EXPECT_TRUE(append_project_line(p.project, linked, "line").replaced_link);
        EXPECT_FALSE(fs::is_symlink(p.project / linked));
        EXPECT_EQ(project_file_text(p.project / linked), "line\n");
    }
    EXPECT_EQ(project_file_text(p.outside / "usercustomize.py"), "original\n");
    for (const fs::path& refused : {fs::path("tests/unit/usercustomize.py"), fs::path("tests/unit/deeper/x.jsonl"),
                                    fs::path("../outside/usercustomize.py"), fs::path("tests/real")}) {
        SCOPED_TRACE(refused.string());
        EXPECT_THROW(append_project_line(p.project, refused, "line"), std::runtime_error);
    }
    EXPECT_EQ(project_file_text(p.outside / "usercustomize.py"), "original\n");
    EXPECT_FALSE(fs::exists(p.outside / "deeper"));
}

TEST(ProjectFileTest, ReadersAndAppendersRefuseLinksHardLinksAndControlBytes) {
    LinkedProject p;
    std::ofstream(p.outside / ".env") << "API_KEY=planted-key\n";
    // A hard link is no symbolic link and looks like a regular file; only its link count, here 2,
    // shows that the same bytes have another name outside the project.
    fs::create_hard_link(p.outside / ".env", p.project / "requirements.txt");
    fs::create_symlink(p.outside / ".env", p.project / "package.json");
    std::ofstream(p.project / "tests/real/ok.txt") << "fine\n";
    ::mkfifo((p.project / "tests/fifo").c_str(), 0600);
    // The length is given because a plain C string would end at the NUL: "tests/a" is 7 bytes, the
    // NUL 1 and "b.txt" 5, which makes 13.
    const std::string nul_name = std::string("tests/a\0b.txt", 13);
    struct Case {
        fs::path path;
        const char* error;  // "" when the read succeeds
    };
    const Case cases[] = {
        {"tests/real/ok.txt", ""},
        {"tests/inner/ok.txt", ""},  // a linked folder inside the project is followed
        {"requirements.txt", "refused a file with more than one link"},
        {"package.json", "refused to read through a link"},
        {"tests/test_x.py", "refused to read through a link"},
        {"tests/unit/usercustomize.py", "refused a path through a folder outside the project"},
        {"../outside/.env", "refused a path outside the project"},
        {"tests/fifo", "refused to read what is not a regular file"},
        {"tests/line\nbreak.txt", "refused a path holding a NUL or control character"},
        {fs::path(nul_name), "refused a path holding a NUL or control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Both paths that succeed reach the same ok.txt, one directly and one through tests/inner,
        // so one expected text serves for both.
        if (*c.error == '\0') {
            EXPECT_EQ(read_project_file(p.project, c.path), std::optional<std::string>("fine\n"));
            continue;
        }
        try {
            read_project_file(p.project, c.path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 can match only at the start, so the message has to begin with
            // the reason.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
            // The refusal names the path it refused.
            std::string named = c.path.string();
            // The message shows a control byte as an escape, so the expected name is rewritten
            // likewise: the newline in tests/line\nbreak.txt becomes the four characters \x0a.
            if (const auto at = named.find_first_of(std::string("\n\0", 2)); at != std::string::npos)
                named.replace(at, 1, named[at] == '\n' ? "\\x0a" : "\\x00");
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
    }
    // A missing folder on the way and a missing file both give nullopt rather than an exception.
    EXPECT_EQ(read_project_file(p.project, "missing/deeper.txt"), std::nullopt);
    EXPECT_EQ(read_project_file(p.project, "tests/missing.txt"), std::nullopt);

    // An appender given the hard link or a control byte writes nothing anywhere.
    for (const fs::path& refused : {fs::path("requirements.txt"), fs::path("tests/x\x01.jsonl"), fs::path(nul_name)}) {
        SCOPED_TRACE(refused.string());
        EXPECT_THROW(append_project_line(p.project, refused, "line"), std::runtime_error);
        // The added \x7f is a control character as well, so even requirements.txt, whose own
        // spelling is fine, becomes a refused name here.
        EXPECT_THROW(write_project_file(p.project, refused.string() + ".new\x7f", "x"), std::runtime_error);
    }
    EXPECT_EQ(project_file_text(p.outside / ".env"), "API_KEY=planted-key\n");
    // Cut at its NUL, nul_name would read tests/a; a file there would mean the check came after
    // the path was passed on as a C string.
    EXPECT_FALSE(fs::exists(p.project / "tests/a"));
}

TEST(ProjectFileTest, NoReaderOrWriterGoesThroughAMountInsideTheProject) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    LinkedProject p;
    std::ofstream(p.outside / ".env") << "API_KEY=planted-key\n";
    fs::create_directories(p.project / "mounted");
    // A file can be bind mounted only over an existing file, so this one serves as the mount
    // point.
    std::ofstream(p.project / "env-file") << "placeholder\n";
    if (run(Sandbox::own, {"mount", "--bind", p.outside.string(), (p.project / "mounted").string()})
            .exit_code != 0)
        GTEST_SKIP() << "this machine refuses a bind mount";
    const bool file_mounted = run(Sandbox::own, {"mount", "--bind", (p.outside / ".env").string(),
                                                 (p.project / "env-file").string()})
                                  .ok();
    // Declared after p and so destroyed before it: the mounts are undone before the temporary
    // folders go, also when an exception leaves the test.
    struct Unmount {
        std::vector<fs::path> at;
        ~Unmount() {
            for (const auto& a : at) run(Sandbox::own, {"umount", a.string()});
        }
    } unmount{{p.project / "mounted"}};
    // Added only when that mount succeeded, so umount is not run on a plain file.
    if (file_mounted) unmount.at.push_back(p.project / "env-file");
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {"mounted/.env", "refused a path through a mount point inside the project"},
        {"env-file", "refused to read a file mounted inside the project"},
    };
    for (const auto& c : cases) {
        if (c.path == "env-file" && !file_mounted) continue;
        SCOPED_TRACE(c.path.string());
        try {
            read_project_file(p.project, c.path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(write_project_file(p.project, "mounted/planted.txt", "x"), std::runtime_error);
    // The mounted folder and outside are the same directory, so a file planted through the mount
    // would show up here.
    EXPECT_FALSE(fs::exists(p.outside / "planted.txt"));
}

TEST(ProjectFileTest, AnAppendNeverWritesThroughASecondNameOfTheFile) {
    // A project's test made its log a second name of the repository's configuration.
    testing::TempRoot root;
    const fs::path project = root.path() / "project";
    fs::create_directories(project / ".git");
    std::ofstream(project / ".git/config") << "[core]\n\tbare = false\n";
    // The path build.log has no .git part and crosses no link, so neither of those checks can stop
    // the append; the file's link count has to.
    fs::create_hard_link(project / ".git/config", project / "build.log");
    try {
        append_project_line(project, "build.log", "[core] fsmonitor = /tmp/x");
        ADD_FAILURE() << "appended";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "refused a file with more than one link: build.log");
    }
    EXPECT_EQ(project_file_text(project / ".git/config"), "[core]\n\tbare = false\n");
}

}  // namespace
}  // namespace common
