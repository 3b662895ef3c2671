// The pages' facts that are not settings: the README's map of the tree and first screen. (The settings
// themselves are checked against their declarations in common/settings_page_test.cpp.)
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string read_doc_page(const fs::path& p) { return read_text(p).value_or(""); }

// The text of one "## " section of a page, without its heading.
std::string doc_section(const std::string& page, const std::string& heading) {
    const std::size_t at = page.find("\n## " + heading + "\n");
    if (at == std::string::npos) return "";
    const std::size_t from = at + heading.size() + 5, to = page.find("\n## ", from);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(SettingsDocTest, TheReadmeMapNamesEveryFolderAndProgramOnce) {
    const fs::path root = VELK_TEST_SOURCE_DIR;
    const std::string map = doc_section(read_doc_page(root / "README.md"), "Map of the tree");
    ASSERT_FALSE(map.empty()) << "README.md has no map of the tree";
    // A row opens with four spaces and its paths, then two spaces or more before the description.
    std::map<std::string, std::string> rows;
    std::istringstream lines(map);
    std::string key;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 4 && line.starts_with("    ") && line[4] != ' ') {
            key = line.substr(
                4, line.find("  ", 4) == std::string::npos ? std::string::npos : line.find("  ", 4) - 4);
            EXPECT_FALSE(rows.count(key)) << "the map has two rows for " << key;
            rows[key] = line;
        } else if (!key.empty()) {
            rows[key] += " " + line;
        }
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name == ".git" || (name.starts_with(".") && name != ".ci") ||
            fs::exists(entry.path() / "CMakeCache.txt"))
            continue;
        bool named = false;
        for (const auto& [k, _] : rows)
            named = named || k.starts_with(name + "/") || k.find(", " + name + "/") != std::string::npos;
        EXPECT_TRUE(named) << "no row of the README's map opens with " << name << "/";
    }
    ASSERT_TRUE(rows.count("apps/")) << "the map has no row for apps/";
    for (const auto& entry : fs::directory_iterator(root / "apps")) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename().string() + "/";
        const std::string& text = rows["apps/"];
        std::size_t count = 0;
        for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1))
            count +=
                at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        EXPECT_EQ(count, 1u) << "the README's apps/ row names " << folder << " " << count << " times";
    }
}

// The README's first screen: after its two commands, one line each for the dashboard, the pipeline runner on
// a brief and a toolkit program. (That each `make` target it names exists and builds what those lines run is
// asked of make itself: tests/e2e/readme_first_screen_test.cpp.)
TEST(SettingsDocTest, TheReadmeFirstScreenSaysWhereToGo) {
    const std::string commands =
        doc_section(read_doc_page(fs::path(VELK_TEST_SOURCE_DIR) / "README.md"), "Commands");
    const std::size_t test_line = commands.find("    make test");
    ASSERT_NE(test_line, std::string::npos) << "the README's Commands section lost `make test`";
    std::vector<std::string> next;
    std::istringstream after(commands.substr(commands.find('\n', test_line) + 1));
    for (std::string line; next.size() < 3 && std::getline(after, line);) {
        if (!strip(line).empty()) next.push_back(line);
    }
    ASSERT_EQ(next.size(), 3u);
    EXPECT_NE(next[0].find("dashboard"), std::string::npos) << next[0];
    EXPECT_NE(next[1].find("apps/anvilrun/anvilrun \""), std::string::npos) << next[1];
    EXPECT_NE(next[2].find("toolkit"), std::string::npos) << next[2];
}

}  // namespace
}  // namespace common
