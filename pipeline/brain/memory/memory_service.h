#pragma once
// Client of the outside vector-memory service (`zumo`'s HTTP side): short texts with metadata, and the stored
// texts nearest to a query. Its address is the setting CHROMADB_URL (default http://127.0.0.1:7711); every call
// waits at most the client's time-out (5 s unless given). A refused connection, a time-out, an unexpected status
// or a reply that is not the expected JSON reads as nothing found or nothing stored, and is logged at debug
// level; nothing here throws for the service's sake. Only the brain hub's search sends the access token
// (x-zumo-token, from the setting ZUMO_TOKEN). Thread-safe: the client holds only its settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::memory {

// One stored text as the service returns it.
struct MemoryItem {
    std::string id;
    std::string text;
    double score = 0.0;  // similarity 0..1, higher is closer
    std::string source;
    std::string tags;    // comma-separated
    double ts = 0.0;     // seconds since the epoch
    int64_t access_count = 0;
    double importance = 0.0;  // 0..1
    bool has_importance = false;  // the reply carried an importance (a missing one is not a zero rating)

    common::Json to_dict() const;
    // Nothing when `item` is not an object or a field it carries has the wrong type.
    static std::optional<MemoryItem> from_dict(const common::Json& item);
};

// The documents, metadata and distances of a collection query: one list per query text.
struct CollectionMatches {
    std::vector<std::vector<std::string>> documents;
    std::vector<std::vector<common::Json>> metadatas;
    std::vector<std::vector<double>> distances;
};

class MemoryServiceClient {
  public:
    // An empty base URL is the setting CHROMADB_URL.
    explicit MemoryServiceClient(std::string base_url = "", double timeout_s = 5.0);

    const std::string& base_url() const { return base_url_; }

    // POST /get {query, k, user_id, include_shared: false[, where_source][, search_ef]}: the items found, best
    // first as the service orders them; empty when nothing was found or the service failed.
    std::vector<MemoryItem> get(const std::string& query, int k, const std::string& user_id,
                                const std::optional<std::string>& where_source = std::nullopt,
                                std::optional<int> search_ef = std::nullopt) const;
    // GET /get?query=&user_id=&k=: the reply's JSON as it stands, or nothing.
    std::optional<common::Json> get_json(const std::string& query, const std::string& user_id, int k) const;
    // POST /add {text, source, tags, user_id}: true when the service answered 2xx. Tags as one comma-separated
    // text, or as a list.
    bool add(const std::string& text, const std::string& source, const std::string& tags,
             const std::string& user_id) const;
    bool add(const std::string& text, const std::string& source, const std::vector<std::string>& tags,
             const std::string& user_id) const;
    // GET /health answered 2xx.
    bool health() const;

    // The web_research collection of the database behind the service. Upsert is true on any 2xx.
    bool upsert_web_research(const std::vector<std::string>& documents, const std::vector<common::Json>& metadatas,
                             const std::vector<std::string>& ids) const;
    std::optional<CollectionMatches> query_web_research(const std::vector<std::string>& query_texts,
                                                        int n_results) const;

    // The brain hub's search: POST /get {query, top_k} with the access token, waiting 3 s (or the client's
    // time-out when shorter). The reply may also be a bare list of items; an item without a score reads 0.5.
    std::vector<MemoryItem> hub_search(const std::string& query, int top_k) const;

  private:
    std::optional<common::Json> post(const std::string& path, const common::Json& body, double timeout_s,
                                     bool with_token) const;
    std::vector<MemoryItem> items_of(const std::optional<common::Json>& reply) const;

    std::string base_url_;
    double timeout_s_;
};

}  // namespace pipeline::brain::memory
