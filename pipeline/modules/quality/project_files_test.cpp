#include "pipeline/modules/quality/project_files.h"

#include <gtest/gtest.h>

#include <array>

#include "common/process.h"
#include "common/process_test_support.h"
#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::quality {
namespace {

using testing::QualityFixture;

std::vector<std::string> walk_texts(const fs::path& root, std::span<const std::string_view> skip) {
    std::vector<std::string> out;
    for (const auto& p : project_files(root, skip)) out.push_back(relative_text(p));
    return out;
}

TEST(ProjectFilesTest, SkipsNamesBelowTheProjectOnlyAndListsFilesBeforeSubfolders) {
    QualityFixture fx;
    // The project itself lives under a folder named like a skipped one.
    const fs::path project = fx.project() / "projects" / "app";
    QualityFixture::write_file(project / "b.py", "");
    QualityFixture::write_file(project / "a.py", "");
    QualityFixture::write_file(project / "src" / "main.py", "");
    QualityFixture::write_file(project / "node_modules" / "lib" / "x.js", "");
    QualityFixture::write_file(project / "src" / "projects" / "inner.py", "");
    constexpr std::array<std::string_view, 2> skip = {"node_modules", "projects"};
    EXPECT_EQ(walk_texts(project, skip), (std::vector<std::string>{"a.py", "b.py", "src/main.py"}));
}

TEST(ProjectFilesTest, LinksAreNotFollowedOutOfTheProject) {
    QualityFixture fx;
    const fs::path outside = fx.env().path() / "outside";
    QualityFixture::write_file(outside / "secret.py", "x");
    fx.write("real.py", "y");
    fs::create_symlink(outside / "secret.py", fx.project() / "leak.py");
    fs::create_directory_symlink(outside, fx.project() / "linked_dir");
    fs::create_symlink(fx.project() / "real.py", fx.project() / "alias.py");
    EXPECT_EQ(walk_texts(fx.project(), {}), (std::vector<std::string>{"alias.py", "real.py"}));
}

TEST(ProjectFilesTest, AReadShowsNoTextOfAFileOutsideTheProject) {
    // requirements.txt made another name of the node's .env would print its key in a dependency issue.
    QualityFixture fx;
    const fs::path outside = fx.env().path() / "outside";
    QualityFixture::write_file(outside / ".env", "API_KEY=planted-key\n");
    fx.write("src/app.py", "print(1)\n");
    fs::create_hard_link(outside / ".env", fx.project() / "requirements.txt");
    fs::create_symlink(outside / ".env", fx.project() / "package.json");
    fs::create_directory_symlink(outside, fx.project() / "linked");
    common::note_project_folder(fx.project());
    common::testing::LogLines log("quality.project_files");
    for (const char* rel : {"requirements.txt", "package.json", "linked/.env"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(read_project_text(fx.project() / rel), std::nullopt);
    }
    EXPECT_EQ(log.with("Not read: refused").size(), 3u);
    EXPECT_EQ(read_project_text(fx.project() / "src/app.py"), std::optional<std::string>("print(1)\n"));
    EXPECT_EQ(read_project_text(fx.project() / "missing.txt"), std::nullopt);
}

TEST(ProjectFilesTest, ExtensionIsTheTextFromTheLastDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".env", ""}, {"prod.env", ".env"}, {"a.tar.gz", ".gz"}, {"Makefile", ""}, {"dir/x.PY", ".PY"},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(extension_of(name), ext) << name;
}

TEST(ProjectFilesTest, UndecodableBytesAreDropped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xff" "b", "ab"},
        {"\xc0\xaf" "ok", "ok"},                 // overlong form
        {"x\xe0\xb8", "x"},                       // cut-off sequence at the end
        {"\xed\xa0\x80" "s", "s"},               // surrogate
        {"ไทย\xfe", "ไทย"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(drop_invalid_utf8(in), out);
}

TEST(ProjectFilesTest, LinesAreSplitAtEveryNewlineFormAndCutAtTheCapOnACharacterBoundary) {
    std::vector<std::pair<std::string, std::size_t>> seen;
    for_each_line("one\r\ntwo\rthreeไ\nfour", [&](std::string_view line, std::size_t n) {
        seen.emplace_back(std::string(line), n);
    }, 6);
    // "threeไ" is 8 bytes; a cap of 6 must not keep half of the Thai letter.
    const std::vector<std::pair<std::string, std::size_t>> want = {{"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}};
    EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace pipeline::modules::quality
