/*
 * Moves the brain's state between memory and a folder of JSON files. A save copies the reasoning
 * stores into a snapshot under the shared store lock, asks the PersistableBrain getters for the
 * other parts, and hands the results to write_state_file, which masks, serialises, syncs and
 * renames. A load runs the other way: read_state_file parses a file, and its value goes to a
 * restore function or to a setter of the brain. Files are handled one by one, so a missing or
 * unparsable one leaves the others usable. meta.json is written last, and exists() tests for that
 * file alone.
 */
#include "pipeline/brain/v2/hub/persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"
#include "pipeline/brain/v2/hub/persistence_internal.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v2::hub {

using common::Json;
namespace fs = std::filesystem;

namespace persistence_detail {

spdlog::logger& persistence_log() { return common::logger("cognara.v2.persistence"); }

// Works byte by byte into a quoted literal. The bytes 41 00 27 0a, for example, become
// b'A\x00\'\n'.
std::string bytes_text(const store::Bytes& b) {
    // The text form a dynamic language gives a byte string, so the value survives as readable JSON text.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "b'";
    for (std::uint8_t c : b) {
        // Tested before the printable range, because backslash and quote are printable too and
        // would otherwise go out without their escape.
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            // Two hex digits, high half first: for 0xe9, c >> 4 is 14 and c & 15 is 9, which gives
            // \xe9. The loop variable is unsigned, so the index stays within 0 to 15.
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    out += '\'';
    return out;
}

namespace {

// `value` with `mask` applied to every string in it, keys included.
Json masked_strings(const Json& value, const std::function<std::string(std::string_view)>& mask) {
    // Rebuilds the value recursively and leaves the input untouched, which lets callers go on
    // using the unmasked original for their counts.
    if (value.is_string()) return mask(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& v : value) out.push_back(masked_strings(v, mask));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        // Keys need the mask as well, since the state files use procedure names and concept names
        // as keys.
        for (auto it = value.begin(); it != value.end(); ++it) out[mask(it.key())] = masked_strings(it.value(), mask);
        return out;
    }
    // Numbers, booleans and null hold no text and pass unchanged.
    return value;
}

}  // namespace

// Works in a fixed order: mask, serialise, create, restrict, write, sync, close, rename. The
// target is touched by the rename alone, so a reader finds either the old file or the complete new
// one. From serialising onward a failure is thrown, and the single catch at the end does the
// cleanup.
bool write_state_file(const fs::path& dir, const std::string& name, const Json& value_in) {
    const fs::path target = dir / name;
    // The last door before the disk. The learned stores hold what the masked turns taught, so only values
    // masked before are looked for there (a learned answer keeps its hashes and codes); the other files
    // (the self-analyzer's questions, the emotion and trend histories) hold raw questions from every door
    // and pass the whole masker.
    static const std::array<std::string_view, 4> learned = {"procedures.json", "graph.json", "contrasts.json",
                                                          "compression.json"};
    const bool learned_store = std::find(learned.begin(), learned.end(), name) != learned.end();
    const Json value = masked_strings(value_in, [learned_store](std::string_view text) {
        return learned_store ? store::get_secret_masker().mask_known(text) : store::mask_secrets(text);
    });
    // Replaces the extension, so procedures.json is prepared as procedures.tmp. It lies in the
    // same folder as the target, which keeps the rename within one filesystem.
    fs::path tmp = target;
    tmp.replace_extension(".tmp");
    // -1 means no descriptor is open; the catch block relies on it to decide whether to close.
    int fd = -1;
    try {
        common::DumpOptions opt;
        opt.indent = 2;
        opt.ensure_ascii = false;
        // Serialised before the open, so a value that cannot be dumped fails before the temporary
        // file is created or emptied.
        const std::string text = common::dumps(value, opt);
        // The state holds what users typed: the owner's alone, also over a left-behind file of another mode.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + tmp.string());
        // The mode given to open counts only when the file is created. A leftover file keeps its
        // old mode until this call, which therefore comes before the first byte is written.
        if (::fchmod(fd, 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot restrict " + tmp.string());
        std::size_t done = 0;
        // write may take fewer bytes than asked. With 10000 bytes of text and a first call that
        // takes 4096, done is 4096 and the next call asks for the remaining 5904.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                // A signal interrupted the call before anything was written, so the same range is
                // tried again.
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
            }
            done += static_cast<std::size_t>(n);
        }
        // The data must be on the disk before the rename. Otherwise a crash could leave the
        // target's name on a file whose content never arrived.
        if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot sync " + tmp.string());
        ::close(fd);
        // Cleared so that a failing rename does not make the catch block close this number again;
        // another thread may have been given it in the meantime.
        fd = -1;
        if (::rename(tmp.c_str(), target.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot rename over " + target.string());
        return true;
    } catch (const std::exception& e) {
        // The errno text was put into the exception when it was thrown, so this close cannot
        // change what is logged.
        if (fd >= 0) ::close(fd);
        persistence_log().error("Failed to write {}: {}", name, e.what());
        // Only a file of ours is removed; a folder or anything else under that name is left alone.
        std::error_code ec;
        // symlink_status looks at the name itself and does not follow a link, so a symbolic link
        // does not count as a regular file here.
        if (fs::is_regular_file(fs::symlink_status(tmp, ec))) fs::remove(tmp, ec);
        return false;
    }
}

// An empty result covers missing, unreadable and unparsable alike; the callers do not tell them
// apart. Only a parse failure moves the file aside, while a file that cannot be read stays in
// place. The queries last_saved and summary come through here too, so they can also trigger that
// move.
std::optional<Json> read_state_file(const fs::path& dir, const std::string& name) {
    const fs::path path = dir / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    try {
        const auto text = common::read_text(path);
        if (!text) throw std::runtime_error("cannot read " + path.string());
        try {
            return common::parse_json(*text);
        } catch (const std::exception&) {
            // Kept aside so the next save does not replace the only copy of what it held.
            common::move_aside(path);
            // Passed on to the outer catch, which logs the parse error and returns the empty
            // result.
            throw;
        }
    } catch (const std::exception& e) {
        persistence_log().error("Failed to read {}: {}", name, e.what());
        return std::nullopt;
    }
}

// Reads a number leniently: a non-object, a missing key or a value that is no number gives the
// fallback. A float loses its fraction, so 3.9 becomes 3. Because null is accepted as obj, save
// can pass the counters of an engine the brain does not have.
std::int64_t int_of(const Json& obj, const char* key, std::int64_t fallback) {
    if (!obj.is_object()) return fallback;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
}

// A missing key, a value of another type and a real empty string all give "". A caller that must
// tell them apart has to test the key itself, as restore_contrasts does for "concept".
std::string text_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace persistence_detail

using namespace persistence_detail;

fs::path default_state_dir() { return common::home_dir() / "ai_brain" / "rerudi2_state"; }

// A folder that cannot be created is logged but does not stop construction; later writes into it
// then fail and are logged one by one.
BrainPersistence::BrainPersistence(fs::path state_dir) : dir_(state_dir.empty() ? default_state_dir() : std::move(state_dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) persistence_log().error("Failed to create {}: {}", dir_.string(), ec.message());
}

bool BrainPersistence::exists() const {
    std::error_code ec;
    return fs::exists(dir_ / "meta.json", ec);
}

// Accepts an integer as well as a float for saved_at; anything else counts as unknown.
std::optional<double> BrainPersistence::last_saved() const {
    const auto meta = read_state_file(dir_, "meta.json");
    if (!meta || !meta->is_object()) return std::nullopt;
    const auto it = meta->find("saved_at");
    if (it == meta->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Reads the files, not the running brain, so the numbers are those of the state on disk. Each call
// parses the files it counts in full.
Json BrainPersistence::summary() const {
    Json out = {{"exists", exists()}, {"path", dir_.string()}};
    if (!out["exists"].get<bool>()) return out;
    const auto saved = last_saved();
    // null means that meta.json is there but gives no usable time.
    out["saved_at"] = saved ? Json(*saved) : Json(nullptr);
    // Without inner it counts the top-level entries, with inner those of that member. A graph.json
    // with 3 nodes gives 3 through "nodes", whereas its top level has just the two entries "nodes"
    // and "edges". A scalar counts as 0.
    const auto entries = [this](const char* file, const char* inner) -> std::size_t {
        const auto j = read_state_file(dir_, file);
        if (!j) return 0;
        const Json* v = &*j;
        if (inner) {
            if (!j->is_object() || !j->contains(inner)) return 0;
            v = &(*j)[inner];
        }
        return v->is_object() || v->is_array() ? v->size() : 0;
    };
    out["procedures"] = entries("procedures.json", nullptr);
    out["graph_nodes"] = entries("graph.json", "nodes");
    out["contrasts"] = entries("contrasts.json", nullptr);
    return out;
}

// Writes the files one after another and goes on after a failed one, because the result of
// write_state_file is not looked at. The returned counts therefore tell what was handed to the
// writer, and a failure shows in the log.
Json BrainPersistence::save(PersistableBrain& brain) const {
    const auto start = std::chrono::steady_clock::now();
    reasoning::ReasoningEngine& re = brain.reasoning_engine();
    // The stores are copied into their file forms under the shared store lock, then written after it is let
    // go, so a chat never waits on the disk.
    StoreSnapshot snap;
    {
        std::shared_lock lock(re.store_mutex());
        snap = snapshot_stores(re);
    }
    // Read after the store lock is released, so with chats running these parts can be slightly
    // newer than the stores in snap.
    const Json analyzer = brain.analyzer_records();
    const Json calibration = brain.calibration_buckets();
    const Json trend = brain.whatif_history();
    const Json emotion = brain.emotion_history();
    const Json dreams = brain.dream_counters();
    const Json planner = brain.planner_counters();
    const ChatCounters chats = brain.chat_counters();
    const Json rstats = re.stats();

    Json counts = Json::object();
    counts["procedures"] = snap.procedures.size();
    counts["graph_nodes"] = snap.graph["nodes"].size();
    counts["graph_edges"] = snap.graph["edges"].size();
    counts["contrasts"] = snap.contrasts.size();
    counts["compression"] = snap.compression["examples"].size();

    write_state_file(dir_, "procedures.json", snap.procedures);
    write_state_file(dir_, "graph.json", snap.graph);
    write_state_file(dir_, "contrasts.json", snap.contrasts);
    write_state_file(dir_, "compression.json", snap.compression);

    // Wrapped in an object under "records", the form load looks for. A value that is no array is
    // saved as an empty list.
    Json records = Json::array();
    if (analyzer.is_array())
        for (const Json& r : analyzer) records.push_back(r);
    write_state_file(dir_, "analyzer.json", Json{{"records", records}});
    counts["analyzer_records"] = records.size();

    // Levels without any observation are dropped: with totals of 4 for one level and 0 for
    // another, only the first is written.
    Json buckets = Json::object();
    if (calibration.is_object())
        for (auto it = calibration.begin(); it != calibration.end(); ++it)
            if (int_of(it.value(), "total", 0) > 0) buckets[it.key()] = it.value();
    write_state_file(dir_, "calibration.json", buckets);
    counts["calibration_buckets"] = buckets.size();

    const Json trend_list = trend.is_array() ? trend : Json::array();
    write_state_file(dir_, "trend.json", trend_list);
    counts["trend_topics"] = trend_list.size();

    Json emotions = Json::array();
    if (emotion.is_array()) {
        // Keeps the newest 100, as the history runs oldest first: 250 entries give skip 150 and
        // keep 150 to 249, while 40 give skip 0. The size is unsigned, so subtracting without the
        // test would wrap for short histories.
        const std::size_t skip = emotion.size() > 100 ? emotion.size() - 100 : 0;
        for (std::size_t i = skip; i < emotion.size(); ++i) emotions.push_back(emotion[i]);
    }
    write_state_file(dir_, "emotion.json", emotions);
    counts["emotion_history"] = emotions.size();

    const Json dream_obj = {{"total_thinks", int_of(dreams, "total_thinks", 0)},
                            {"total_agents_invoked", int_of(dreams, "total_agents_invoked", 0)}};
    write_state_file(dir_, "dreams.json", dream_obj);
    // A running total, not a number of entries; the same holds for "planner_history" below.
    counts["dreams"] = dream_obj["total_thinks"];

    write_state_file(dir_, "knowledge_learned.json", snap.knowledge_learned);
    counts["knowledge_learned"] = snap.knowledge_learned.size();

    const Json planner_obj = {{"plans_executed", int_of(planner, "plans_executed", 0)},
                              {"plans_succeeded", int_of(planner, "plans_succeeded", 0)},
                              {"total_backtracks", int_of(planner, "total_backtracks", 0)}};
    write_state_file(dir_, "planner_history.json", planner_obj);
    counts["planner_history"] = planner_obj["plans_executed"];

    const Json meta = {{"saved_at", common::now()},
                       {"total_chats", chats.total_chats},
                       {"total_teacher_calls", chats.total_teacher_calls},
                       {"total_self_answers", chats.total_self_answers},
                       {"reasoning_stats",
                        {{"problems_solved", int_of(rstats, "problems_solved", 0)},
                         {"problems_failed", int_of(rstats, "problems_failed", 0)},
                         {"teacher_calls", int_of(rstats, "teacher_calls", 0)}}}};
    // On a first save, a crash before this point leaves no meta.json, so exists() still answers
    // false.
    write_state_file(dir_, "meta.json", meta);

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    persistence_log().info("RerudI2 state saved to {} ({} procedures, {} nodes, {} contrasts) in {:.1f}ms",
                           dir_.string(), counts["procedures"].get<std::size_t>(),
                           counts["graph_nodes"].get<std::size_t>(), counts["contrasts"].get<std::size_t>(),
                           ms);
    return counts;
}

// Adds to what the brain already holds instead of clearing it first. Procedures and graph nodes
// already present are kept, but analyzer records are appended, so loading twice into one brain
// appends them twice.
Json BrainPersistence::load(PersistableBrain& brain) const {
    const auto start = std::chrono::steady_clock::now();
    reasoning::ReasoningEngine& re = brain.reasoning_engine();
    // Preset to 0 so that a step whose file is skipped still has its key in the result.
    Json counts = {{"procedures", 0},     {"graph_nodes", 0},         {"graph_edges", 0},
                   {"contrasts", 0},      {"compression", 0},         {"analyzer_records", 0},
                   {"calibration_buckets", 0}, {"trend_topics", 0},   {"emotion_history", 0},
                   {"dreams", 0},         {"meta", 0}};

    if (const auto j = read_state_file(dir_, "procedures.json")) counts["procedures"] = restore_procedures(re, *j);
    if (const auto j = read_state_file(dir_, "graph.json")) {
        // Counts of what was newly added, not the size of the graph afterwards.
        const auto [nodes, edges] = restore_graph(re, *j);
        counts["graph_nodes"] = nodes;
        counts["graph_edges"] = edges;
    }
    if (const auto j = read_state_file(dir_, "contrasts.json")) counts["contrasts"] = restore_contrasts(re, *j);
    if (const auto j = read_state_file(dir_, "compression.json")) counts["compression"] = restore_compression(re, *j);

    if (const auto j = read_state_file(dir_, "analyzer.json"); j && j->is_object() && (*j)["records"].is_array()) {
        std::size_t n = 0;
        for (const Json& r : (*j)["records"]) {
            if (!r.is_object()) continue;
            brain.append_analyzer_record(r);
            ++n;
        }
        counts["analyzer_records"] = n;
    }
    if (const auto j = read_state_file(dir_, "calibration.json"); j && j->is_object()) {
        std::size_t n = 0;
        // A level the engine does not know is refused and not counted.
        for (auto it = j->begin(); it != j->end(); ++it)
            if (brain.restore_calibration(it.key(), int_of(it.value(), "total", 0), int_of(it.value(), "correct", 0)))
                ++n;
        counts["calibration_buckets"] = n;
    }
    // PersistableBrain has no setter for the trend and emotion histories; these two steps report
    // the number of entries in the files.
    if (const auto j = read_state_file(dir_, "trend.json"); j && j->is_array()) counts["trend_topics"] = j->size();
    if (const auto j = read_state_file(dir_, "emotion.json"); j && j->is_array()) counts["emotion_history"] = j->size();
    if (const auto j = read_state_file(dir_, "dreams.json"); j && j->is_object()) {
        const std::int64_t thinks = int_of(*j, "total_thinks", 0);
        brain.restore_dream_counters(thinks, int_of(*j, "total_agents_invoked", 0));
        counts["dreams"] = thinks;
    }
    if (const auto j = read_state_file(dir_, "meta.json"); j && j->is_object()) {
        // Starts from the live counters, so a key missing from the file keeps its present value.
        // With 5 chats now and 120 in the file the result is 120, not 125; without the key it
        // stays 5.
        ChatCounters c = brain.chat_counters();
        c.total_chats = int_of(*j, "total_chats", c.total_chats);
        c.total_teacher_calls = int_of(*j, "total_teacher_calls", c.total_teacher_calls);
        c.total_self_answers = int_of(*j, "total_self_answers", c.total_self_answers);
        brain.restore_chat_counters(c);
        // An absent block becomes an empty object, which makes the lookups below fall back to the
        // engine's present numbers.
        const Json rs = j->contains("reasoning_stats") ? (*j)["reasoning_stats"] : Json::object();
        const Json now_stats = re.stats();
        re.restore_counters(
            static_cast<std::size_t>(int_of(rs, "problems_solved", int_of(now_stats, "problems_solved", 0))),
            static_cast<std::size_t>(int_of(rs, "problems_failed", int_of(now_stats, "problems_failed", 0))),
            static_cast<std::size_t>(int_of(rs, "teacher_calls", int_of(now_stats, "teacher_calls", 0))));
        counts["meta"] = 1;
    }

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    persistence_log().info("RerudI2 state loaded from {} ({} procedures, {} nodes) in {:.1f}ms",
                           dir_.string(), counts["procedures"].get<std::size_t>(),
                           counts["graph_nodes"].get<std::size_t>(), ms);
    return counts;
}

}  // namespace pipeline::brain::v2::hub
