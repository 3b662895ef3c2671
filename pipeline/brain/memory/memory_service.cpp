/*
 * Turns each client call into one HTTP request and reduces its outcome to a value or nothing.
 * Apart from the health check, replies pass through one reader that settles transport errors,
 * status, size and JSON syntax, so the callers deal only with the shape of the JSON. Item searches
 * then convert entries one by one and drop the unreadable ones, while a collection query is taken
 * whole or not at all. The address and time-out are fixed at construction; the token is looked up
 * when a request needs it.
 */
#include "pipeline/brain/memory/memory_service.h"

#include <algorithm>
#include <stdexcept>

#include "common/http_client.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

constexpr std::size_t MAX_REPLY_BYTES = 8 * 1024 * 1024;
constexpr double HUB_TIMEOUT_S = 3.0;

spdlog::logger& memory_service_log() { return common::logger("pipeline.brain.memory_service"); }

// Copies one field into `out` if its type fits. A missing or null field returns true and leaves
// `out` at its default; false means the field is there with the wrong type. Callers rely on that
// difference to keep sparse items and refuse mistyped ones.
template <class T>
bool read_field(const Json& item, const char* key, T& out) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
        out = it->get<std::string>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
        // A fractional number is refused rather than cut to an integer, whereas the floating-point
        // branch below takes integers too.
        if (!it->is_number_integer() && !it->is_number_unsigned()) return false;
        out = it->get<int64_t>();
    } else {
        if (!it->is_number()) return false;
        out = it->get<double>();
    }
    return true;
}

// A successful (2xx) reply's body parsed, an empty object for an empty body (204), or nothing (logged).
std::optional<Json> read_reply(const common::HttpResponse& r, const std::string& what) {
    if (!r.error.empty()) {
        memory_service_log().debug("{} failed: {}", what, r.error);
        return std::nullopt;
    }
    if (r.status < 200 || r.status >= 300) {
        memory_service_log().debug("{} failed: status {}", what, r.status);
        return std::nullopt;
    }
    // Checked before parsing, so a body cut at the size limit is logged as too large and not as
    // broken JSON.
    if (r.truncated) {
        memory_service_log().debug("{} failed: reply larger than {} bytes", what, MAX_REPLY_BYTES);
        return std::nullopt;
    }
    // The empty object keeps a bodiless success apart from a failure: add and upsert ask only
    // whether there is a value, while searches find no "items" in it and return an empty list.
    if (common::strip(r.body).empty()) return Json::object();
    try {
        return common::parse_json(r.body);
    } catch (const std::exception& e) {
        memory_service_log().debug("{} failed: reply is not JSON ({})", what, e.what());
        return std::nullopt;
    }
}

}  // namespace

// has_importance is not written, but importance always is, so an item that goes through to_dict
// and from_dict comes back with the flag set.
Json MemoryItem::to_dict() const {
    return {{"id", id},     {"text", text}, {"score", score},     {"source", source},
            {"tags", tags}, {"ts", ts},     {"access_count", access_count}, {"importance", importance}};
}

std::optional<MemoryItem> MemoryItem::from_dict(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    MemoryItem m;
    // Integer ids are handled first because read_field would refuse a number for a text field: 7
    // becomes "7". Any other type goes to read_field.
    if (auto it = item.find("id"); it != item.end() && (it->is_number_integer() || it->is_number_unsigned())) {
        m.id = std::to_string(it->get<int64_t>());  // some stores number their items
    } else if (!read_field(item, "id", m.id)) {
        return std::nullopt;
    }
    const bool ok = read_field(item, "text", m.text) && read_field(item, "score", m.score) &&
                    read_field(item, "source", m.source) && read_field(item, "tags", m.tags) &&
                    read_field(item, "ts", m.ts) && read_field(item, "access_count", m.access_count) &&
                    read_field(item, "importance", m.importance);
    if (!ok) return std::nullopt;
    // The value alone cannot tell a missing importance from a rating of 0.0, so the flag is set
    // only when a number was present; null leaves it false.
    if (auto it = item.find("importance"); it != item.end() && it->is_number()) m.has_importance = true;
    return m;
}

MemoryServiceClient::MemoryServiceClient(std::string base_url, double timeout_s)
    : base_url_(base_url.empty() ? common::setting("CHROMADB_URL") : std::move(base_url)),
      timeout_s_(timeout_s > 0 ? timeout_s : 5.0) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::optional<Json> MemoryServiceClient::post(const std::string& path, const Json& body, double timeout_s,
                                              bool with_token) const {
    common::HttpRequest request;
    request.method = "POST";
    request.url = base_url_ + path;
    request.body = common::dumps(body, {.ensure_ascii = false});
    request.headers["Content-Type"] = "application/json";
    if (with_token) {
        const std::string token = common::setting("ZUMO_TOKEN");
        // Without a configured token the request still goes out, just without the header.
        if (!token.empty()) request.headers["x-zumo-token"] = token;
    }
    request.timeout_s = timeout_s;
    request.max_body_bytes = MAX_REPLY_BYTES;
    return read_reply(common::http_request(request), "Memory POST " + path);
}

std::vector<MemoryItem> MemoryServiceClient::items_of(const std::optional<Json>& reply) const {
    std::vector<MemoryItem> items;
    if (!reply || !reply->is_object()) return items;
    auto it = reply->find("items");
    if (it == reply->end() || !it->is_array()) {
        memory_service_log().debug("Memory reply holds no list of items");
        return items;
    }
    // One unreadable entry costs only itself; the rest keep the service's order. Positions can
    // therefore differ from those in the raw list, which hub_search has to allow for.
    for (const auto& raw : *it) {
        if (auto item = MemoryItem::from_dict(raw)) items.push_back(std::move(*item));
    }
    return items;
}

std::vector<MemoryItem> MemoryServiceClient::get(const std::string& query, int k, const std::string& user_id,
                                                 const std::optional<std::string>& where_source,
                                                 std::optional<int> search_ef) const {
    Json body = {{"query", query}, {"k", k}, {"user_id", user_id}, {"include_shared", false}};
    // The optional keys are left out entirely when not given, not sent as null.
    if (where_source) body["where_source"] = *where_source;
    if (search_ef) body["search_ef"] = *search_ef;
    return items_of(post("/get", body, timeout_s_, false));
}

std::optional<Json> MemoryServiceClient::get_json(const std::string& query, const std::string& user_id,
                                                  int k) const {
    common::HttpRequest request;
    // The query and user id are percent-encoded, so a space, "&" or "=" in them cannot break up
    // the query string.
    request.url = base_url_ + "/get?query=" + common::url_encode(query) + "&user_id=" + common::url_encode(user_id) +
                  "&k=" + std::to_string(k);
    request.timeout_s = timeout_s_;
    request.max_body_bytes = MAX_REPLY_BYTES;
    return read_reply(common::http_request(request), "Memory GET /get");
}

bool MemoryServiceClient::add(const std::string& text, const std::string& source, const std::string& tags,
                              const std::string& user_id) const {
    const Json body = {{"text", text}, {"source", source}, {"tags", tags}, {"user_id", user_id}};
    // The content of the reply is ignored, but it must be blank or valid JSON: a 2xx answer with
    // an HTML body counts as not stored.
    return post("/add", body, timeout_s_, false).has_value();
}

bool MemoryServiceClient::add(const std::string& text, const std::string& source,
                              const std::vector<std::string>& tags, const std::string& user_id) const {
    // Here the tags travel as a JSON array, in the other overload as one string.
    const Json body = {{"text", text}, {"source", source}, {"tags", tags}, {"user_id", user_id}};
    return post("/add", body, timeout_s_, false).has_value();
}

// Looks only at the transport and the status, without the shared reader, so a 2xx with any body,
// JSON or not, counts as healthy.
bool MemoryServiceClient::health() const {
    const common::HttpResponse r = common::http_get(base_url_ + "/health", timeout_s_);
    if (!r.error.empty() || r.status < 200 || r.status >= 300) {
        memory_service_log().debug("Memory health check failed: {}",
                                   r.error.empty() ? "status " + std::to_string(r.status) : r.error);
        return false;
    }
    return true;
}

bool MemoryServiceClient::upsert_web_research(const std::vector<std::string>& documents,
                                              const std::vector<Json>& metadatas,
                                              const std::vector<std::string>& ids) const {
    // The three lists are sent as given, without comparing their lengths; the caller has to keep
    // them in step.
    const Json body = {{"collection", "web_research"},
                       {"documents", documents},
                       {"metadatas", metadatas},
                       {"ids", ids}};
    return post("/api/v1/collections/web_research/upsert", body, timeout_s_, false).has_value();
}

std::optional<CollectionMatches> MemoryServiceClient::query_web_research(const std::vector<std::string>& query_texts,
                                                                         int n_results) const {
    const auto reply = post("/api/v1/collections/web_research/query",
                            {{"query_texts", query_texts}, {"n_results", n_results}}, timeout_s_, false);
    if (!reply || !reply->is_object()) return std::nullopt;
    // at() throws on a missing key and get() on a wrong type. Either one discards the lists read
    // so far, so a caller never sees documents without their metadata or distances.
    try {
        CollectionMatches m;
        for (const auto& list : reply->at("documents")) m.documents.push_back(list.get<std::vector<std::string>>());
        for (const auto& list : reply->at("metadatas")) m.metadatas.push_back(list.get<std::vector<Json>>());
        for (const auto& list : reply->at("distances")) m.distances.push_back(list.get<std::vector<double>>());
        return m;
    } catch (const std::exception& e) {
        memory_service_log().debug("Memory query reply is mistyped: {}", e.what());
        return std::nullopt;
    }
}

std::vector<MemoryItem> MemoryServiceClient::hub_search(const std::string& query, int top_k) const {
    // The shorter limit wins: a default client waits 3 seconds, one built with 0.3 waits 0.3.
    auto reply = post("/get", {{"query", query}, {"top_k", top_k}}, std::min(HUB_TIMEOUT_S, timeout_s_), true);
    // The hub also reads a bare list of items, and an item without a score as halfway close.
    if (reply && reply->is_array()) reply = Json{{"items", std::move(*reply)}};
    auto items = items_of(reply);
    // This return also covers a failed reply, which the loop below could not dereference.
    if (items.empty()) return items;
    std::size_t i = 0;
    for (const auto& raw : reply->at("items")) {
        // Repeats the conversion to stay in step with items_of: if the second of three raw entries
        // is unreadable, the third belongs to items[1], so `i` advances only for entries that were
        // kept.
        if (!MemoryItem::from_dict(raw)) continue;
        // A score that is present but null counts as contained and stays at 0.0.
        if (!raw.contains("score")) items[i].score = 0.5;
        ++i;
    }
    return items;
}

}  // namespace pipeline::brain::memory
