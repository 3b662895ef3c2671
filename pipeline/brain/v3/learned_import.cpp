/*
 * Feeds what other parts have learned, kept as JSON files in one data folder, into the answer
 * engine. A sync runs one job per file, and each job compares the file's modification time with
 * the one recorded at its last successful import, so an unchanged file costs only a stat. A
 * changed file goes to its own reader, which feeds the composer or the knowledge store, or just
 * counts, and returns how many items it took. Times and running totals live in one state guarded
 * by a mutex. A failing file is logged and leaves its state untouched, so it neither stops the
 * other jobs nor is forgotten.
 */
#include "pipeline/brain/v3/learned_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/learned_file.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& learned_import_log() { return common::logger("pipeline.brain.v3.learned_import"); }

constexpr std::string_view ARROW = "→";  // U+2192, the flows file's "from→to" keys

// A file's modification time at full resolution and its size, or nothing when it is absent.
struct FileStat {
    int64_t mtime_ns = 0;
    std::uintmax_t size = 0;
};

// nullopt: missing. Throws std::runtime_error when the file is there but cannot be examined.
std::optional<FileStat> stat_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either.
        // Other errors, such as a refused permission, throw, and run_job logs them instead of
        // treating the file as absent.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw std::runtime_error("cannot examine the file");
    }
    // Widened before multiplying so the product is computed in 64 bits: 2 s and 5 ns give
    // 2'000'000'005.
    return FileStat{static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    static_cast<std::uintmax_t>(st.st_size)};
}

// Reads and parses a whole JSON file; throws with a short reason.
common::Json read_json(const std::filesystem::path& path) {
    const auto text = common::read_text(path);
    if (!text) throw std::runtime_error("cannot be read");
    return common::parse_json(*text);
}

// Thrown by a file's reader when the file parses but is not in any of its known shapes.
struct Misshapen : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One file's part of an import. `label` names it in the size warning.
struct FileJob {
    std::string_view file;
    std::string_view label;
    // This and the next pointer lead into the importer's state, so a job may run only while that
    // state's mutex is held.
    int64_t* last_mtime_ns;
    int64_t* synced;
    std::string_view message;  // "{}" is the count
    std::function<std::size_t(const std::filesystem::path&)> read;
};

// Returns the items imported by this run, and 0 when the file is absent, unchanged, too large or
// failing. The recorded time and total change only after the reader has returned normally.
std::size_t run_job(const std::filesystem::path& dir, const FileJob& job) {
    const std::filesystem::path path = dir / job.file;
    std::optional<FileStat> st;
    try {
        // Taken before the read on purpose: if the file is rewritten in between, the older time is
        // recorded, and the next import sees a later one and reads again.
        st = stat_file(path);
    } catch (const std::exception& e) {
        learned_import_log().warn("V2→V3 Bridge: {} skipped: {}", path.string(), e.what());
        return 0;
    }
    // Only a strictly later time counts as a change, so a file replaced by one with an older time
    // is not imported.
    if (!st || st->mtime_ns <= *job.last_mtime_ns) return 0;
    if (st->size > MAX_LEARNED_FILE_BYTES) {
        // Its time stays unrecorded, so the warning comes back at every import until it shrinks.
        learned_import_log().warn("V2→V3 Bridge: {} file too large, skipping", job.label);
        return 0;
    }
    std::size_t n = 0;
    try {
        n = job.read(path);
    } catch (const std::exception& e) {
        // Nothing recorded: the next import reads it again, so a repaired file is then imported.
        learned_import_log().warn("V2→V3 Bridge: {} skipped: {}", path.string(), e.what());
        return 0;
    }
    *job.last_mtime_ns = st->mtime_ns;
    *job.synced += static_cast<int64_t>(n);
    // The format text is a run-time value, which fmt accepts only through fmt::runtime.
    if (n > 0) learned_import_log().info(fmt::runtime(job.message), n);
    return n;
}

// max_items limits the whole file, not each sentence type. With a limit of 3 and two lists of 2
// and 5 usable templates, the first gives 2, the second gives 1, and the function returns 3.
std::size_t import_patterns(const std::filesystem::path& path, ComposerSlot& composer,
                            std::size_t max_items) {
    const common::Json doc = read_json(path);
    if (!doc.is_object()) throw Misshapen("not a map of sentence types");
    std::size_t count = 0;
    for (const auto& [type, list] : doc.items()) {
        if (!list.is_array()) continue;
        // Limits the items looked at, not the ones accepted: with a limit of 3, a list whose first
        // three templates are too short gives nothing, even if its fourth is long enough.
        const std::size_t take = std::min(list.size(), max_items);
        for (std::size_t i = 0; i < take; ++i) {
            const common::Json& item = list[i];
            if (item.is_object()) {
                const auto it = item.find("template");
                if (it != item.end() && it->is_string()) {
                    const std::string& templ = it->get_ref<const std::string&>();
                    // A length of 10 is left out and 11 is fed.
                    if (common::cp_length(templ) > 10) {
                        composer.learn_from_reading(templ);
                        ++count;
                    }
                }
            }
            if (count >= max_items) return count;
        }
    }
    return count;
}

// Feeds the most frequent transitions as sentences. Ranking and cutting come before the checks on
// key and count, so an entry rejected later still uses up one of the max_items places.
std::size_t import_flows(const std::filesystem::path& path, ComposerSlot& composer, std::size_t max_items) {
    const common::Json doc = read_json(path);
    if (!doc.is_object()) throw Misshapen("not a flow model");
    const auto found = doc.find("transitions");
    // No transitions is a valid, empty model: returning 0 lets run_job record the time, whereas a
    // throw would have the file read again at each sync.
    if (found == doc.end()) return 0;
    if (!found->is_object()) throw Misshapen("transitions are not a map");
    struct Transition {
        std::string key;
        double count;  // a value that is not a number ranks as 0 and never feeds
        bool is_number;
    };
    std::vector<Transition> ranked;
    ranked.reserve(found->size());
    for (const auto& [key, value] : found->items()) {
        ranked.push_back({key, value.is_number() ? value.get<double>() : 0.0, value.is_number()});
    }
    // Stable, so transitions with equal counts keep the map's order and the cut below picks the
    // same ones each time.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    if (ranked.size() > max_items) ranked.resize(max_items);
    std::size_t count = 0;
    for (const auto& [key, value, is_number] : ranked) {
        const std::size_t at = key.find(ARROW);
        // Exactly one arrow is required: "a→b" passes, while "ab" and "a→b→c" are skipped because
        // they do not name one clear pair.
        if (at == std::string::npos || key.find(ARROW, at + ARROW.size()) != std::string::npos) continue;
        if (!is_number || value <= 10) continue;
        // The Thai words mean "often leads to", so "a→b" is fed as "a มักนำไปสู่ b". The offset is
        // in bytes, hence the skip by ARROW.size() rather than by 1.
        composer.learn_from_reading(key.substr(0, at) + " มักนำไปสู่ " + key.substr(at + ARROW.size()));
        ++count;
    }
    return count;
}

std::size_t import_thinking(const std::filesystem::path& path, KBStore& kb, std::size_t max_items) {
    const LearnedFileRead read = read_learned_file(path);
    // The reader reports damage without throwing; throwing here keeps run_job from recording the
    // time. An empty list passes and is recorded as imported.
    if (read.state == LearnedFileState::damaged) throw Misshapen("damaged or not a list of entries");
    // The file grows at its end and keeps only its newest entries, so the newest N are the ones not yet
    // seen; taken in file order.
    const auto& entries = read.entries;
    // With 250 entries and a limit of 100 this is 150, so entries 150 to 249 are taken. With 40
    // entries it is 0; the comparison keeps the unsigned subtraction from wrapping.
    const std::size_t first = entries.size() > max_items ? entries.size() - max_items : 0;
    std::size_t count = 0;
    for (std::size_t i = first; i < entries.size(); ++i) {
        const LearnedAnswer& e = entries[i];
        if (e.question.empty() || common::cp_length(e.answer) <= 20) continue;
        // Caught per entry so that one refusal does not abandon the rest. The refused entry is not
        // counted, and it is not tried again until the file changes.
        try {
            // A pair the store already knows is refused there but still counts as imported.
            kb.add_core_fact(e.question, e.answer, std::string(SELF_THINKING_SOURCE));
            ++count;
        } catch (const std::exception& ex) {
            learned_import_log().debug("V2→V3 Bridge: core fact refused: {}", ex.what());
        }
    }
    return count;
}

// Accepts a bare array or an object with a "patterns" array, and counts the usable patterns among
// the first max_items items.
std::size_t import_garbage(const std::filesystem::path& path, std::size_t max_items) {
    const common::Json doc = read_json(path);
    const common::Json* list = nullptr;
    if (doc.is_array()) {
        list = &doc;
    } else if (doc.is_object()) {
        const auto it = doc.find("patterns");
        if (it != doc.end() && it->is_array()) list = &*it;
    }
    if (!list) throw Misshapen("not a list of patterns");
    const std::size_t take = std::min(list->size(), max_items);
    std::size_t count = 0;
    for (std::size_t i = 0; i < take; ++i) {
        const common::Json& item = (*list)[i];
        // Points at the item itself, or for an object at its "pattern" value, and is null when
        // that key is absent. So "abcdef" counts, having 6 characters, while {"pattern": "abc"}
        // and {"text": "abcdef"} do not.
        const common::Json* text = &item;
        if (item.is_object()) {
            const auto it = item.find("pattern");
            text = it == item.end() ? nullptr : &*it;
        }
        // Patterns are only counted: no stage of the answer engine filters replies by them yet.
        if (text && text->is_string() && common::cp_length(text->get_ref<const std::string&>()) > 5) ++count;
    }
    return count;
}

// For reporting only: 1'500'000'000 becomes 1.5. Present-day times in nanoseconds exceed what a
// double holds exactly, so changes are detected on the integers.
double seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

common::Json SyncState::to_dict() const {
    common::Json j = common::Json::object();
    j["last_patterns_mtime"] = seconds(last_patterns_mtime_ns);
    j["last_flows_mtime"] = seconds(last_flows_mtime_ns);
    j["last_thinking_mtime"] = seconds(last_thinking_mtime_ns);
    j["last_garbage_mtime"] = seconds(last_garbage_mtime_ns);
    j["patterns_synced"] = patterns_synced;
    j["flows_synced"] = flows_synced;
    j["thinking_synced"] = thinking_synced;
    j["garbage_synced"] = garbage_synced;
    return j;
}

LearnedImport::LearnedImport(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

// Resolved at each call rather than stored, so an importer without a folder of its own follows the
// current brain_data_dir().
std::filesystem::path LearnedImport::dir() const {
    return data_dir_.empty() ? common::brain_data_dir() : data_dir_;
}

// Returns the counts of this call alone; the running totals are in state(). A null part gives 0
// and leaves its file's time unrecorded, so a later call that does pass the part still imports the
// file.
common::Json LearnedImport::sync(ComposerSlot* composer, KBStore* kb_store, LearningSlot* learning_mesh,
                                 std::size_t max_items) {
    // Held across all four jobs, because they write state_ through pointers and two syncs at once
    // could both import the same file. state() therefore waits for a running sync to finish.
    std::lock_guard lock(mu_);
    const std::filesystem::path d = dir();
    common::Json result = common::Json::object();
    result["patterns"] =
        composer ? run_job(d, {LEARNED_PATTERNS_FILE, "learned_patterns", &state_.last_patterns_mtime_ns,
                               &state_.patterns_synced, "V2→V3 Bridge: synced {} patterns",
                               [&](const auto& p) { return import_patterns(p, *composer, max_items); }})
                 : 0;
    result["flows"] = composer
                          ? run_job(d, {LEARNED_FLOWS_FILE, "learned_flows", &state_.last_flows_mtime_ns,
                                        &state_.flows_synced, "V2→V3 Bridge: synced {} flows",
                                        [&](const auto& p) { return import_flows(p, *composer, max_items); }})
                          : 0;
    result["thinking"] =
        kb_store ? run_job(d, {SELF_THINKING_FILE, "self_thinking", &state_.last_thinking_mtime_ns,
                               &state_.thinking_synced, "V2→V3 Bridge: synced {} self-thinking entries to KB",
                               [&](const auto& p) { return import_thinking(p, *kb_store, max_items); }})
                 : 0;
    // The mesh keeps no pattern set of its own; its presence only says the engine learns at all.
    result["garbage"] =
        learning_mesh ? run_job(d, {GARBAGE_PATTERNS_FILE, "garbage_patterns", &state_.last_garbage_mtime_ns,
                                    &state_.garbage_synced, "V2→V3 Bridge: synced {} garbage patterns",
                                    [&](const auto& p) { return import_garbage(p, max_items); }})
                      : 0;
    return result;
}

SyncState LearnedImport::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

LearnedImport& get_learned_import() {
    // Created on first use, which the language makes thread-safe, and not deleted, so threads
    // still running at exit do not meet a destroyed importer.
    static LearnedImport* p = new LearnedImport();
    return *p;
}

common::Json sync_v2_to_v3(ComposerSlot* composer, KBStore* kb_store, LearningSlot* learning_mesh,
                           std::size_t max_items_per_sync) {
    return get_learned_import().sync(composer, kb_store, learning_mesh, max_items_per_sync);
}

common::Json get_sync_stats() { return get_learned_import().state().to_dict(); }

void install_learned_import(EngineStages& stages) {
    // The composer and learning handles are copied now, so both must be set in stages before this
    // call, and replacing them there later has no effect here. The knowledge store is instead
    // fetched at each import, and the local shared_ptr keeps it alive until the sync ends.
    stages.import_learned = [composer = stages.composer, learning = stages.learning](std::size_t max_items) {
        const std::shared_ptr<KBStore> kb = get_kb_store();
        return sync_v2_to_v3(composer.get(), kb.get(), learning.get(), max_items);
    };
}

}  // namespace pipeline::brain::v3
