#pragma once
// Stand-in on loopback for the vector-memory service: a small working store behind its routes. POST /add keeps
// an item; POST /get and GET /get answer {"items": [...]} with the stored items that share a word with the
// query (score: the share of query words found), best first, at most k; GET /health answers 200; the
// web_research collection's upsert keeps documents and its query answers the closest ones. Any route can be
// given a fixed reply instead (a failing status, a body that is not JSON, a hang). Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tests::fakes {

class FakeMemoryService {
  public:
    FakeMemoryService();
    ~FakeMemoryService();
    FakeMemoryService(const FakeMemoryService&) = delete;
    FakeMemoryService& operator=(const FakeMemoryService&) = delete;

    std::string url() const { return server_.url(); }
    // From now on `method` `path` answers `reply` instead of the store ("POST", "/get").
    void override_route(const std::string& method, const std::string& path, FakeHttpResponse reply);
    void clear_overrides();
    std::vector<FakeHttpRequest> requests() const { return server_.requests(); }
    void stop() { server_.stop(); }

  private:
    struct Item {
        std::string id, text, source, tags, user_id;
        double ts = 0;
    };
    struct Document {
        std::string id, text, metadata;  // metadata as JSON text
    };

    FakeHttpResponse answer(const FakeHttpRequest& request);
    std::string items_json(const std::string& query, std::size_t k, const std::string& user_id,
                           const std::string& where_source) const;

    mutable std::mutex mu_;  // guards everything below
    std::map<std::pair<std::string, std::string>, FakeHttpResponse> overrides_;
    std::vector<Item> items_;
    std::vector<Document> documents_;
    FakeHttpServer server_;
};

}  // namespace tests::fakes
