/*
 * Turns each database operation into one HTTP request and checks the reply before handing out
 * typed results. The public methods build a path and an optional JSON body and pass them to call,
 * which reports transport errors, bad statuses, oversized replies and invalid JSON as exceptions.
 * collection_of and first_list then check the shape of what came back. Collections are looked up
 * and deleted by name, but add, count and query address them by id, so a VectorCollection has to
 * be obtained first.
 */
#include "pipeline/brain/memory/vector_db_client.h"

#include <stdexcept>

#include "common/http_client.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

// Upper bound on a reply body, 16777216 bytes; call turns a reply cut off at this limit into an
// error.
constexpr std::size_t VECTOR_DB_MAX_REPLY_BYTES = 16 * 1024 * 1024;

// Both fields must be strings. One malformed entry throws, which also makes list_collections fail
// as a whole rather than return a partial list.
VectorCollection collection_of(const Json& j) {
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("name") ||
        !j["name"].is_string())
        throw std::runtime_error("collection reply without id and name");
    return {j["id"].get<std::string>(), j["name"].get<std::string>()};
}

// The first inner list of a query reply field, or an empty list when the field is missing or null.
const Json& first_list(const Json& reply, const char* key) {
    // Static because the function returns a reference. The other returns point into the reply, so
    // the caller must keep that reply alive while it uses the list.
    static const Json empty = Json::array();
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return empty;
    if (!it->is_array())
        throw std::runtime_error(std::string("query reply field '") + key + "' is not a list");
    // Both [] and [null] count as no results; an outer list holding anything but a list is an
    // error.
    if (it->empty() || (*it)[0].is_null()) return empty;
    if (!(*it)[0].is_array())
        throw std::runtime_error(std::string("query reply field '") + key + "' is not nested");
    return (*it)[0];
}

}  // namespace

VectorDbClient::VectorDbClient(std::string scheme, std::string host, int port, double timeout_s)
    : scheme_(std::move(scheme)), host_(std::move(host)), port_(port), timeout_s_(timeout_s) {}

std::string VectorDbClient::base_url() const {
    // The port is held separately, so a colon in the host marks an IPv6 literal. The brackets keep
    // its colons apart from the one before the port, and the host must therefore be given without
    // them.
    const bool v6 = host_.find(':') != std::string::npos;
    return scheme_ + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

Json VectorDbClient::call(const std::string& method, const std::string& path, const Json& body) const {
    common::HttpRequest req;
    req.method = method;
    req.url = base_url() + "/api/v1" + path;
    req.timeout_s = timeout_s_;
    req.max_body_bytes = VECTOR_DB_MAX_REPLY_BYTES;
    // A null body, the default argument, means that no body and no content type are sent.
    if (!body.is_null()) {
        req.body = common::dumps(body, {.ensure_ascii = false, .compact = true});
        req.headers["Content-Type"] = "application/json";
    }
    const auto r = common::http_request(req);
    // Checked in this order so that the reason names the first cause: a transport failure before
    // the status, and truncation before parsing, where a cut-off reply would only show up as
    // broken JSON.
    if (!r.error.empty()) throw std::runtime_error(r.error);
    if (r.status < 200 || r.status >= 300)
        throw std::runtime_error("status " + std::to_string(r.status) + " from " + path);
    if (r.truncated) throw std::runtime_error("reply too large from " + path);
    // A success without content becomes JSON null. Callers that need data reject it in their own
    // shape checks, while heartbeat and delete_collection ignore the value.
    if (r.body.empty()) return nullptr;
    try {
        return common::parse_json(r.body);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("reply is not JSON: ") + e.what());
    }
}

// The reply value is dropped, but call still has to succeed, so a bad status or a non-empty body
// that is not JSON throws here too.
void VectorDbClient::heartbeat() const { call("GET", "/heartbeat"); }

VectorCollection VectorDbClient::get_or_create_collection(const std::string& name) const {
    return collection_of(call("POST", "/collections", Json{{"name", name}, {"get_or_create", true}}));
}

VectorCollection VectorDbClient::get_collection(const std::string& name) const {
    // The name becomes a path segment, so it is encoded to keep a slash or a question mark from
    // changing the path.
    return collection_of(call("GET", "/collections/" + common::url_encode(name)));
}

std::vector<VectorCollection> VectorDbClient::list_collections() const {
    const Json reply = call("GET", "/collections");
    if (!reply.is_array()) throw std::runtime_error("collection list is not a list");
    std::vector<VectorCollection> out;
    for (const auto& c : reply) out.push_back(collection_of(c));
    return out;
}

void VectorDbClient::delete_collection(const std::string& name) const {
    call("DELETE", "/collections/" + common::url_encode(name));
}

// The three lists run in parallel: entry i of each describes the same document, so they should
// have equal lengths. The lengths are not compared here.
void VectorDbClient::add(const VectorCollection& c, const std::vector<std::string>& ids,
                         const std::vector<std::string>& documents,
                         const std::vector<Json>& metadatas) const {
    call("POST", "/collections/" + common::url_encode(c.id) + "/add",
         Json{{"ids", ids}, {"documents", documents}, {"metadatas", metadatas}});
}

int64_t VectorDbClient::count(const VectorCollection& c) const {
    const Json reply = call("GET", "/collections/" + common::url_encode(c.id) + "/count");
    if (!reply.is_number_integer() && !reply.is_number_unsigned())
        throw std::runtime_error("count is not an integer");
    return reply.get<int64_t>();
}

std::vector<VectorHit> VectorDbClient::query(const VectorCollection& c, const std::string& query_text,
                                             int64_t n_results) const {
    // The query text is wrapped in a list of one, which is why each reply field is a list of lists
    // and first_list takes the inner one.
    const Json reply = call("POST", "/collections/" + common::url_encode(c.id) + "/query",
                            Json{{"query_texts", {query_text}},
                                 {"n_results", n_results},
                                 {"include", {"documents", "metadatas", "distances"}}});
    if (!reply.is_object()) throw std::runtime_error("query reply is not a map");
    const Json& ids = first_list(reply, "ids");
    const Json& docs = first_list(reply, "documents");
    const Json& metas = first_list(reply, "metadatas");
    const Json& dists = first_list(reply, "distances");
    std::vector<VectorHit> out;
    // The ids decide how many hits there are; the other lists are read at the same index. With 3
    // ids and 2 documents, the third hit keeps an empty document.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        VectorHit hit;
        if (!ids[i].is_string()) continue;  // a hit without a usable id is not a memory
        hit.id = ids[i].get<std::string>();
        if (i < docs.size() && docs[i].is_string()) hit.document = docs[i].get<std::string>();
        if (i < metas.size() && metas[i].is_object()) hit.metadata = metas[i];
        // Distance stays unset rather than 0.0 when it is missing, since 0.0 would read as a
        // perfect match.
        if (i < dists.size() && dists[i].is_number()) hit.distance = dists[i].get<double>();
        out.push_back(std::move(hit));
    }
    return out;
}

}  // namespace pipeline::brain::memory
