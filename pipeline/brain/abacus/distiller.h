#pragma once
// A cache of confident answers by query hash, with the name of the method that produced each. The hub
// answers from it when a cached answer is confident enough, and promotion into the flash cache takes its
// answers from here. Stored in distill.jsonl. Not thread-safe: the engine calls it under its own lock.

#include <tsl/ordered_map.h>

#include <optional>
#include <string_view>
#include <string>

#include "common/json.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

struct CoTRecord {
    std::string query_hash;
    std::string answer;
    std::string reasoning;
    std::string domain = "general";
    double confidence = 0.0;
    double created_at = 0.0;
    v2::store::ReplyProvenance provenance;  // where the answer came from; a record without one is dropped at load

    bool is_expired(double now) const;
    common::Json to_dict() const;
    // Throws std::invalid_argument on a missing field, a field of another kind or an unknown key.
    static CoTRecord from_dict(const common::Json& data);
};

// True when an answer may be kept and served again: it is no no-data reply and no text its maker marked
// generic or as true only now.
bool keepable_answer(std::string_view answer);

class Distiller {
  public:
    // Loads distill.jsonl from the config's folder (up to the first bad line; expired records skipped).
    explicit Distiller(ConfigPtr config);

    // Keeps the answer with its provenance; an answer of unknown provenance, or one `keepable_answer`
    // refuses, is not kept. The caller has passed it through the answer gate.
    void distill(const std::string& query_hash, const std::string& answer, const std::string& reasoning,
                 const std::string& domain = "general", double confidence = 0.0,
                 const v2::store::ReplyProvenance& provenance = {});
    // The unexpired record of the hash; an expired one is deleted.
    std::optional<CoTRecord> lookup(const std::string& query_hash);
    // The method of the domain's most confident unexpired record.
    std::optional<std::string> get_reasoning_template(const std::string& domain) const;
    common::Json stats() const;
    // Rewrites distill.jsonl atomically. Throws std::runtime_error when it cannot be written.
    void save();

    std::size_t size() const { return records_.size(); }
    // The stored answer of the hash when present and unexpired, without changing anything.
    std::optional<std::string> answer_of(const std::string& query_hash) const;
    // The same record whole (with its provenance), without changing anything.
    std::optional<CoTRecord> lookup_unexpired(const std::string& query_hash) const;

  private:
    void load();
    void make_room();

    ConfigPtr config_;
    DataFile file_;
    tsl::ordered_map<std::string, CoTRecord> records_;
};

}  // namespace pipeline::brain::abacus
