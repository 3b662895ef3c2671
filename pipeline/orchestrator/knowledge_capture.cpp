/*
 * Keeps knowledge entries as JSON lines in one file and captures, searches, compresses, exports,
 * counts and re-rates them. Capturing appends a single record without reading the others; the
 * other operations go through load(), which turns the records into entries by way of from_dict.
 * The two that change stored entries, compress_old and set_quality, load under the file's lock and
 * hand the same Loaded to save(). Nothing is remembered between calls: the file is the only shared
 * state.
 */
#include "pipeline/orchestrator/knowledge_capture.h"

#include <algorithm>
#include <memory>

#include "common/num.h"
#include "common/random.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::knowledge_capture {

using common::Json;

namespace {

// The comparison is exact, so "Code" and an empty text both end up as "conversation".
std::string known_category(const std::string& c) {
    return std::find(CATEGORIES.begin(), CATEGORIES.end(), c) != CATEGORIES.end() ? c : "conversation";
}

int64_t clamp_quality(int64_t q) { return std::clamp<int64_t>(q, 0, 10); }

// A missing key and a value that is not a boolean, such as 1 or "true", both read as false instead
// of throwing.
bool flag(const Json& d, const char* key) {
    auto it = d.find(key);
    return it != d.end() && it->is_boolean() && it->get<bool>();
}

// Keep this object alive until save() has returned: the lock goes when it is destroyed.
struct Loaded {
    std::filesystem::path path;
    std::unique_ptr<RecordLock> lock;  // held from the read to the write of a change
    std::vector<KnowledgeEntry> entries;
};

// The file's records; `for_change`: under the file's lock, kept until the change is saved, so a writer at
// the same time neither loses this change nor has its own lost.
Loaded load(const OptionalPath& path, bool for_change = false) {
    Loaded l;
    l.path = knowledge_path(path);
    // Taken before the read below, or another writer could change the file between this read and
    // the later rewrite.
    if (for_change) l.lock = std::make_unique<RecordLock>(l.path);
    auto file = load_jsonl(l.path);
    for (const auto& r : file.records) l.entries.push_back(KnowledgeEntry::from_dict(r));
    return l;
}

// Replaces the whole file, so `entries` must still be the full list from load(); saving a filtered
// list would delete the rest. Keys that from_dict does not read are dropped here too.
void save(const Loaded& l) {
    std::vector<Json> records;
    for (const auto& e : l.entries) records.push_back(e.to_dict());
    rewrite_jsonl(l.path, records);
}

}  // namespace

Json KnowledgeEntry::to_dict() const {
    return Json{{"id", id},
                {"timestamp", timestamp},
                {"category", category},
                {"title", title},
                {"content", content},
                {"tags", text_array(tags)},
                {"source", source},
                {"quality_score", quality_score},
                {"is_compressed", is_compressed},
                {"original_length", original_length},
                {"training_ready", training_ready}};
}

KnowledgeEntry KnowledgeEntry::from_dict(const Json& d) {
    KnowledgeEntry e;
    e.id = common::json_text(d, "id");
    e.timestamp = common::json_text(d, "timestamp");
    e.category = known_category(common::json_text(d, "category", "conversation"));
    e.title = common::json_text(d, "title");
    e.content = common::json_text(d, "content");
    e.tags = text_items(d, "tags");
    e.source = common::json_text(d, "source", "session");
    e.quality_score = clamp_quality(common::json_int(d, "quality_score", DEFAULT_QUALITY));
    e.is_compressed = flag(d, "is_compressed");
    // Without a stored length the present content is counted, so "abc" gives 3.
    e.original_length = common::json_int(d, "original_length", static_cast<int64_t>(common::cp_length(e.content)));
    e.training_ready = flag(d, "training_ready");
    return e;
}

std::string KnowledgeEntry::str() const {
    return std::string(is_compressed ? "[C]" : "[R]") + " [" + category + "] " + title + " (q=" +
           std::to_string(quality_score) + ")";
}

std::filesystem::path knowledge_path(const OptionalPath& path) {
    return path ? *path : toolkit_data_dir() / "knowledge.jsonl";
}

KnowledgeEntry capture_entry(const std::string& title, const std::string& content, const std::string& category,
                             const std::vector<std::string>& tags, const std::string& source, int64_t quality_score,
                             bool training_ready, const OptionalPath& path) {
    KnowledgeEntry e;
    e.id = common::uuid4();
    // The fixed-width form makes text order equal time order, which the sort in search_knowledge
    // relies on.
    e.timestamp = iso_utc_micro(common::now(), "");
    e.category = known_category(category);
    e.title = title;
    e.content = content;
    e.tags = tags;
    e.source = source;
    e.quality_score = clamp_quality(quality_score);
    e.original_length = static_cast<int64_t>(common::cp_length(content));
    e.training_ready = training_ready;
    append_jsonl(knowledge_path(path), e.to_dict());
    return e;
}

std::vector<KnowledgeEntry> search_knowledge(const std::string& query, const std::string& category,
                                             int64_t min_quality, const OptionalPath& path) {
    // An empty query is found at position 0 of any text, so it lists all entries that pass the
    // filters.
    const std::string needle = common::lower(query);
    std::vector<KnowledgeEntry> out;
    // These entries are a private copy read from the file, so matches can be moved out of it.
    for (auto& e : load(path).entries) {
        if (!category.empty() && e.category != category) continue;
        if (e.quality_score < min_quality) continue;
        const std::string hay = common::lower(e.title + " " + e.content + " " + common::join(e.tags, " "));
        if (hay.find(needle) == std::string::npos) continue;
        out.push_back(std::move(e));
    }
    // Latest first; equal timestamps keep their file order.
    std::stable_sort(out.begin(), out.end(),
                     [](const KnowledgeEntry& a, const KnowledgeEntry& b) { return a.timestamp > b.timestamp; });
    return out;
}

int compress_old(int64_t older_than_days, const OptionalPath& path, const common::Clock& clock) {
    Loaded l = load(path, true);
    // With 7 days and a clock at 1,000,000 seconds the cutoff is 1,000,000 - 604,800 = 395,200.
    const double cutoff = clock() - static_cast<double>(older_than_days) * 86400.0;
    int count = 0;
    for (auto& e : l.entries) {
        if (e.is_compressed) continue;
        const auto t = parse_iso_time(e.timestamp);
        // An entry whose timestamp cannot be parsed, or lies exactly on the cutoff, is left as it
        // is.
        if (!t || *t >= cutoff) continue;
        std::vector<std::string> takeaways;
        // Bullets are gathered from the full content before it is cut, so those beyond the first
        // 200 characters survive. "  - use caching" is kept as "- use caching"; "-not a bullet"
        // has no blank after the hyphen and is passed over.
        for (const auto& line : common::split(e.content, "\n")) {
            const std::string s = common::strip(line);
            if (s.rfind("- ", 0) == 0 || s.rfind("* ", 0) == 0) takeaways.push_back(s);
        }
        std::string text = common::cp_prefix(e.content, COMPRESS_CONTENT_LIMIT);
        if (!takeaways.empty()) {
            if (takeaways.size() > 10) takeaways.resize(10);
            text += "\n[Key takeaways]\n" + common::join(takeaways, "\n");
        }
        e.content = std::move(text);
        // Keeps later calls from cutting the text again and losing the takeaways.
        e.is_compressed = true;
        ++count;
    }
    if (count) save(l);
    return count;
}

std::vector<Json> export_training(int64_t min_quality, const std::string& category, const OptionalPath& path) {
    std::vector<Json> out;
    for (const auto& e : load(path).entries) {
        if (!category.empty() && e.category != category) continue;
        // The training-ready mark overrides the quality but not the category: quality 3 with the
        // mark passes a minimum of 7.
        if (e.quality_score < min_quality && !e.training_ready) continue;
        out.push_back(Json{{"input", e.title}, {"output", e.content}, {"category", e.category}, {"quality", e.quality_score}});
    }
    return out;
}

Json get_stats(const OptionalPath& path) {
    const auto entries = load(path).entries;
    Json by_category = Json::object();
    int64_t compressed = 0, ready = 0, quality = 0;
    for (const auto& e : entries) {
        // A category seen for the first time starts at 0, since there is no number under its key
        // to read yet.
        by_category[e.category] = (by_category.contains(e.category) ? by_category[e.category].get<int64_t>() : 0) + 1;
        compressed += e.is_compressed;
        ready += e.training_ready;
        quality += e.quality_score;
    }
    const auto total = static_cast<int64_t>(entries.size());
    // Qualities 3, 3 and 9 average 15 / 3 = 5.0; with no entries the division is skipped and the
    // average is 0.0.
    return Json{{"total", total},
                {"by_category", by_category},
                {"compressed", compressed},
                {"raw", total - compressed},
                {"avg_quality", total ? common::py_round(double(quality) / double(total), 2) : 0.0},
                {"training_ready", ready}};
}

// The lock taken by load() is held through save() and released on return; an unknown id leaves the
// file untouched.
bool set_quality(const std::string& entry_id, int64_t score, const OptionalPath& path) {
    Loaded l = load(path, true);
    for (auto& e : l.entries) {
        if (e.id != entry_id) continue;
        e.quality_score = clamp_quality(score);
        save(l);
        return true;
    }
    return false;
}

}  // namespace pipeline::orchestrator::knowledge_capture
