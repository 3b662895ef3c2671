// docs/settings.md is the one list of the environment settings; this test keeps it from drifting by
// reading every variable name the sources pass to the settings helpers or to getenv.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/process.h"
#include "common/regex.h"
#include "common/text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string read_whole_file_for_doc_scan(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Library and program sources only: tests and benchmarks set variables of their own.
bool is_product_source(const fs::path& p) {
    const std::string name = p.filename().string();
    if (p.extension() != ".cpp" && p.extension() != ".h") return false;
    return name.find("_test") == std::string::npos && name.find("test_support") == std::string::npos;
}

std::set<std::string> names_read_by_sources(const fs::path& root) {
    static const Regex READ(
        R"re(\b(?:env|env_or|env_int|env_double|env_bool|getenv|secure_getenv)\(\s*"([A-Za-z_][A-Za-z0-9_]*)")re");
    static const Regex SETTING_CONSTANT(R"re(_SETTING\s*=\s*"([A-Za-z_][A-Za-z0-9_]*)")re");
    std::set<std::string> names;
    for (const char* top : {"common", "velk", "auth", "pipeline", "tools", "apps"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !is_product_source(entry.path())) continue;
            const std::string text = read_whole_file_for_doc_scan(entry.path());
            for (const auto& m : READ.finditer(text)) names.insert(m.str(1));
            for (const auto& m : SETTING_CONSTANT.finditer(text)) names.insert(m.str(1));
        }
    }
    return names;
}

TEST(SettingsDocTest, EveryVariableTheSourcesReadIsListed) {
    const fs::path root = VELK_TEST_SOURCE_DIR;
    const std::string doc = read_whole_file_for_doc_scan(root / "docs" / "settings.md");
    ASSERT_FALSE(doc.empty()) << "docs/settings.md is missing";
    const std::set<std::string> names = names_read_by_sources(root);
    // A sanity floor: the scan itself must find the settings every node reads.
    ASSERT_TRUE(names.count("VELK_PORT") && names.count("VELK_ROOT")) << "the source scan found nothing";
    std::string missing;
    for (const auto& name : names) {
        if (doc.find("`" + name + "`") == std::string::npos) missing += " " + name;
    }
    EXPECT_TRUE(missing.empty()) << "read by the sources but not listed in docs/settings.md:" << missing;
}

// The names the page marks *secret*: every name of a row whose "what it changes" starts with the mark, and a
// name followed by the mark inside that column ("(`SMTP_PASS` *secret*)").
std::set<std::string> names_marked_secret(const std::string& doc) {
    static const Regex NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)`)re");
    static const Regex MARKED_NAME(R"re(`([A-Za-z_][A-Za-z0-9_]*)` \*secret\*)re");
    std::set<std::string> marked;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) continue;
        const std::vector<std::string> cols = split(line, "|");
        if (cols.size() < 5) continue;
        const std::string what = strip(cols[3]);
        if (what.starts_with("*secret*")) {
            for (const auto& m : NAME.finditer(cols[1])) marked.insert(m.str(1));
        }
        for (const auto& m : MARKED_NAME.finditer(what)) marked.insert(m.str(1));
    }
    return marked;
}

TEST(SettingsDocTest, TheSecretListIsExactlyWhatThePageMarksSecret) {
    const std::string doc = read_whole_file_for_doc_scan(fs::path(VELK_TEST_SOURCE_DIR) / "docs" / "settings.md");
    const std::set<std::string> marked = names_marked_secret(doc);
    ASSERT_TRUE(marked.count("ANTHROPIC_API_KEY") && marked.count("SMTP_PASS")) << "the page scan found no marks";
    std::set<std::string> listed;
    for (const auto name : secret_env_names()) listed.insert(std::string(name));
    std::string unlisted, unmarked;
    for (const auto& name : marked)
        if (!listed.count(name)) unlisted += " " + name;
    for (const auto& name : listed)
        if (!marked.count(name)) unmarked += " " + name;
    EXPECT_TRUE(unlisted.empty()) << "marked *secret* on docs/settings.md but not in secret_env_names():" << unlisted;
    EXPECT_TRUE(unmarked.empty()) << "in secret_env_names() but not marked *secret* on docs/settings.md:" << unmarked;
}

}  // namespace
}  // namespace common
