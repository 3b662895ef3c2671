/*
 * Reads the JSON knowledge files into a KnowledgeMaps, where each entry has a fixed slot, and
 * builds the keyword lists and word weights that point to those slots. load_maps works on a fresh
 * object without holding the lock, and _load_knowledge_memory then swaps it in, so readers are not
 * held up while files are read. Entries with the same id replace each other, which makes the order
 * of the files a matter of precedence. Memory use is watched on the way, and the large optional
 * files are left out first. The code memory lives in the same object but is read separately and
 * carried over a swap.
 */
#include "pipeline/brain/v2/hub/knowledge_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/knowledge_memory_internal.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/compressed_index.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::hub {

namespace fs = std::filesystem;
using common::Json;

namespace {

// The ceiling for the resident memory of the whole process, not just of the knowledge; the
// enrichment and ext stages of load_maps measure against it.
constexpr double RSS_LIMIT_GB = 3.0;
constexpr double DISTILLED_LIMIT_MB = 400.0;

// The order counts: an id that occurs in two of these files keeps the entry of the later one.
const char* const ENRICHMENT_FILES[] = {
    "gutenberg_knowledge_for_rerudi2.json", "gutenberg_qa_for_rerudi2.json",
    "gutenberg_enriched_for_rerudi2.json",  "gutenberg_iterative_for_rerudi2.json",
    "thai_compound_for_rerudi2.json",       "unified_compound_for_rerudi2.json",
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A "/proc" line "Name:   1234 kB" as kB, or -1.
double proc_kb(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The colon belongs to the comparison, so a name that is only the beginning of a longer
        // one does not match. From "MemAvailable:  2097152 kB" the number 2097152 is read, which
        // the callers turn into 2 GB.
        if (line.rfind(name + ":", 0) != 0) continue;
        std::istringstream rest(line.substr(name.size() + 1));
        double kb = -1;
        if (rest >> kb) return kb;
    }
    return -1;
}

// Goes through put, so an id that is already there gets the new entry in its old slot.
void merge_into(KnowledgeMaps& maps, std::vector<std::pair<std::string, Json>>&& items) {
    for (auto& [id, entry] : items) maps.put(id, std::move(entry));
}

// The sort group of an ext file: the mega parts come last, after the verified parts and everything
// else. As loading stops at a cap, the last group is the first to be cut.
int ext_group(const std::string& name) {
    if (name.find("mega_part") != std::string::npos) return 2;
    if (name == "ext_ab_verified.json" || name.find("ext_ab_verified_part") != std::string::npos) return 1;
    return 0;
}

}  // namespace

// If the status line cannot be read, the peak takes its place; it is never below the current use,
// so the limits act rather too early than too late. With neither, 0.0 lets loading go on as if the
// whole budget were free.
double ProcResourceReader::resident_gb() const {
    const double kb = proc_kb("/proc/self/status", "VmRSS");
    if (kb >= 0) return kb / 1048576.0;
    rusage usage{};
    // Linux reports the peak in kB.
    if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > 0) return double(usage.ru_maxrss) / 1048576.0;
    return 0.0;
}

// The 4.0 is an assumed figure for systems without the line. load_maps only logs this number and
// decides by the resident size.
double ProcResourceReader::available_gb() const {
    const double kb = proc_kb("/proc/meminfo", "MemAvailable");
    return kb >= 0 ? kb / 1048576.0 : 4.0;
}

// The pointer leads into the stored entries, where a later put can replace what it points to, so
// it should be used only while the maps are kept from changing.
const Json* KnowledgeMaps::find(const std::string& id) const {
    auto it = slot_of.find(id);
    return it == slot_of.end() ? nullptr : &entries[it->second];
}

// Slots are positions in ids and entries, which grow together and are not shortened here, so a
// slot once given out stays valid in the keyword lists. A known id has its entry replaced and its
// slot kept; the keyword lists are not touched.
uint32_t KnowledgeMaps::put(const std::string& id, Json entry) {
    auto [it, fresh] = slot_of.try_emplace(id, uint32_t(entries.size()));
    if (fresh) {
        ids.push_back(id);
        entries.push_back(std::move(entry));
    } else {
        entries[it->second] = std::move(entry);
    }
    return it->second;
}

uint32_t KnowledgeMaps::put_indexed(const std::string& id, Json entry, const std::vector<std::string>& keywords) {
    const uint32_t slot = put(id, std::move(entry));
    // Drops empty and repeated keywords, so one call lists the slot at most once under each word.
    // The views point into the caller's keywords, which outlive the set.
    std::unordered_set<std::string_view> seen;
    for (const auto& k : keywords)
        if (!k.empty() && seen.insert(k).second) add_keyword(k, slot);
    return slot;
}

void KnowledgeMaps::add_keyword(const std::string& keyword, uint32_t slot) { keyword_index[keyword].push_back(slot); }

// A word without a computed weight counts 1.0, the same as a word found in every entry. This
// includes words that came in through put_indexed, which does not compute weights.
double KnowledgeMaps::weight(const std::string& keyword) const {
    auto it = idf.find(keyword);
    return it == idf.end() ? 1.0 : it->second;
}

// Strictly longer than min_len, counted in code points, so that Thai words are not favoured for
// their three bytes a letter.
std::vector<std::string> long_words(const std::string& text, std::size_t min_len) {
    std::vector<std::string> out;
    for (auto& w : common::split(text))
        if (common::cp_length(w) > min_len) out.push_back(std::move(w));
    return out;
}

// Turns either layout, an object keyed by id or a list of entries, into pairs of id and entry. A
// missing file gives an empty list without a message, a broken one an empty list with a warning,
// so one bad file does not stop the load.
std::vector<std::pair<std::string, Json>> read_knowledge_map(const fs::path& path,
                                                             const std::vector<std::string>& key_fields) {
    std::vector<std::pair<std::string, Json>> out;
    auto text = common::read_text(path);
    if (!text) return out;
    Json j;
    try {
        // Invalid UTF-8 is repaired before parsing, since the parser would otherwise reject the
        // whole file for one bad byte.
        j = common::parse_json(common::sanitize_utf8(*text));
    } catch (const std::exception& e) {
        common::logger(KM_LOGGER).warn("Knowledge file {} could not be read: {}", path.filename().string(), e.what());
        return out;
    }
    if (j.is_object()) {
        out.reserve(j.size());
        for (auto& [k, v] : j.items()) out.emplace_back(k, std::move(v));
    } else if (j.is_array()) {
        std::size_t n = 0;
        out.reserve(j.size());
        for (auto& item : j) {
            if (!item.is_object()) continue;
            std::string key;
            for (const auto& field : key_fields) {
                auto it = item.find(field);
                // The fields are tried in the order the caller gave them, and the first non-empty
                // string becomes the id.
                if (it != item.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                    key = it->get<std::string>();
                    break;
                }
            }
            // The number counts all objects before this one, with or without an id of their own:
            // if only the third object lacks one, it becomes entry_2.
            if (key.empty()) key = "entry_" + std::to_string(n);
            ++n;
            out.emplace_back(std::move(key), std::move(item));
        }
    } else {
        common::logger(KM_LOGGER).warn("Knowledge file {} is neither an object nor a list — ignored",
                                       path.filename().string());
    }
    return out;
}

// Tags may be stored as one text, split at blanks, or as a list, where items that are no strings
// are turned into text. Any other type gives no tags.
std::vector<std::string> entry_tags(const Json& entry) {
    std::vector<std::string> out;
    auto it = entry.find("tags");
    if (it == entry.end()) return out;
    if (it->is_string()) return common::split(it->get<std::string>());
    if (it->is_array())
        for (const auto& t : *it) out.push_back(t.is_string() ? t.get<std::string>() : knowledge_text(t));
    return out;
}

// Tells whether an entry's answer would not be stored today. An entry without a text answer, or
// without a question or title to judge it by, is not refused here.
bool refused_knowledge_entry(const Json& entry) {
    if (!entry.is_object()) return false;
    const auto it = entry.find("answer");
    if (it == entry.end() || !it->is_string()) return false;
    const std::string& answer = it->get_ref<const std::string&>();
    // Checked before the question is looked up, because a reply that only says there is no data is
    // refused whatever was asked.
    if (reasoning::is_no_data_reply(answer)) return true;
    std::string question = knowledge_text_field(entry, "question");
    if (question.empty()) question = knowledge_text_field(entry, "title");
    if (question.empty()) return false;
    const auto kept = entry.find("provenance");
    // The stored provenance is used where there is one. Otherwise one is built from the entry's
    // own id and question, so that older entries can be judged by the same rule.
    const store::ReplyProvenance provenance =
        kept != entry.end() ? store::ReplyProvenance::from_dict(*kept)
                            : store::ReplyProvenance::knowledge(knowledge_text_field(entry, "problem_id"), question);
    return !reasoning::storable_answer(question, answer, provenance);
}

// Anything that is no object counts as unsourced too. load_maps runs this filter first, so only
// entries with a known provenance reach refused_knowledge_entry there.
bool unsourced_knowledge_entry(const Json& entry) {
    return !entry.is_object() || !entry.contains("provenance") ||
           !store::ReplyProvenance::from_dict(entry["provenance"]).known();
}

// Lower-cased words of at least two code points. If the cutter throws midway, the words gathered
// so far are still returned.
std::vector<std::string> cut_words(const std::string& text) {
    std::vector<std::string> out;
    try {
        for (auto& w : store::ThaiWordCutter::get_instance().cut(text)) {
            std::string lw = common::lower(w);
            if (common::cp_length(lw) > 1) out.push_back(std::move(lw));
        }
    } catch (const std::exception&) {
        // The cutter's words only widen the index; without them the blank-separated words remain.
    }
    return out;
}

KnowledgeMemory::KnowledgeMemory(KnowledgeMemoryOptions options)
    : data_dir_(options.data_dir.empty() ? common::brain_data_dir() : options.data_dir),
      lite_(options.lite),
      resources_(options.resources ? options.resources : std::make_shared<ProcResourceReader>()),
      clock_(std::move(options.clock)),
      hooks_(std::move(options.hooks)),
      maps_(std::make_shared<KnowledgeMaps>()) {}

KnowledgeMemory::~KnowledgeMemory() = default;

// Builds the new maps first and takes the lock only for the swap. If loading throws, the old maps
// stay in use. The fresh maps hold what the files give, so an entry added by insert survives only
// if it is also in a file.
void KnowledgeMemory::_load_knowledge_memory() {
    try {
        auto fresh = load_maps();
        auto old_code = [&] {
            std::shared_lock lock(mutex_);
            return maps_->code_memory;
        }();
        // Without this the swap would empty the code memory, which load_maps does not read.
        fresh->code_memory = std::move(old_code);
        std::unique_lock lock(mutex_);
        maps_ = std::move(fresh);
    } catch (const std::exception& e) {
        common::logger(KM_LOGGER).warn("KnowledgeMemory load failed: {}", e.what());
    }
}

// The code memory is read second and so goes into the maps that were just swapped in.
void KnowledgeMemory::reload_knowledge_memory() {
    _load_knowledge_memory();
    _load_code_memory();
}

// Builds complete maps in stages: core facts, knowledge and teacher memory, then enrichment,
// distilled, study group and ext files as far as memory allows. Keywords are indexed only at the
// end, once replaced entries have settled. A usable compressed index takes the place of all this.
std::shared_ptr<KnowledgeMaps> KnowledgeMemory::load_maps() const {
    auto& log = common::logger(KM_LOGGER);
    auto maps = std::make_shared<KnowledgeMaps>();

    const std::string compressed_flag = common::setting_flag("BRAIN_COMPRESSED_INDEX") ? "true" : "false";
    // The setting alone is not enough: without the index file on disk the flat files are read as
    // usual.
    if (compressed_flag == "true" && fs::exists(data_dir_ / "compressed_index" / "meta.pkl")) {
        try {
            auto index = std::make_shared<store::CompressedKeyIndex>(data_dir_);
            if (index->load()) {
                const Json stats = index->stats();
                log.warn("CompressedKeyIndex loaded: {} entries, {} keywords, est RAM {:.0f}MB",
                         index->total_entries(), index->keyword_count(),
                         stats.value("estimated_ram_mb", 0.0));
                // In this case the maps hold nothing but the index; the entries, keyword lists and
                // weights stay empty.
                maps->compressed = std::move(index);
                return maps;
            }
            log.warn("CompressedKeyIndex load failed, falling back to flat index");
        } catch (const std::exception& e) {
            log.warn("CompressedKeyIndex error, falling back: {}", e.what());
        }
    }

    const double rss = resources_->resident_gb();
    const double available = resources_->available_gb();
    const double budget = std::max(0.0, RSS_LIMIT_GB - rss);
    // 100000 entries for each free GB, held between 100000 and 300000. At 1.0 GB resident the
    // budget is 2.0 and the cap 200000; at 2.5 GB the computed 50000 is raised to 100000.
    const long ext_cap = std::min(300000L, std::max(100000L, long(budget * 100000)));
    log.warn("RSS: {:.1f}GB, available: {:.1f}GB, budget: {:.1f}GB, ext cap: {}", rss, available, budget, ext_cap);

    auto read_map = [&](const fs::path& path) {
        auto items = read_knowledge_map(path);
        // A short rest after each file that exists, so that a load in the background does not take
        // the processor without a break.
        if (fs::exists(path)) pause_ms(10);
        return items;
    };

    auto core = read_map(data_dir_ / "core_facts.json");
    log.warn("Core facts loaded: {} entries", core.size());
    // Merges a copy, because the same list is applied once more at the end of a full load.
    merge_into(*maps, std::vector(core));
    merge_into(*maps, read_map(data_dir_ / "rerudi2_knowledge_memory.json"));
    {
        // An apology or an answer about now once learned as a teacher answer is no knowledge: it is left out
        // here and dropped from the file by the next save.
        auto taught = read_map(data_dir_ / "rerudi2_teacher_memory.json");
        const auto before = taught.size();
        // Two passes instead of one, so the log can tell entries without a source from those whose
        // answer is refused.
        std::erase_if(taught, [](const auto& item) { return unsourced_knowledge_entry(item.second); });
        if (taught.size() < before)
            log.warn("Teacher memory: {} entries kept without a provenance dropped", before - taught.size());
        const auto sourced = taught.size();
        std::erase_if(taught, [](const auto& item) { return refused_knowledge_entry(item.second); });
        if (taught.size() < sourced)
            log.warn("Teacher memory: {} refused entries dropped", sourced - taught.size());
        merge_into(*maps, std::move(taught));
    }

    // Lite mode ends after the three small files. The index still has to be built here, as nothing
    // after this return runs.
    if (lite_) {
        log.warn("LITE mode: loaded {} core entries only (skipping enrichment + ext)", maps->size());
        index_entries(*maps);
        return maps;
    }

    const double rss_now = resources_->resident_gb();
    // Asks for a full GB of headroom, so enrichment is read only below 2.0 GB resident.
    if (rss_now < RSS_LIMIT_GB - 1.0) {
        for (const char* name : ENRICHMENT_FILES) merge_into(*maps, read_map(data_dir_ / name));
        log.warn("Enrichment data loaded: {} total entries", maps->size());
    } else {
        log.warn("RSS too high ({:.1f}GB / {:.1f}GB) — skipping enrichment data", rss_now, RSS_LIMIT_GB);
    }

    const fs::path distilled = data_dir_ / "distilled_knowledge.json";
    std::error_code ec;
    // A missing file counts as 0 MB and takes the normal path, where reading it gives an empty
    // list.
    const double distilled_mb = fs::exists(distilled) ? double(fs::file_size(distilled, ec)) / 1048576.0 : 0.0;
    if (distilled_mb > DISTILLED_LIMIT_MB) {
        log.warn("distilled_knowledge.json too large ({:.0f}MB > {}MB) — skip loading", distilled_mb,
                 int(DISTILLED_LIMIT_MB));
    } else {
        auto items = read_map(distilled);
        const std::size_t read = items.size();
        // Distilled entries pass the same two filters as the teacher memory, before they can
        // replace entries already loaded.
        std::erase_if(items, [](const auto& item) { return unsourced_knowledge_entry(item.second); });
        if (items.size() < read)
            log.warn("Distilled knowledge: {} entries kept without a provenance dropped", read - items.size());
        std::erase_if(items, [](const auto& item) { return refused_knowledge_entry(item.second); });
        if (items.size() < read) log.warn("Distilled knowledge: {} refused entries dropped", read - items.size());
        const std::size_t n = items.size();
        merge_into(*maps, std::move(items));
        log.warn("Distilled knowledge loaded: {} entries (total: {})", n, maps->size());
    }

    {
        auto items = read_map(data_dir_ / "study_group_knowledge.json");
        const std::size_t n = items.size();
        merge_into(*maps, std::move(items));
        log.warn("Study group knowledge loaded: {} entries (total: {})", n, maps->size());
    }

    std::vector<std::pair<int, std::string>> ext_files;
    for (const auto& item : fs::directory_iterator(data_dir_, ec)) {
        const std::string name = item.path().filename().string();
        // "ext_" and ".json" make nine characters together, so a longer name has at least one
        // character between them.
        if (name.rfind("ext_", 0) == 0 && name.size() > 9 && name.ends_with(".json") && item.is_regular_file())
            ext_files.emplace_back(ext_group(name), name);
    }
    // Sorts by group and then by name. A directory is listed in no fixed order, and without the
    // sort the files that fall to the cap could change from run to run.
    std::sort(ext_files.begin(), ext_files.end());
    long ext_total = 0;
    int ext_loaded = 0;
    for (const auto& [group, name] : ext_files) {
        // Left out by name, since the pattern above would also take in the staging, rejected and
        // unsplit files.
        if (name == "ext_ab_stage.json" || name == "ext_ab_rejected.json" || name == "ext_ab_verified.json") {
            log.warn("Skipping {} (staging/rejected/unsplit, not for RerudI2)", name);
            continue;
        }
        if (ext_total >= ext_cap) {
            log.warn("Ext cap reached ({}), skipping remaining files", ext_cap);
            break;
        }
        // Minus one means not measured in this round. The measurement is made once three more
        // files have been loaded, and the value is then used again for the estimate below.
        double rss_ext = -1;
        if (ext_loaded > 0 && ext_loaded % 3 == 0) {
            rss_ext = resources_->resident_gb();
            if (rss_ext >= RSS_LIMIT_GB) {
                log.warn("RSS limit reached ({:.1f}GB >= {:.1f}GB) — stopping ext loading at {} entries", rss_ext,
                         RSS_LIMIT_GB, ext_total);
                break;
            }
        }
        const fs::path path = data_dir_ / name;
        const double size_mb = double(fs::file_size(path, ec)) / 1000000.0;
        if (!ec) {
            // Assumes that a parsed file needs four times its size in memory: 250 MB gives 1.0 GB.
            // At 2.2 GB resident that makes 3.2, above the limit, so the file is skipped, while a
            // smaller one after it may still fit.
            const double need = size_mb * 4 / 1000;
            const double rss_est = rss_ext >= 0 ? rss_ext : resources_->resident_gb();
            if (rss_est + need > RSS_LIMIT_GB) {
                log.warn("Skipping {} ({:.0f}MB, est +{:.1f}GB, RSS {:.1f}/{:.1f}GB)", name, size_mb, need, rss_est,
                         RSS_LIMIT_GB);
                continue;
            }
        }
        // The errors are caught inside the loop, so a file that fails costs only itself and the
        // next one is tried.
        try {
            const auto started = std::chrono::steady_clock::now();
            auto items = read_map(path);
            // Positive at this point, because the loop ends above once the cap is reached. With
            // 199000 of 200000 entries loaded, the next file contributes its first 1000.
            const auto room = std::size_t(ext_cap - ext_total);
            if (items.size() > room) items.resize(room);
            const long n = long(items.size());
            merge_into(*maps, std::move(items));
            ext_total += n;
            ++ext_loaded;
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            log.warn("Loaded {}: {} entries in {:.1f}s (ext total: {})", name, n, secs, ext_total);
        } catch (const std::bad_alloc& e) {
            log.warn("OOM loading {} ({:.0f}MB), skipping: {}", name, size_mb, e.what());
        } catch (const fs::filesystem_error& e) {
            log.warn("OOM loading {} ({:.0f}MB), skipping: {}", name, size_mb, e.what());
        } catch (const std::exception& e) {
            log.warn("Failed to load {}: {}", name, e.what());
        }
    }

    const std::size_t core_n = core.size();
    // Files read since the first merge may have replaced a core fact with the same id. Merging
    // again puts it back in the same slot, before the index is built from the final texts.
    merge_into(*maps, std::move(core));
    log.warn("Core facts re-applied: {} entries (override guarantee)", core_n);

    index_entries(*maps);
    return maps;
}

// Fills the keyword lists and weights of maps that are not yet shared, so no lock is needed.
// Keywords are the longer words of title and question, the tags and, for some entries, the words
// of the Thai cutter.
void KnowledgeMemory::index_entries(KnowledgeMaps& maps) const {
    auto& log = common::logger(KM_LOGGER);
    const auto started = std::chrono::steady_clock::now();
    // Priority entries go to the front of each list, the latest first: collected apart and joined at the end.
    std::unordered_map<std::string, std::vector<uint32_t>> front;
    std::size_t cut_count = 0;
    for (uint32_t slot = 0; slot < maps.entries.size(); ++slot) {
        // Rests every 500 entries: 10000 entries give 19 pauses of 5 ms.
        if (slot > 0 && slot % 500 == 0) pause_ms(5);
        const Json& entry = maps.entries[slot];
        if (!entry.is_object()) continue;
        const std::string type = knowledge_text_field(entry, "entry_type");
        // Such entries remain in the maps and can be found by id, but no keyword leads to them.
        if (type == "analogy_bridge") continue;
        const std::string title = common::lower(knowledge_text_field(entry, "title"));
        const std::string question = common::lower(knowledge_text_field(entry, "question"));
        std::vector<std::string> keys = long_words(title);
        for (auto& w : long_words(question)) keys.push_back(std::move(w));
        const auto tags = entry_tags(entry);
        for (const auto& t : tags) keys.push_back(common::lower(t));
        // Only untagged entries with a short title or question go through the cutter. Thai is
        // written without blanks between words, so splitting at blanks alone can leave a whole
        // phrase as one keyword.
        if (tags.empty()) {
            const std::string text = title.empty() ? question : title;
            if (!text.empty() && common::cp_length(text) < 80) {
                ++cut_count;
                for (auto& w : cut_words(text)) keys.push_back(std::move(w));
            }
        }
        const bool priority = type == "core_fact" || type == "experience" || type == "answer";
        std::unordered_set<std::string> seen;
        for (auto& k : keys) {
            // A word that occurs in the title, the question and the tags lists the slot once,
            // which also keeps the weights below from counting an entry twice.
            if (k.empty() || !seen.insert(k).second) continue;
            (priority ? front[k] : maps.keyword_index[k]).push_back(slot);
        }
    }
    for (auto& [k, slots] : front) {
        auto& list = maps.keyword_index[k];
        // Reverses the priority slots and puts the others behind them: priority slots 3 and 8 with
        // ordinary slots 1 and 5 give 8, 3, 1, 5.
        std::vector<uint32_t> joined(slots.rbegin(), slots.rend());
        joined.insert(joined.end(), list.begin(), list.end());
        list = std::move(joined);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log.warn("Keyword index built in {:.1f}s (word_cut on {} entries)", secs, cut_count);

    // The weights need the final lists, so they come after the join. Among 1000 entries a word
    // found in 10 weighs ln(100) + 1, about 5.6, and a word found in all of them 1.0. The lower
    // bound of 1 keeps empty maps from giving a logarithm of zero.
    const double n = double(std::max<std::size_t>(maps.size(), 1));
    maps.idf.reserve(maps.keyword_index.size());
    for (const auto& [k, slots] : maps.keyword_index)
        maps.idf[k] = std::log(n / double(std::max<std::size_t>(slots.size(), 1))) + 1.0;

    // The split in the log goes by the id prefix alone, not by the file an entry came from.
    std::size_t teacher = 0;
    for (const auto& id : maps.ids)
        if (id.rfind("teacher_", 0) == 0) ++teacher;
    log.warn("KnowledgeMemory loaded: {} procedures ({} Quillmere + {} Teacher), {} keywords, IDF computed",
             maps.size(), maps.size() - teacher, teacher, maps.keyword_index.size());
}

// Reads the code solutions from a list or an object and replaces the whole code memory. A missing
// or broken file leaves it empty, unlike a failed knowledge load, which keeps the old maps.
void KnowledgeMemory::_load_code_memory() {
    auto& log = common::logger(KM_LOGGER);
    std::vector<std::pair<std::string, Json>> code;
    const fs::path path = data_dir_ / "rerudi2_code_memory.json";
    try {
        auto text = common::read_text(path);
        if (!text) {
            log.warn("CodeMemory file not found: {}", path.string());
        } else {
            Json j = common::parse_json(common::sanitize_utf8(*text));
            if (j.is_array()) {
                for (auto& item : j) {
                    if (!item.is_object()) continue;
                    // List items are named by id or else by title; an item with neither could not
                    // be addressed and is left out.
                    std::string key = knowledge_text_field(item, "id");
                    if (key.empty()) key = knowledge_text_field(item, "title");
                    if (!key.empty()) code.emplace_back(std::move(key), std::move(item));
                }
            } else if (j.is_object()) {
                for (auto& [k, v] : j.items()) code.emplace_back(k, std::move(v));
            }
            log.warn("CodeMemory loaded: {} solutions", code.size());
        }
    } catch (const std::exception& e) {
        log.warn("CodeMemory load failed: {}", e.what());
        // An error in the middle of the list would otherwise leave a part of the solutions looking
        // like the complete set.
        code.clear();
    }
    // The file has been read by now, so readers wait only for the move.
    std::unique_lock lock(mutex_);
    maps_->code_memory = std::move(code);
}

// Adds or replaces one entry in the live maps under the exclusive lock. The slot goes to the end
// of each keyword list whatever the entry's type, and the weights stay as they were until the next
// load.
void KnowledgeMemory::insert(const std::string& id, const Json& entry, const std::vector<std::string>& keywords) {
    std::unique_lock lock(mutex_);
    maps_->put_indexed(id, entry, keywords);
}

}  // namespace pipeline::brain::v2::hub
