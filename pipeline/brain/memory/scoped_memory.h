#pragma once
// Files memories into collections of the vector database behind the memory service, one collection per
// scope: a project, a stage of a project, or a task within a stage. Stores texts with their scope as
// metadata, queries one scope or every scope of a project, reports and deletes scopes, and promotes the best
// memories of one scope into another. Nothing raises: an unreachable database or any of its errors becomes
// null, an empty list, false or a stats map with `error`, after a log line. Holds only its client: any
// thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/memory/vector_db_client.h"

namespace pipeline::brain::memory {

struct MemoryScope {
    std::string project_id;
    std::optional<std::string> stage;
    std::optional<std::string> task_id;

    // "proj_" + project, "_stage_" + stage, "_task_" + task, made safe.
    std::string collection_name() const;
    // {project_id[, stage][, task_id]}
    common::Json metadata() const;
};

// A name the vector database accepts: 3 to 63 letters, digits and underscores, starting and ending with a
// letter or digit. A project id in Thai letters only collapses to "proj", so such projects share one
// collection.
std::string safe_collection_name(const std::string& name);

class ScopedMemoryManager {
  public:
    // An empty URL is the setting CHROMADB_URL (default http://127.0.0.1:7711). Connects at once; a URL that
    // does not parse or a database that does not answer leaves the manager without a client.
    explicit ScopedMemoryManager(std::string base_url = "");

    bool connected() const { return client_ != nullptr; }

    // The new id ("mem_" + 12 hex), or nothing.
    std::optional<std::string> store(const MemoryScope& scope, const std::string& content,
                                     const common::Json& metadata = nullptr) const;
    // Entries {id, document, metadata, distance}, nearest first.
    std::vector<common::Json> query(const MemoryScope& scope, const std::string& query_text,
                                    int n_results = 5) const;
    // Entries of every collection of the project (its own, its stages' and its tasks'), each with
    // `collection`, nearest first, entries without a distance last.
    std::vector<common::Json> query_cross_scope(const std::string& project_id, const std::string& query_text,
                                                int n_results = 10) const;
    // {count, collection_name} or {count: 0, collection_name, error}.
    common::Json get_scope_stats(const MemoryScope& scope) const;
    bool cleanup_scope(const MemoryScope& scope) const;
    // Copies the source scope's nearest entries into the target; returns how many were stored.
    int promote(const MemoryScope& source, const MemoryScope& target, const std::string& query,
                int n_results = 3) const;

  private:
    std::optional<VectorCollection> collection_for(const MemoryScope& scope) const;
    std::vector<common::Json> query_collection(const VectorCollection& c, const std::string& query_text,
                                               int n_results) const;

    std::string base_url_;
    std::unique_ptr<VectorDbClient> client_;
};

}  // namespace pipeline::brain::memory
