/*
 * Holds question-and-answer entries and core facts in memory and answers lookups, core-fact
 * searches and run-time additions over them. load fills a store once, from the index cache when
 * that is accepted, otherwise from the data files, and then saves a fresh cache. Entries are
 * indexed through inverted_, whose lists hold numbers into doc_ids_; core facts are scanned
 * linearly through fact_index_, which must cover every id in core_facts_. get_kb_store shares one
 * loaded store across the process, and its mutex covers the hand-over, not the store's own
 * methods.
 */
#include "pipeline/brain/v3/kb_store.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "common/hash.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& kb_store_log() { return common::logger("pipeline.brain.v3.kb_store"); }

std::vector<std::string> distinct(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

}  // namespace

common::Json KBResult::to_dict() const {
    return common::Json{{"id", id}, {"text", text}, {"answer", answer}, {"score", score}, {"source", source}};
}

// order_ and map_ must hold the same ids, so a new id joins both while a known id keeps its old
// position. The returned reference survives later growth of the map, but not the erase of that id.
KBEntry& KBEntryMap::put(const std::string& id, KBEntry entry) {
    auto [it, fresh] = map_.insert_or_assign(id, std::move(entry));
    if (fresh) order_.push_back(id);
    return it->second;
}

void KBEntryMap::erase(const std::string& id) {
    // Stops unknown ids here, because the search in order_ would yield end(), which vector::erase
    // must not be given.
    if (map_.erase(id) == 0) return;
    order_.erase(std::find(order_.begin(), order_.end(), id));
}

const KBEntry* KBEntryMap::find(const std::string& id) const {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : &it->second;
}

void KBEntryMap::clear() {
    order_.clear();
    map_.clear();
}

KBStore::KBStore(std::filesystem::path data_dir, bool use_word_cutter)
    : data_dir_(data_dir.empty() ? common::brain_data_dir() : std::move(data_dir)),
      use_word_cutter_(use_word_cutter) {}

// Defined here because the header only forward-declares ThaiWordCutter, and unique_ptr needs the
// full type to delete it.
KBStore::~KBStore() = default;

void KBStore::load(bool force_rebuild) {
    if (loaded_) return;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (!force_rebuild && load_cache()) {
        note_list_order();
        kb_store_log().info("KBStore loaded from cache: {} KB + {} core facts in {:.1f}s", entries_.size(),
                            core_facts_.size(), seconds());
        loaded_ = true;
        return;
    }
    // read_knowledge_memory leaves entries_ alone when its file is absent or unreadable, so old
    // content has to go first; read_core_facts clears its own maps.
    entries_.clear();
    read_knowledge_memory();
    read_core_facts();
    build_index();
    note_list_order();
    save_cache();
    kb_store_log().info("KBStore built+cached: {} KB + {} core facts in {:.1f}s", entries_.size(),
                        core_facts_.size(), seconds());
    loaded_ = true;
}

void KBStore::put_core_fact(const std::string& id, KBEntry entry) {
    // The lower-cased text and sorted words must be taken before the entry is moved from. Writing
    // both maps under one id is what lets search_core_facts use at() and dereference find()
    // unchecked.
    Fact fact{common::lower(entry.text), distinct(tokenize(entry.text))};
    core_facts_.put(id, std::move(entry));
    fact_index_[id] = std::move(fact);
}

std::optional<KBEntry> KBStore::get(const std::string& entry_id) const {
    if (const KBEntry* e = entries_.find(entry_id)) return *e;
    if (const KBEntry* e = core_facts_.find(entry_id)) return *e;
    return std::nullopt;
}

std::vector<KBResult> KBStore::search_core_facts(const std::string& question, std::size_t top_k) {
    std::vector<KBResult> hits;
    const std::string q = common::lower(question);
    // An empty question is contained in every fact; it matches none instead of all.
    if (common::strip(q).empty()) return hits;
    auto hit = [&](const std::string& id, double score) {
        const KBEntry& e = *core_facts_.find(id);
        hits.push_back(KBResult{id, e.text, e.answer, score, "core_facts"});
    };
    for (const auto& id : core_facts_.ids()) {
        const std::string& t = fact_index_.at(id).lower_text;
        if (t.find(q) != std::string::npos || q.find(t) != std::string::npos) hit(id, 1.0);
    }
    // Word overlap is a fallback for when no text contained the other. A question of four distinct
    // words sharing three with a fact scores 3/4 = 0.75; one shared word is not enough, even for a
    // one-word question.
    if (hits.empty()) {
        const std::vector<std::string> words = distinct(tokenize(question));
        if (!words.empty()) {
            for (const auto& id : core_facts_.ids()) {
                const auto& fact_words = fact_index_.at(id).words;
                std::size_t shared = 0;
                for (const auto& w : words)
                    shared += std::binary_search(fact_words.begin(), fact_words.end(), w);
                if (shared >= 2) hit(id, static_cast<double>(shared) / static_cast<double>(words.size()));
            }
        }
    }
    // Stable, so equal scores keep the facts' insertion order, which alone ranks the containment
    // hits since they all score 1.0.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const KBResult& a, const KBResult& b) { return a.score > b.score; });
    if (hits.size() > top_k) hits.resize(top_k);
    return hits;
}

std::optional<std::string> KBStore::add_entry(const std::string& text, const std::string& answer,
                                              const std::string& domain, const std::string& /*source*/) {
    if (common::strip(text).empty() || common::cp_length(answer) < MIN_RUNTIME_ANSWER_CHARS)
        return std::nullopt;
    // Hashes the uncut text and answer, so pairs that differ only past the stored length still get
    // different ids.
    const std::string id = "rt_" + common::md5_hex(text + answer).substr(0, 12);
    if (entries_.contains(id)) return std::nullopt;
    entries_.put(id, KBEntry{common::cp_prefix(text, KB_TEXT_CHARS),
                             common::cp_prefix(answer, KB_ANSWER_CHARS), domain});
    // The weights stay as built: a word first seen here weighs nothing in keyword search.
    const uint32_t doc = doc_number(id);
    // Indexes the full text and answer, including words past the stored cut. distinct makes each
    // list take the number once; a number not above the list's last, such as 5 after 7, clears the
    // flag the bounded ranking relies on.
    for (auto& w : distinct(tokenize(text + " " + answer))) {
        auto& list = inverted_[std::move(w)];
        if (!list.empty() && list.back() >= doc) lists_ascending_ = false;
        list.push_back(doc);
    }
    return id;
}

std::optional<std::string> KBStore::add_core_fact(const std::string& keyword, const std::string& answer,
                                                  const std::string& source) {
    if (common::strip(keyword).empty() || common::strip(answer).empty()) return std::nullopt;
    const std::string id = "cf_" + common::md5_hex(keyword + answer).substr(0, 12);
    if (core_facts_.contains(id)) return std::nullopt;
    put_core_fact(id, KBEntry{common::cp_prefix(keyword, KB_TEXT_CHARS),
                              common::cp_prefix(answer, KB_ANSWER_CHARS), source});
    return id;
}

common::Json KBStore::stats() const {
    return common::Json{{"kb_entries", entries_.size()},
                        {"core_facts", core_facts_.size()},
                        {"vocab_size", idf_.size()},
                        {"loaded", loaded_}};
}

std::optional<double> KBStore::idf(const std::string& word) const {
    auto it = idf_.find(word);
    if (it == idf_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> KBStore::index_ids(const std::string& word) const {
    std::vector<std::string> ids;
    if (auto it = inverted_.find(word); it != inverted_.end()) {
        for (uint32_t doc : it->second) ids.push_back(doc_ids_[doc]);
    }
    return ids;
}

std::shared_ptr<KBStore> get_kb_store(bool force_reload) {
    // Neither object is ever deleted, so both stay usable while other statics are destroyed at
    // exit. The lock is held through load, so concurrent first callers wait for one store instead
    // of each building their own.
    static std::mutex* mu = new std::mutex;  // guards `slot`
    static auto* slot = new std::shared_ptr<KBStore>;
    std::lock_guard lock(*mu);
    if (force_reload || !*slot) {
        auto store = std::make_shared<KBStore>();
        store->load(force_reload);
        *slot = std::move(store);
    }
    return *slot;
}

void install_kb_store(EngineStages& stages) {
    stages.kb_stats = [] { return get_kb_store()->stats(); };
}

}  // namespace pipeline::brain::v3
