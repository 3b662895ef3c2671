// The savers: teacher answers, study knowledge, captured experience and the distilled-file reread. Files are
// read and written outside the maps' lock; only the insert takes it.

#include <algorithm>
#include <map>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "pipeline/brain/v2/hub/knowledge_memory_internal.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"

namespace pipeline::brain::v2::hub {

namespace fs = std::filesystem;
using common::Json;

namespace {

// The study saver passes this cap to append_distilled. Captured experience passes 0, so the file
// can grow past it until the next study save cuts it back.
constexpr std::size_t DISTILLED_KEEP = 10000;

std::string learned_at(double now) { return knowledge::local_time_text(now, "%Y-%m-%d %H:%M:%S"); }

// The standard promises equal hashes for equal texts only within one run, so a number made from it
// is no lasting key. The teacher saver finds known questions by their text, and the study savers
// build their ids from MD5.
std::size_t text_hash(const std::string& s) { return std::hash<std::string>{}(s); }

// The file's JSON, or `fallback` when it is missing. A file that cannot be parsed, or is not of the kind
// `want_array` says, is moved aside first so that the write that follows cannot destroy what it held.
Json read_for_rewrite(const fs::path& path, bool want_array) {
    // A missing file returns the fallback below without a move aside, so a first save logs no
    // damage.
    auto text = common::read_text(path);
    Json empty = want_array ? Json::array() : Json::object();
    if (!text) return empty;
    try {
        Json j = common::parse_json(common::sanitize_utf8(*text));
        // With want_array false a list passes too, because the teacher saver accepts both shapes
        // and turns a list into a map itself.
        if (want_array ? j.is_array() : (j.is_object() || j.is_array())) return j;
    } catch (const std::exception&) {
    }
    // Reached after a parse error and also after valid JSON of the wrong kind. The caller then
    // starts from the empty value and writes a new file at the old path.
    const fs::path aside = common::move_aside(path);
    common::logger(KM_LOGGER).warn("Damaged {} kept aside as {}", path.filename().string(), aside.filename().string());
    return empty;
}

// Appends `items` to distilled_knowledge.json under its mutex, keeping the last `keep` (0: all). Returns the
// length of the list written.
std::size_t append_distilled(const fs::path& path, const std::vector<Json>& items, std::size_t keep) {
    // Held from the read to the write. If it covered less, two savers could read the same list and
    // the later write would lose the other's items.
    std::lock_guard lock(knowledge::distilled_knowledge_mutex());
    Json list = read_for_rewrite(path, true);
    for (const auto& item : items) list.push_back(item);
    // New items go to the end, so the cut removes the oldest from the front: 10003 items with keep
    // 10000 lose the first 3. With keep 0 nothing is cut.
    if (keep > 0 && list.size() > keep) list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - keep));
    common::write_json_atomic(path, list, 2, 0600);
    return list.size();
}

std::vector<std::string> lowered_words(const std::string& text) { return long_words(common::lower(text)); }

}  // namespace

// Works in a fixed order: the gate check, the file update under the file mutex, then the insert
// into the maps. An exception from the file step skips the insert and ends as a warning, so the
// caller never sees it.
void KnowledgeMemory::_save_teacher_answer(const std::string& question, const Json& answer_value,
                                           const std::string& entry_type, const store::ReplyProvenance& provenance) {
    auto& log = common::logger(KM_LOGGER);
    try {
        // An answer that is not a string becomes its JSON text here, so the gate, the file and the
        // maps all get plain text.
        const std::string answer = knowledge_text(answer_value);
        if (refused_knowledge_entry(Json{{"question", question}, {"answer", answer}, {"provenance", provenance.to_dict()}})) {
            log.debug("Teacher answer for '{}' is no answer to keep — not saved", common::cp_prefix(question, 30));
            return;
        }
        const double now = clock_();
        // Whole seconds plus the question hash modulo 10000: time 1700000000.9 and hash 123456
        // give teacher_1700000000_3456. The same question within the same second gives the same
        // id.
        const std::string pid =
            "teacher_" + std::to_string(int64_t(now)) + "_" + std::to_string(text_hash(question) % 10000);
        const std::string lq = common::lower(question);
        std::vector<std::string> tags;
        // The first ten words longer than one character become tags. Words are moved out of this
        // temporary list, which is why the keyword step below splits the question again.
        for (auto& w : long_words(lq)) {
            if (tags.size() == 10) break;
            tags.push_back(std::move(w));
        }
        // Added after the limit of ten, so a principle can carry eleven tags.
        if (entry_type == "principle") tags.push_back("principle");
        Json entry = {{"title", question},         {"question", question},        {"answer", answer},
                      {"tags", tags},              {"subject", "teacher_learned"}, {"grade", "auto"},
                      {"source", "gpt4o_teacher"}, {"entry_type", entry_type},     {"learned_at", learned_at(now)},
                      {"provenance", provenance.to_dict()}};

        const fs::path path = data_dir_ / "rerudi2_teacher_memory.json";
        {
            // The block ends before the insert, so the file mutex is not held while the maps' lock
            // is taken.
            std::lock_guard file_lock(knowledge::knowledge_file_mutex(path));
            Json stored = read_for_rewrite(path, false);
            // The file is rebuilt rather than patched: entries without a provenance and entries
            // the gate refuses are left out, so a save also clears them from disk.
            Json map = Json::object();
            if (stored.is_array()) {
                std::size_t n = 0;
                for (auto& item : stored) {
                    if (unsourced_knowledge_entry(item) || refused_knowledge_entry(item)) continue;
                    // The key is the title, else the question, else a number counting the kept
                    // items. A titled, an untitled, a refused and an untitled item give the title,
                    // entry_1 and entry_2. A later item with the same key replaces the earlier
                    // one.
                    std::string key = knowledge_text_field(item, "title");
                    if (key.empty()) key = knowledge_text_field(item, "question");
                    if (key.empty()) key = "entry_" + std::to_string(n);
                    ++n;
                    map[key] = std::move(item);
                }
            } else {
                for (auto& [k, v] : stored.items())
                    if (!unsourced_knowledge_entry(v) && !refused_knowledge_entry(v)) map[k] = std::move(v);
            }
            // The match is on the exact question text, case included. A known question keeps its
            // stored entry, and the file is still written with the dropped entries gone.
            bool known = false;
            for (const auto& [k, v] : map.items())
                if (v.is_object() && knowledge_text_field(v, "question") == question) known = true;
            if (!known) map[pid] = entry;
            common::write_json_atomic(path, map, 2, 0600);
        }

        // Starts from the tags, then adds the question's words without the limit of ten. Thai is
        // written without blanks between words, so the word cutter supplies keywords that blank
        // splitting cannot find.
        std::vector<std::string> keys = tags;
        for (auto& w : long_words(lq)) keys.push_back(std::move(w));
        for (auto& w : cut_words(lq)) keys.push_back(std::move(w));
        insert(pid, entry, keys);
        log.info("Saved teacher {}: '{}' → '{}...' (pid={})", entry_type, common::cp_prefix(question, 30),
                 common::cp_prefix(answer, 30), pid);
    } catch (const std::exception& e) {
        log.warn("Failed to save teacher answer: {}", e.what());
    }
}

// Entries pass the gate, go into the maps one by one, and those that were new go to the distilled
// file and then to the hooks. The file and each hook have their own try block, so a failure in one
// does not stop the next.
void KnowledgeMemory::_save_study_knowledge_brain(const std::vector<Json>& entries) {
    auto& log = common::logger(KM_LOGGER);
    try {
        std::vector<Json> accepted;
        // When the gate throws, accepted is still empty and a plain rule fills it: an object with
        // a question and an answer of at least 20 characters.
        try {
            knowledge::IngestGate gate;
            accepted = gate.ingest(entries, "study_group", false);
        } catch (const std::exception&) {
            for (const auto& e : entries)
                if (e.is_object() && !knowledge_text_field(e, "question").empty() &&
                    common::cp_length(knowledge_text_field(e, "answer")) >= 20)
                    accepted.push_back(e);
        }
        // Runs after both paths, so entries from the fallback rule meet the answer gate as well.
        std::erase_if(accepted, [](const Json& e) { return refused_knowledge_entry(e); });
        if (accepted.empty()) return;

        std::vector<Json> fresh;
        for (const auto& e : accepted) {
            const std::string q = knowledge_text_field(e, "question");
            const std::string a = knowledge_text_field(e, "answer");
            if (q.empty() || a.empty()) continue;
            // The id depends on the question text alone, so it is the same in any run. The legacy
            // saver builds it the same way, and a question that one of them has put into the maps
            // is skipped by the other.
            const std::string id = "sg_" + common::md5_hex(q).substr(0, 12);
            std::vector<std::string> keys;
            if (e.contains("tags") && e["tags"].is_array())
                for (const auto& t : e["tags"]) keys.push_back(knowledge_text(t));
            for (auto& w : lowered_words(q)) keys.push_back(std::move(w));
            {
                // The check and the insert share one exclusive lock, so two threads cannot both
                // add the same id. Taking it per entry lets searches run in between. If a question
                // comes twice in one batch, the first entry stays.
                std::unique_lock lock(mutex_);
                if (maps_->slot_of.count(id)) continue;
                maps_->put_indexed(id, e, keys);
            }
            fresh.push_back(e);
        }
        if (fresh.empty()) return;

        try {
            const double now = clock_();
            std::vector<Json> items;
            for (const auto& e : fresh) {
                // The disk copy is cut to 200 characters of question and 2000 of answer, while the
                // maps keep the entry as accepted. A confidence that is missing or not a number
                // becomes 0.7. The provenance is needed because a reload drops entries without
                // one.
                items.push_back(Json{
                    {"question", common::cp_prefix(knowledge_text_field(e, "question"), 200)},
                    {"answer", common::cp_prefix(knowledge_text_field(e, "answer"), 2000)},
                    {"confidence", e.contains("confidence") && e["confidence"].is_number() ? e["confidence"].get<double>() : 0.7},
                    {"source", e.contains("source") ? e["source"] : Json("study_group")},
                    {"tags", e.contains("tags") ? e["tags"] : Json::array()},
                    {"entry_type", "brain_learned"},
                    {"learned_at", learned_at(now)},
                    // What the study found on this question: an entry about it.
                    {"provenance", store::ReplyProvenance::knowledge(
                                       "study_group", knowledge_text_field(e, "question")).to_dict()}});
            }
            append_distilled(data_dir_ / "distilled_knowledge.json", items, DISTILLED_KEEP);
        } catch (const std::exception& e) {
            log.debug("Distilled save failed: {}", e.what());
        }

        // No lock is held while the hooks run, so a hook may read these maps without blocking
        // itself.
        if (fresh.size() >= 2 && hooks_.study_handover) {
            try {
                hooks_.study_handover(fresh);
            } catch (const std::exception&) {
            }
        }
        if (hooks_.activate_attractors) {
            std::vector<std::string> cues;
            for (std::size_t i = 0; i < fresh.size() && i < 5; ++i)
                cues.push_back(common::cp_prefix(knowledge_text_field(fresh[i], "question"), 80));
            try {
                hooks_.activate_attractors(cues);
            } catch (const std::exception&) {
            }
        }
        // Counts tags over the new entries. A rule needs at least three new entries and a tag seen
        // at least twice.
        if (hooks_.add_self_rule && fresh.size() >= 3) {
            std::vector<std::pair<std::string, int>> counts;  // first-seen order breaks ties
            for (const auto& e : fresh) {
                if (!e.contains("tags") || !e["tags"].is_array()) continue;
                for (const auto& t : e["tags"]) {
                    const std::string tag = knowledge_text(t);
                    auto it = std::find_if(counts.begin(), counts.end(), [&](auto& c) { return c.first == tag; });
                    if (it == counts.end()) counts.emplace_back(tag, 1);
                    else ++it->second;
                }
            }
            // max_element returns the first of equal maxima. Entries tagged [a, b], [b] and [a]
            // count a and b twice each, and a wins because it was seen first.
            auto best = std::max_element(counts.begin(), counts.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
            if (best != counts.end() && best->second >= 2) {
                try {
                    // The Thai text says that the tag was found repeatedly, gives the count, and
                    // calls it a domain needing more study.
                    hooks_.add_self_rule("[study_group] พบ pattern '" + best->first + "' ซ้ำ " +
                                         std::to_string(best->second) + " ครั้ง → domain ที่ต้องเรียนเพิ่ม");
                } catch (const std::exception&) {
                }
            }
        }
        log.info("StudyGroup Brain-Save → {} entries (ingest→index→distill→concept→attractor)", fresh.size());
    } catch (const std::exception& e) {
        log.debug("StudyGroup Brain-Save failed: {}", e.what());
    }
}

void KnowledgeMemory::_save_study_knowledge_legacy(const std::vector<Json>& entries) {
    auto& log = common::logger(KM_LOGGER);
    const fs::path path = data_dir_ / "study_group_knowledge.json";
    // Held until the method returns, with the maps' lock taken inside it for each entry. Code that
    // holds the maps' lock must not wait for this mutex, or the two could deadlock.
    std::lock_guard file_lock(knowledge::knowledge_file_mutex(path));
    auto stored = read_knowledge_map(path, {"question"});
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < stored.size(); ++i) position[stored[i].first] = i;
    std::size_t added = 0;
    for (const auto& e : entries) {
        if (!e.is_object() || refused_knowledge_entry(e)) continue;
        const std::string q = knowledge_text_field(e, "question");
        const std::string a = knowledge_text_field(e, "answer");
        if (q.empty() || common::cp_length(a) < 20) continue;
        const std::string id = "sg_" + common::md5_hex(q).substr(0, 12);
        std::vector<std::string> keys;
        if (e.contains("tags") && e["tags"].is_array())
            for (const auto& t : e["tags"]) keys.push_back(knowledge_text(t));
        for (auto& w : lowered_words(q)) keys.push_back(std::move(w));
        {
            std::unique_lock lock(mutex_);
            // A question already in the maps is skipped for the file as well, and does not count
            // as added.
            if (maps_->slot_of.count(id)) continue;
            maps_->put_indexed(id, e, keys);
        }
        auto it = position.find(id);
        if (it == position.end()) {
            position[id] = stored.size();
            stored.emplace_back(id, e);
        } else {
            stored[it->second].second = e;
        }
        ++added;
    }
    // With nothing added the file is left untouched.
    if (added == 0) return;
    // Written as a plain list in stored order, without the ids, which can be computed again from
    // the questions.
    Json list = Json::array();
    for (auto& [k, v] : stored) list.push_back(v);
    try {
        common::write_json_atomic(path, list, 1, 0600);
        log.info("StudyGroup → saved {} new entries (total on disk: {})", added, list.size());
    } catch (const std::exception& e) {
        log.warn("Failed to write study_group_knowledge.json: {}", e.what());
    }
}

void KnowledgeMemory::_capture_experience(const std::string& query, const Json& answer, double confidence,
                                          const std::string& subject, const store::ReplyProvenance& provenance) {
    auto& log = common::logger(KM_LOGGER);
    try {
        const double now = clock_();
        const std::string lq = common::lower(query);
        std::vector<std::string> tags;
        // Tags need more than two characters, but the keywords below need more than one: "is sky
        // blue" gives the tags sky and blue, and "is" still becomes a keyword.
        for (auto& w : long_words(lq, 2)) {
            if (tags.size() == 10) break;
            tags.push_back(std::move(w));
        }
        Json entry = {{"title", common::cp_prefix(query, 100)},
                      {"question", query},
                      {"answer", answer},
                      {"tags", tags},
                      {"subject", subject},
                      {"grade", "auto"},
                      {"source", "experience_capture"},
                      {"entry_type", "experience"},
                      {"confidence", confidence},
                      {"learned_at", learned_at(now)},
                      {"provenance", provenance.to_dict()}};
        if (refused_knowledge_entry(entry)) {
            log.debug("Experience for '{}' is no answer to keep — not captured", common::cp_prefix(query, 40));
            return;
        }
        // Case and outer blanks are ignored, so " Why Rain " counts as known when an entry has
        // "why rain" as its question or title.
        const std::string key = common::strip(lq);
        {
            // The reader holds the shared lock until this block ends. It must be gone before the
            // insert below, because the same thread would otherwise wait for its own lock. The
            // scan covers at most the first 50000 slots.
            auto r = read();
            const std::size_t n = std::min<std::size_t>(r.maps.size(), 50000);
            for (std::size_t i = 0; i < n; ++i) {
                const Json& e = r.maps.entries[i];
                if (common::strip(common::lower(knowledge_text_field(e, "question"))) == key ||
                    common::strip(common::lower(knowledge_text_field(e, "title"))) == key)
                    return;
            }
        }
        knowledge::IngestGate gate;
        // What the gate returns is what gets stored, on disk and in the maps, not the entry built
        // above.
        const auto accepted = gate.ingest({entry}, "experience", false);
        if (accepted.empty()) return;
        // The file comes first: if this throws, nothing is inserted. Keep 0 leaves the list uncut,
        // and its new length appears in the log as permanent.
        const std::size_t permanent = append_distilled(data_dir_ / "distilled_knowledge.json", accepted, 0);
        const std::string id = "exp_" + std::to_string(int64_t(now)) + "_" + std::to_string(text_hash(query) % 10000);
        std::vector<std::string> keys = tags;
        for (auto& w : long_words(lq)) keys.push_back(std::move(w));
        insert(id, accepted.front(), keys);
        log.info("Experience captured: '{}' (conf={:.2f}, permanent={})", common::cp_prefix(query, 40), confidence,
                 permanent);
    } catch (const std::exception& e) {
        log.debug("Experience capture failed: {}", e.what());
    }
}

// Adds entries from the file and changes none: an id already in the maps keeps its entry, even if
// the file now differs. A missing file or one that is not a list ends the call quietly.
void KnowledgeMemory::_reload_distilled_knowledge() {
    auto& log = common::logger(KM_LOGGER);
    try {
        Json list;
        {
            // Covers the read and the parse, and is released before the maps' lock is taken, so
            // the two are never held together here.
            std::lock_guard lock(knowledge::distilled_knowledge_mutex());
            auto text = common::read_text(data_dir_ / "distilled_knowledge.json");
            if (!text) return;
            list = common::parse_json(common::sanitize_utf8(*text));
        }
        if (!list.is_array()) return;
        std::size_t added = 0;
        for (const auto& item : list) {
            if (unsourced_knowledge_entry(item) || refused_knowledge_entry(item)) continue;
            // An entry without a problem_id gets one from its question: hash 7654321 gives
            // syn_654321.
            std::string id = knowledge_text_field(item, "problem_id");
            if (id.empty())
                id = "syn_" + std::to_string(text_hash(knowledge_text_field(item, "question")) % 1000000);
            // Taken anew for each item, after the gate checks, so searches can run between
            // inserts.
            std::unique_lock lock(mutex_);
            if (maps_->slot_of.count(id)) continue;
            // Keywords come from the tags alone here; the question's words are not added as the
            // savers do.
            maps_->put_indexed(id, item, entry_tags(item));
            ++added;
        }
        if (added > 0) log.info("Distilled knowledge: +{} new entries loaded", added);
    } catch (const std::exception& e) {
        log.debug("Distilled knowledge reload failed: {}", e.what());
    }
}

}  // namespace pipeline::brain::v2::hub
