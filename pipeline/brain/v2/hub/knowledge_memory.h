#pragma once
// The hub's knowledge memory: learned question-and-answer entries assembled from the JSON files of the brain
// data folder, a keyword index with inverse-document-frequency weights over them, the code memory, and the
// savers that add entries while the node runs (in memory and on disk).
//
// Threading: one shared mutex guards the maps. Searches read under a shared lock (`read()`); savers read and
// write their files outside it and take the exclusive lock only to insert; a reload builds new maps aside and
// swaps them in. Writers of distilled_knowledge.json hold distilled_knowledge_mutex() around their
// read-append-write; the teacher file and the access log hold knowledge_file_mutex(path).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::store {
class CompressedKeyIndex;
}

namespace pipeline::brain::v2::hub {

// Resident and available memory of the machine, in GB, for the load's memory budget. Tests replace it.
class ResourceReader {
  public:
    virtual ~ResourceReader() = default;
    virtual double resident_gb() const = 0;
    virtual double available_gb() const = 0;
};

// /proc/self/status VmRSS, then the getrusage peak, then 0.0; /proc/meminfo MemAvailable, then 4.0.
class ProcResourceReader : public ResourceReader {
  public:
    double resident_gb() const override;
    double available_gb() const override;
};

// The maps the search reads. Entry slots are stable: an id replaced later keeps its slot, so the keyword
// lists hold slots (interned ids) instead of copies of the id texts.
struct KnowledgeMaps {
    std::vector<std::string> ids;               // slot -> id, in insertion order
    std::vector<common::Json> entries;          // slot -> entry
    std::unordered_map<std::string, uint32_t> slot_of;
    std::unordered_map<std::string, std::vector<uint32_t>> keyword_index;
    std::unordered_map<std::string, double> idf;
    std::shared_ptr<store::CompressedKeyIndex> compressed;  // set only in compressed mode
    std::vector<std::pair<std::string, common::Json>> code_memory;

    std::size_t size() const { return entries.size(); }
    const common::Json* find(const std::string& id) const;
    // Inserts or replaces; returns the slot.
    uint32_t put(const std::string& id, common::Json entry);
    // Inserts or replaces, and appends the slot once to the list of each keyword.
    uint32_t put_indexed(const std::string& id, common::Json entry, const std::vector<std::string>& keywords);
    void add_keyword(const std::string& keyword, uint32_t slot);
    double weight(const std::string& keyword) const;  // 1.0 for a keyword without weight
};

// What the savers hand on; each is optional and its failures are ignored.
struct KnowledgeMemoryHooks {
    // At least 2 new study entries, for the synthesis engine.
    std::function<void(const std::vector<common::Json>&)> study_handover;
    // The first 80 characters of the questions of the first 5 new study entries, for the attractor landscape.
    std::function<void(const std::vector<std::string>&)> activate_attractors;
    // A rule learned from repeated study tags, for the self-thinking engine.
    std::function<void(const std::string&)> add_self_rule;
};

struct KnowledgeMemoryOptions {
    std::filesystem::path data_dir;  // empty: common::brain_data_dir()
    bool lite = false;
    std::shared_ptr<const ResourceReader> resources;  // null: ProcResourceReader
    common::Clock clock = common::system_clock();
    KnowledgeMemoryHooks hooks;
};

class KnowledgeMemory {
  public:
    explicit KnowledgeMemory(KnowledgeMemoryOptions options = {});
    ~KnowledgeMemory();
    KnowledgeMemory(const KnowledgeMemory&) = delete;
    KnowledgeMemory& operator=(const KnowledgeMemory&) = delete;

    // Fills the maps from the data folder (or loads the compressed index). Never throws.
    void _load_knowledge_memory();
    void _load_code_memory();
    // Clears everything and loads again (entries, index, weights, code memory).
    void reload_knowledge_memory();

    // Keeps a teacher's answer with where it came from (`provenance`, saved beside it); an answer the gate
    // would not keep (an unknown provenance included) is not saved.
    void _save_teacher_answer(const std::string& question, const common::Json& answer,
                              const std::string& entry_type = "answer",
                              const store::ReplyProvenance& provenance = {});
    void _save_study_knowledge_brain(const std::vector<common::Json>& entries);
    void _save_study_knowledge(const std::vector<common::Json>& entries) { _save_study_knowledge_brain(entries); }
    void _save_study_knowledge_legacy(const std::vector<common::Json>& entries);
    void _capture_experience(const std::string& query, const common::Json& answer, double confidence = 0.8,
                             const std::string& subject = "general", const store::ReplyProvenance& provenance = {});
    void _reload_distilled_knowledge();

    // The maps under a shared lock, for readers.
    struct Reader {
        std::shared_lock<std::shared_mutex> lock;
        const KnowledgeMaps& maps;
    };
    Reader read() const { return Reader{std::shared_lock(mutex_), *maps_}; }

    const std::filesystem::path& data_dir() const { return data_dir_; }
    double now() const { return clock_(); }

  private:
    // Builds maps from the files; throws on an unexpected error.
    std::shared_ptr<KnowledgeMaps> load_maps() const;
    void index_entries(KnowledgeMaps& maps) const;
    // Adds entry under id with its keywords, under the exclusive lock.
    void insert(const std::string& id, const common::Json& entry, const std::vector<std::string>& keywords);

    std::filesystem::path data_dir_;
    bool lite_;
    std::shared_ptr<const ResourceReader> resources_;
    common::Clock clock_;
    KnowledgeMemoryHooks hooks_;
    mutable std::shared_mutex mutex_;
    std::shared_ptr<KnowledgeMaps> maps_;
};

// Reading a knowledge file as a map: an object as it is, a list keyed by `key_fields` in order (else
// "entry_<n>"), anything else (or a damaged file) empty with a log line. Invalid UTF-8 is replaced.
std::vector<std::pair<std::string, common::Json>> read_knowledge_map(
    const std::filesystem::path& path, const std::vector<std::string>& key_fields = {"problem_id", "title"});

// Blank-separated words of `text` longer than `min_len` code points.
std::vector<std::string> long_words(const std::string& text, std::size_t min_len = 1);

}  // namespace pipeline::brain::v2::hub
