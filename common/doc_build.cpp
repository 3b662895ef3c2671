// The build files read as lists of targets: comments dropped, each target command's words split, and the
// if() blocks tracked so that a target only test, benchmark or fuzz builds declare is not taken for product
// code.
#include "common/doc_build.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "common/regex.h"

namespace common::settings_doc {
namespace build_detail {

namespace fs = std::filesystem;

// Tracks quotes because a '#' inside them is text. The inner loop stops on the newline, which is
// put back so that the words of two lines stay apart: "a # b", newline, "c" becomes "a ", newline,
// "c".
std::string cmake_without_comments(const std::string& text) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (c == '#' && !quoted) {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
            continue;
        }
        out += c;
    }
    return out;
}

bool is_cmake_keyword(const std::string& t) {
    static const std::set<std::string> KEYWORDS = {
        "STATIC", "SHARED",   "MODULE", "OBJECT", "INTERFACE", "PRIVATE", "PUBLIC",      "EXCLUDE_FROM_ALL",
        "WIN32",  "IMPORTED", "ALIAS",  "GLOBAL", "DEPS",      "SOURCES", "ONE_PROCESS", "MACOSX_BUNDLE"};
    return KEYWORDS.count(t) > 0;
}

// The words of the command whose body starts at `body` (just past its '('), and where the body ends.
std::vector<std::string> command_words(const std::string& text, std::size_t body, std::size_t& end) {
    // The opening parenthesis is already behind `body`, hence depth 1; nested pairs, as in if((A)
    // AND B), do not end the command early.
    std::size_t i = body, depth = 1;
    while (i < text.size() && depth > 0) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        ++i;
    }
    end = i;
    // The closing parenthesis at i - 1 is left out: for "a b)" with body 0, i ends at 4 and 3
    // characters are taken. When body is already the end of the text, the test keeps the length
    // from wrapping below zero.
    std::istringstream words(text.substr(body, i > body ? i - body - 1 : 0));
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) {
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
        tokens.push_back(w);
    }
    return tokens;
}

// An if() condition only test, benchmark or fuzz builds meet.
bool test_only_condition(const std::vector<std::string>& words) {
    static const Regex SWITCH(R"re(^VELK_(?:TESTS|BENCH|FUZZ)$)re");
    bool any = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (!SWITCH.test(words[k])) continue;
        // A negated switch such as NOT VELK_TESTS marks a block that ordinary builds enter, so the
        // whole condition is not test-only.
        if (k > 0 && words[k - 1] == "NOT") return false;
        any = true;
    }
    return any;
}

// Goes through the commands in text order and appends the declared targets to `out`.
// target_sources and target_link_libraries extend targets already in `out`, so the declaration has
// to be read before them.
void read_build_file(const fs::path& root, const fs::path& file, std::vector<BuildTarget>& out) {
    static const Regex COMMAND(
        R"re(\b(velk_library|velk_executable|velk_tests|velk_bench|add_library|add_executable|target_sources|target_link_libraries|if|elseif|else|endif)\s*\()re",
        RE_IGNORECASE);
    const std::string text = cmake_without_comments(read_text_file(file));
    const std::string folder = file.parent_path().lexically_relative(root).generic_string();
    // The root's own build file gives "."; an empty folder instead lets its sources join without a
    // "./" prefix.
    const std::string rel_folder = folder == "." ? "" : folder;
    const bool test_folder = rel_folder == "tests" || rel_folder.starts_with("tests/") ||
                             rel_folder == "bench" || rel_folder.starts_with("bench/");
    std::vector<bool> blocks;  // per open if(): does only a test build enter it
    // One true entry at any depth is enough: a plain if() nested in a test block is still inside
    // it.
    auto inside_test_block = [&] { return std::find(blocks.begin(), blocks.end(), true) != blocks.end(); };
    for (const auto& m : COMMAND.finditer(text)) {
        std::string command = m.str(1);
        // The regex ignores case, as CMake does for command names, so the name is lowered before
        // it is compared. The unsigned char parameter keeps tolower's argument in range.
        std::transform(command.begin(), command.end(), command.begin(), [](unsigned char c) { return std::tolower(c); });
        std::size_t end = 0;
        const auto tokens = command_words(text, m.end(), end);
        if (command == "if") {
            blocks.push_back(test_only_condition(tokens));
            continue;
        }
        if (command == "elseif" || command == "else") {
            // A branch replaces its block's entry instead of pushing another, since one endif()
            // closes them together. After if(VELK_TESTS) the entry is true; else() turns it to
            // false.
            if (!blocks.empty()) blocks.back() = command == "elseif" && test_only_condition(tokens);
            continue;
        }
        if (command == "endif") {
            // Popping an empty vector is undefined, so an endif() without an open if() is passed
            // over.
            if (!blocks.empty()) blocks.pop_back();
            continue;
        }
        if (tokens.empty()) continue;
        if (command == "target_link_libraries" || command == "target_sources") {
            for (auto& t : out) {
                // The folder has to match too: a target of the same name declared in another
                // folder is left alone.
                if (t.name != tokens[0] || t.folder != rel_folder) continue;
                for (std::size_t k = 1; k < tokens.size(); ++k) {
                    // A word with '$' holds a variable or generator expression, whose value this
                    // reading of the text does not know.
                    if (is_cmake_keyword(tokens[k]) || tokens[k].find('$') != std::string::npos) continue;
                    if (command == "target_sources")
                        t.sources.push_back((fs::path(rel_folder) / tokens[k]).generic_string());
                    else
                        t.deps.push_back(tokens[k]);
                }
            }
            continue;
        }
        BuildTarget t{command, tokens[0], rel_folder, {}, {}, true};
        const bool helper = command.starts_with("velk_");
        // The velk_ helpers list nothing until a section word appears, while the add_ commands
        // list sources right after the name. In the root folder, velk_library(x SOURCES a.cpp DEPS
        // y) gives the sources {a.cpp} and the deps {y}.
        enum { sources, deps, other } part = helper ? other : sources;
        for (std::size_t k = 1; k < tokens.size(); ++k) {
            const std::string& w = tokens[k];
            if (helper && (w == "SOURCES" || w == "DEPS" || w == "ONE_PROCESS")) {
                part = w == "SOURCES" ? sources : w == "DEPS" ? deps : other;
                continue;
            }
            if (part == other || is_cmake_keyword(w) || w.find('$') != std::string::npos) continue;
            // Folding ".." gives a path from the root: ../b/x.cpp in folder a is recorded as
            // b/x.cpp.
            if (part == sources)
                t.sources.push_back((fs::path(rel_folder) / w).lexically_normal().generic_string());
            else
                t.deps.push_back(w);
        }
        // Settled at the declaration, from the blocks open at that point; a name with '$' is an
        // unexpanded variable and does not count as product.
        t.product = !test_folder && command != "velk_tests" && command != "velk_bench" && !inside_test_block() &&
                    t.name.find('$') == std::string::npos;
        out.push_back(std::move(t));
    }
}

// A CMakeCache.txt marks a configured build tree whatever its name. The .cmake files generated
// there would otherwise be read as declarations.
bool is_build_output(const fs::path& dir) {
    const std::string name = dir.filename().string();
    return name.starts_with(".") || name == "CMakeFiles" || fs::exists(dir / "CMakeCache.txt");
}

}  // namespace build_detail

// A file that cannot be opened gives an empty string, not an error.
std::string read_text_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<BuildTarget> build_targets(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && build_detail::is_build_output(it->path())) {
            // Keeps the iterator from descending; the loop then moves on to the next entry beside
            // this folder.
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && (name == "CMakeLists.txt" || it->path().extension() == ".cmake"))
            files.push_back(it->path());
    }
    // Directory iteration has no fixed order, so sorting keeps the list of targets the same from
    // run to run.
    std::sort(files.begin(), files.end());
    std::vector<BuildTarget> targets;
    for (const auto& f : files) build_detail::read_build_file(root, f, targets);
    return targets;
}

// Starts from the product targets' C++ files that exist on disk and follows their quoted includes
// until no new file turns up. The ordered set gives the sorted result.
std::vector<std::string> product_sources(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    auto is_cxx = [](const std::string& f) {
        const std::string ext = fs::path(f).extension().string();
        return ext == ".cpp" || ext == ".cc" || ext == ".cxx" || ext == ".h" || ext == ".hpp";
    };
    std::vector<fs::path> queue;
    for (const auto& t : build_targets(root)) {
        if (!t.product) continue;
        for (const auto& f : t.sources)
            if (is_cxx(f) && fs::is_regular_file(root / f)) queue.push_back(root / f);
    }
    // The project headers a product source includes are product code too (inline readers, constants).
    static const Regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re", RE_MULTILINE);
    std::set<std::string> seen;
    while (!queue.empty()) {
        const fs::path f = queue.back();
        queue.pop_back();
        // Canonical paths make one entry of a file reached by several spellings or through a
        // symlink. Testing before reading also ends include cycles.
        if (!seen.insert(fs::weakly_canonical(f).lexically_relative(fs::weakly_canonical(root)).generic_string()).second)
            continue;
        for (const auto& m : INCLUDE.finditer(read_text_file(f))) {
            // The root is tried before the including file's folder and the first hit wins; a
            // header found in neither, such as an outside library's, is dropped.
            for (const fs::path& candidate : {root / m.str(1), f.parent_path() / m.str(1)}) {
                if (fs::is_regular_file(candidate)) {
                    queue.push_back(candidate.lexically_normal());
                    break;
                }
            }
        }
    }
    return {seen.begin(), seen.end()};
}

}  // namespace common::settings_doc
