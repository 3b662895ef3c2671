#pragma once
// The metaphor engine: finds stored procedures whose structure (the sequence of step types), not whose name,
// resembles a problem, across domains, and transfers a procedure's structure into a new procedure for
// another domain with its parameters renamed. Only `transfer` writes to the procedure store.
// No lock: owned and used by one caller at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::generate {

// An ordered map of names to names (source parameter -> new name), kept in the order given.
using NameMapping = std::vector<std::pair<std::string, std::string>>;

struct MetaphorMatch {
    std::string source_procedure;
    std::string target_domain;  // the source procedure's domain
    double similarity = 0.0;
    std::string structure_match;  // the source's fingerprint
    NameMapping role_mapping;
    std::string reasoning;

    common::Json to_dict() const;
};

struct TransferResult {
    bool success = false;
    std::string new_procedure_name;
    std::string source;
    std::vector<std::string> adaptations;

    common::Json to_dict() const;
};

// Longest common subsequence of the two sequences over the longer length; 0 when either is empty.
double sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

class MetaphorEngine {
  public:
    // Stores that are absent are replaced by new empty ones owned by the engine; given ones must outlive it.
    explicit MetaphorEngine(store::ConnectionGraph* graph = nullptr,
                            store::ProcedureStore* procedures = nullptr,
                            store::ContrastMemory* contrasts = nullptr,
                            store::CompressionEngine* compression = nullptr);

    std::vector<MetaphorMatch> find_by_structure(
        std::string_view target_fingerprint, const std::optional<std::string>& exclude_domain = std::nullopt,
        std::size_t top_n = 5);
    std::vector<MetaphorMatch> find_metaphor(const std::vector<std::string>& problem_keywords,
                                             const std::optional<std::string>& target_domain = std::nullopt,
                                             std::size_t top_n = 5);
    // The first parameter to the first word and so on, as far as both go.
    NameMapping map_roles(const store::Procedure& source,
                          const std::vector<std::string>& problem_params) const;
    TransferResult transfer(const std::string& source_name, const std::string& new_name,
                            const std::string& new_domain, const NameMapping& param_mapping = {},
                            const std::optional<std::vector<std::string>>& new_tags = std::nullopt);
    common::Json stats() const;

    store::ProcedureStore& procedures() { return *procedures_; }

  private:
    std::string reference_fingerprint(const std::vector<std::string>& keywords,
                                      const std::optional<std::string>& domain) const;

    std::unique_ptr<store::ConnectionGraph> own_graph_;
    std::unique_ptr<store::ProcedureStore> own_procedures_;
    std::unique_ptr<store::ContrastMemory> own_contrasts_;
    std::unique_ptr<store::CompressionEngine> own_compression_;
    store::ConnectionGraph* graph_;
    store::ProcedureStore* procedures_;
    store::ContrastMemory* contrasts_;
    store::CompressionEngine* compression_;
    std::size_t total_searches_ = 0;
    std::size_t metaphors_found_ = 0;
};

// Renames parameters inside step arguments: "$old" -> "$new", a text equal to a mapped name -> its mapping,
// recursively through maps and lists; everything else is kept.
common::Json remap_args(const common::Json& value, const NameMapping& mapping);

}  // namespace pipeline::brain::v2::generate
