// A model's file name is judged as Unicode text by one rule, and an answer is judged whole: each refusal
// says its true reason, and a name that may be written is not refused.
#include "pipeline/modules/build/project_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

// Each row gives a name and the exact text model_path_fault must return for it. That function
// checks raw bytes first, then UTF-8 validity, then Unicode categories, so the wording shows which
// step caught the name. U+0085, for instance, is encoded as C2 85: neither byte is below 0x20 or
// equal to 0x7f, so it passes the byte loop and is reported as a control character, while \x01 is
// reported as a control byte.
TEST(ModelFileNames, EachUnicodeClassIsJudgedByOneRule) {
    struct Case {
        const char* name;
        // A std::string with an explicit length keeps what follows an embedded NUL. The NUL row
        // passes 10, the count of a/.. (4), the NUL (1) and /x.py (5).
        std::string file;
        std::string fault;  // empty: the name is sound
    };
    const std::vector<Case> cases = {
        {"plain", "backend/app/items.py", ""},
        {"a plain space", "docs/User Guide.md", ""},
        {"Thai letters and combining vowels", "docs/\u0e04\u0e39\u0e48\u0e21\u0e37\u0e2d.md", ""},
        {"an accent", "backend/app/caf\u00e9.py", ""},
        {"a NUL byte", std::string("a/..\0/x.py", 10), "it holds a NUL byte"},
        {"a C0 control", "a\x01.py", "it holds the control byte \\x01"},
        {"a two-byte C1 control", "a\u0085b.py", "it holds the control character U+0085"},
        {"a right-to-left override", "app/\u202egpj.py", "it holds the format character U+202E"},
        {"a zero-width space", "app/a\u200bb.py", "it holds the format character U+200B"},
        {"a zero-width joiner", "app/a\u200db.py", "it holds the format character U+200D"},
        {"a byte order mark", "\ufeffmain.py", "it holds the format character U+FEFF"},
        {"a line separator", "app/a\u2028b.py", "it holds the separator character U+2028"},
        {"a paragraph separator", "app/a\u2029b.py", "it holds the separator character U+2029"},
        {"a no-break space", "app/a\u00a0b.py", "it holds the separator character U+00A0"},
        {"an ideographic space", "app/a\u3000b.py", "it holds the separator character U+3000"},
        {"a backslash", "a\\..\\x.py", "it holds a backslash"},
        {"text that is not UTF-8", "a\xff.py", "it is not UTF-8 text"},
    };
    for (const auto& c : cases) EXPECT_EQ(model_path_fault(c.file), c.fault) << c.name;
    // A refused character is shown by its number, so it cannot turn the line it is shown in around.
    EXPECT_EQ(shown_model_path("app/\u202egpj.py"), "app/U+202Egpj.py");
}

// The tree is real because name_refusal asks the disk: it resolves links and lists folders to find
// names equal after normalisation. The outside folder is a sibling of the project under one
// temporary root, so a path resolved into it starts with ".." relative to the project.
TEST(ModelFileNames, AnAnswerIsRefusedWithTheTrueReasonOfEachName) {
    common::testing::TempRoot root;
    const fs::path project = root.path() / "shop";
    const fs::path outside = root.path() / "elsewhere";
    fs::create_directories(project / "backend/app");
    fs::create_directories(project / ".git");
    fs::create_directories(outside);
    // The row with the decomposed spelling needs a file system that keeps the two spellings apart.
    // If a lookup of one found the other, name_refusal would take the name as existing and go on
    // without a refusal.
    std::ofstream(project / "backend/app/caf\u00e9.py") << "X = 1\n";  // composed: é is one code point
    // The text backend/out/x.py has no climb in it, so only resolving this link can reveal that
    // the file would land in elsewhere.
    fs::create_symlink(outside, project / "backend/out");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> refusals;
    };
    // Refusals follow the order of the files, and a sound name adds no entry. In the two-forms row
    // the docs folder does not exist, so the disk scan finds no match; both names reduce to the
    // same composed key once "./" is dropped, and the second is refused with the first spelling
    // quoted.
    const std::vector<Case> cases = {
        {"sound names, an existing file among them",
         {"backend/app/items.py", "backend/app/caf\u00e9.py", "backend/tests/test_items.py", "docs/a b.md"},
         {}},
        {"a climb out", {"backend/../../x.py"}, {"Refused path outside the project: backend/../../x.py"}},
        {"a link that leads out",
         {"backend/out/x.py"},
         {"Refused path outside the project: backend/out/x.py (a link on its way leads out of it)"}},
        {"a file in .git",
         {".git/hooks/pre-commit"},
         {"Refused a file inside the project's .git: .git/hooks/pre-commit"}},
        {"the runner's state file",
         {".pipeline_state.json"},
         {"Refused .pipeline_state.json: .pipeline_state.json is the runner's own file"}},
        {"the runner's coverage folder",
         {".pipeline_coverage/t.json"},
         {"Refused .pipeline_coverage/t.json: .pipeline_coverage is the runner's own file"}},
        {"an absolute name", {"/etc/passwd"}, {"Refused the file name \"/etc/passwd\": it is absolute"}},
        {"a home folder", {"~/.bashrc"}, {"Refused the file name \"~/.bashrc\": it names a home folder"}},
        {"a folder",
         {"backend/app/"},
         {"Refused the file name \"backend/app/\": it names a folder, not a file"}},
        {"an existing name in another normal form",
         {"backend/app/cafe\u0301.py"},
         {"Refused backend/app/cafe\u0301.py: its name equals the existing backend/app/caf\u00e9.py after "
          "Unicode "
          "normalisation"}},
        {"one file named twice",
         {"backend/app/a.py", "backend/app/b.py", "backend/app/a.py"},
         {"Refused backend/app/a.py: the answer names this file twice"}},
        {"one file named twice in two normal forms",
         {"docs/re\u0301sume\u0301.md", "docs/./r\u00e9sum\u00e9.md"},
         {"Refused docs/./r\u00e9sum\u00e9.md: the answer names this file twice (as "
          "docs/re\u0301sume\u0301.md)"}},
        {"a format character, with a sound name beside it",
         {"backend/app/ok.py", "backend/app/\u202ecod.py"},
         {"Refused the file header \"backend/app/U+202Ecod.py\": it holds the format character U+202E"}},
    };
    // The rows can share one project because the call writes nothing to disk and keeps its list of
    // seen names only for its own duration.
    for (const auto& c : cases) EXPECT_EQ(answer_name_refusals(project, c.files), c.refusals) << c.name;
}

}  // namespace
}  // namespace pipeline::modules::build
