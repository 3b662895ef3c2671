/*
 * Stores lessons about a project in an external memory program and finds them again, with JSON
 * Lines files under the project as a stand-by. `learn` checks the category, builds the entry and
 * passes it on as one line of text, which `parse_memory_output` takes apart again when `recall`
 * reads the program's answer. The files are used solely when the program cannot be found; a
 * program that runs and fails leads to an empty or unstored result instead. The line format of
 * `memory_text` and the patterns of the parser therefore have to change together.
 */
#include "pipeline/modules/docs/knowledge_base.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/process.h"
#include "common/project_file.h"
#include "common/pyform.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/docs/doc_support.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::docs {

namespace {

using common::Json;

spdlog::logger& kb_log() { return common::logger("pipeline.modules.docs.knowledge_base"); }

// Matches the name exactly, case included. The pointer goes into the constant table, so it stays
// valid for the whole run; nullptr means the name is no category.
const KnowledgeCategory* find_category(std::string_view name) {
    for (const auto& c : KNOWLEDGE_CATEGORIES) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Follows the order of the table, so reordering the table also changes the message that `learn`
// throws.
std::string category_names() {
    std::vector<std::string> names;
    for (const auto& c : KNOWLEDGE_CATEGORIES) names.emplace_back(c.name);
    return common::join(names, ", ");
}

// Tolerates records edited by hand: a value that is no array gives an empty list, and elements
// that are not text are dropped, where a plain conversion would throw.
std::vector<std::string> text_list(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& v : value) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// Lower case makes the comparison ignore case, and the set makes a repeated word count once, in
// the query as in the content.
std::set<std::string> word_set(const std::string& text) {
    const auto words = common::split(common::lower(text));
    return {words.begin(), words.end()};
}

}  // namespace

// The count is the number found before the limit was applied, so it can exceed the entries listed
// below it, such as "Found: 3 entries" above two. The dots follow each content, shortened or not.
std::string KnowledgeResult::summary() const {
    std::vector<std::string> lines{"=== Knowledge Results for: '" + query + "' ===",
                                   "  Found: " + std::to_string(total_found) + " entries"};
    for (const auto& e : entries) {
        lines.push_back("  [" + e.category + "] " + common::cp_prefix(e.content, 80) + "...");
        if (!e.tags.empty()) lines.push_back("    Tags: " + common::join(e.tags, ", "));
    }
    return common::join(lines, "\n");
}

// The name is taken from `project_`, not from the parameter, which has been moved from by then.
// This relies on `project_` being declared before `project_name_`, since members are initialised
// in the order of declaration.
KnowledgeBase::KnowledgeBase(std::filesystem::path project_path, common::Clock clock, std::string program)
    : project_(std::move(project_path)),
      project_name_(project_name(project_)),
      clock_(std::move(clock)),
      program_(std::move(program)) {}

// The timestamp is not part of the text, so an entry recalled from the program cannot tell when it
// was stored.
std::string KnowledgeBase::memory_text(const KnowledgeEntry& e) const {
    return "[" + project_name_ + "] [" + e.category + "] " + e.content +
           " | tags: " + common::join(e.tags, ",") + " | source: " + e.source;
}

// The entry is returned whether or not storing worked: a failing program and an unwritable file
// are merely logged. The one exception meant for the caller is the one for an unknown category.
KnowledgeEntry KnowledgeBase::learn(const std::string& content, const std::string& category,
                                    const std::vector<std::string>& tags, const std::string& source) const {
    // This check comes first because the category later picks the collection and becomes a file
    // name; past it, the name is one of the table's.
    const KnowledgeCategory* cat = find_category(category);
    if (!cat) {
        throw std::invalid_argument("Invalid category '" + category +
                                    "'. Must be one of: " + category_names());
    }
    KnowledgeEntry entry{
        category, content, source.empty() ? project_name_ : source, tags, common::iso_utc(clock_()), 0.0};
    common::ProcessOptions options;
    options.timeout_s = brain::memory::zumo_timeout();
    options.pass_env = common::system_setting_names();  // the memory tool is the system's own
    const auto r =
        common::run(common::Sandbox::own, {program_, "addsrc", std::string(cat->collection), memory_text(entry)}, options);
    if (!r.missing) {
        // A program that ran but failed gets no file copy: `recall` would not look into the files
        // while the program is installed.
        if (!r.ok()) kb_log().debug("zumo addsrc {} did not store the entry", cat->collection);
        return entry;
    }
    const Json record = {{"content", entry.content},
                         {"category", entry.category},
                         {"source", entry.source},
                         {"tags", entry.tags},
                         {"timestamp", entry.timestamp}};
    common::DumpOptions dump;
    dump.ensure_ascii = false;
    try {
        // The project is model-written: a linked .knowledge/ or file never leads the append out of it.
        common::append_project_line(project_, std::filesystem::path(".knowledge") / (category + ".jsonl"),
                                    common::dumps(record, dump));
    } catch (const std::exception& e) {
        kb_log().warn("Knowledge fallback file not written: {}", e.what());
    }
    return entry;
}

// Example: "[shop] [security] Rotate keys monthly | tags: ops,keys | source: shop" gives category
// "security", tags "ops" and "keys" and content "Rotate keys monthly". The source and relevance of
// the entry keep their defaults.
std::vector<KnowledgeEntry> KnowledgeBase::parse_memory_output(const std::string& output,
                                                               const std::string& category) const {
    // Static, so the patterns are built once, at the first call; C++ guards that initialisation
    // when several threads arrive together.
    static const common::Regex bracketed(R"re(\[(\w+)\]\s*\[(\w+)\]\s*(.*))re");
    static const common::Regex tags_pattern(R"re(tags:\s*([^\|]+))re");
    std::vector<KnowledgeEntry> out;
    for (const auto& raw : common::split(common::strip(output), "\n")) {
        const std::string line = common::strip(raw);
        if (line.empty()) continue;
        KnowledgeEntry entry;
        // A line without the two bracketed words is kept whole under "general", a name outside the
        // category table, so any category filter from the table drops it.
        entry.category = "general";
        entry.content = line;
        if (auto m = bracketed.search(line)) {
            entry.category = m->str(2);
            entry.content = m->str(3);
        }
        if (!category.empty() && entry.category != category) continue;
        // An entry stored without tags reads "tags:  | source: ..." and still matches: the group
        // catches a single space, which is trimmed away below, and the content is cut all the
        // same.
        if (auto t = tags_pattern.search(entry.content)) {
            for (const auto& tag : common::split(t->str(1), ",")) {
                std::string trimmed = common::strip(tag);
                if (!trimmed.empty()) entry.tags.push_back(std::move(trimmed));
            }
            // Cuts from "tags:" to the end, which removes the source too. What remains, "Rotate
            // keys monthly | ", loses its bar in the strip that follows.
            entry.content = entry.content.substr(0, entry.content.find("tags:"));
        }
        entry.content = common::strip(entry.content, " \t\r\n|");
        // This is the time of the recall, as the line carries none.
        entry.timestamp = common::iso_utc(clock_());
        out.push_back(std::move(entry));
    }
    return out;
}

// Scores an entry by the share of the query's words found in its content: "pooling connection"
// against "pin the pooling library" shares one word of two, so 0.5. Entries sharing no word are
// left out, hence a query without words finds nothing.
KnowledgeResult KnowledgeBase::search_files(const std::string& query, const std::string& category,
                                            int limit) const {
    KnowledgeResult result;
    result.query = query;
    const fs::path dir = project_ / ".knowledge";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return result;
    std::vector<fs::path> files;
    if (!category.empty()) {
        // Only the eight category files are ever read: the name comes from the caller.
        if (find_category(category)) files.push_back(dir / (category + ".jsonl"));
    } else {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".jsonl") files.push_back(it->path());
        }
        // Directory order is unspecified; sorting the files fixes the order of equally relevant
        // hits, because the later sort is stable.
        std::sort(files.begin(), files.end());
    }
    const std::set<std::string> query_words = word_set(query);
    std::vector<KnowledgeEntry> hits;
    for (const auto& file : files) {
        const auto text = common::read_text(file);
        if (!text) continue;
        for (const auto& line : common::split(*text, "\n")) {
            if (common::strip(line).empty()) continue;
            Json record;
            try {
                record = common::parse_json(line);
            } catch (const std::exception&) {
                // One damaged line costs just itself; the lines after it are still read.
                continue;
            }
            if (!record.is_object()) continue;
            const std::string content = common::json_text(record, "content");
            const std::set<std::string> words = word_set(content);
            std::size_t shared = 0;
            for (const auto& w : query_words) shared += words.count(w);
            if (shared == 0) continue;
            hits.push_back(
                {common::json_text(record, "category"), content, common::json_text(record, "source"),
                 text_list(record.value("tags", Json::array())), common::json_text(record, "timestamp"),
                 static_cast<double>(shared) /
                     static_cast<double>(std::max<std::size_t>(query_words.size(), 1))});
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.relevance > b.relevance; });
    // Counted before the cut, so the caller can see that more was found than returned. A negative
    // limit means no cut, and zero keeps the count but no entries.
    result.total_found = static_cast<int64_t>(hits.size());
    if (limit >= 0 && hits.size() > static_cast<std::size_t>(limit))
        hits.resize(static_cast<std::size_t>(limit));
    result.entries = std::move(hits);
    return result;
}

// Searches with the same "[project] [category]" opening that `memory_text` stores, for example
// "[shop] [security] keys". The order of the program's output is kept, as these entries have no
// relevance to sort by.
KnowledgeResult KnowledgeBase::recall(const std::string& query, const std::string& category,
                                      int limit) const {
    const std::string search =
        "[" + project_name_ + "] " + (category.empty() ? "" : "[" + category + "] ") + query;
    common::ProcessOptions options;
    options.timeout_s = brain::memory::zumo_timeout();
    options.pass_env = common::system_setting_names();
    const auto r = common::run(common::Sandbox::own, {program_, "get", search}, options);
    if (r.missing) return search_files(query, category, limit);
    KnowledgeResult result;
    result.query = query;
    const std::string output = common::strip(common::sanitize_utf8(r.out));
    // A failed or silent program means nothing found; the files are not consulted here.
    if (!r.ok() || output.empty()) return result;
    auto entries = parse_memory_output(output, category);
    result.total_found = static_cast<int64_t>(entries.size());
    if (limit >= 0 && entries.size() > static_cast<std::size_t>(limit))
        entries.resize(static_cast<std::size_t>(limit));
    result.entries = std::move(entries);
    return result;
}

// Makes three recalls plus one per technology, one after another, each with its own time limit, so
// the longest wait grows with `tech_stack`.
std::vector<KnowledgeEntry> KnowledgeBase::suggest_for_new_project(
    const std::string& project_type, const std::vector<std::string>& tech_stack) const {
    std::vector<KnowledgeEntry> out;
    std::set<std::string> seen;
    const auto take = [&](KnowledgeResult result) {
        for (auto& e : result.entries) {
            // The first recall to bring a content wins: a lesson found under both "decisions" and
            // "security" is returned once, as a decision. Changing the order of the calls below
            // changes which category survives.
            if (seen.insert(common::cp_prefix(e.content, 100)).second) out.push_back(std::move(e));
        }
    };
    take(recall("architecture " + project_type, "architecture", 5));
    for (const auto& tech : tech_stack) take(recall(tech, "patterns", 3));
    take(recall(project_type, "decisions", 3));
    take(recall(project_type, "security", 3));
    return out;
}

}  // namespace pipeline::modules::docs
