#pragma once
// A small HTTP client of the vector database behind the memory service: collections of documents with
// metadata and ids, nearest-text queries, listing, lookup, deletion and a heartbeat, under /api/v1 of
// http(s)://host:port. Every call waits at most the client's time-out; a refused connection, a time-out, an
// unexpected status or a reply of the wrong shape throws std::runtime_error with a short reason. Holds only
// its settings: safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::memory {

struct VectorCollection {
    std::string id;
    std::string name;
};

// One nearest-text hit; missing parts are empty / null.
struct VectorHit {
    std::string id;
    std::string document;
    common::Json metadata = common::Json::object();
    std::optional<double> distance;
};

class VectorDbClient {
  public:
    VectorDbClient(std::string scheme, std::string host, int port, double timeout_s = 5.0);

    std::string base_url() const;

    void heartbeat() const;
    VectorCollection get_or_create_collection(const std::string& name) const;
    VectorCollection get_collection(const std::string& name) const;
    std::vector<VectorCollection> list_collections() const;
    void delete_collection(const std::string& name) const;

    void add(const VectorCollection& c, const std::vector<std::string>& ids,
             const std::vector<std::string>& documents, const std::vector<common::Json>& metadatas) const;
    int64_t count(const VectorCollection& c) const;
    // The hits of the first query text, nearest first.
    std::vector<VectorHit> query(const VectorCollection& c, const std::string& query_text,
                                 int64_t n_results) const;

  private:
    common::Json call(const std::string& method, const std::string& path,
                      const common::Json& body = nullptr) const;

    std::string scheme_, host_;
    int port_;
    double timeout_s_;
};

}  // namespace pipeline::brain::memory
