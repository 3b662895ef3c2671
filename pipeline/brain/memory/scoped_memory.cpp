/*
 * Maps a scope to one named collection of the vector database and stores, searches, copies and
 * deletes texts there. The constructor decides whether there is a client at all, and the methods
 * that reach the database check for it first, directly or through collection_for. Single-scope
 * calls resolve the collection by creating it when absent, whereas the cross-scope query lists
 * what exists and merges the results. Client exceptions are caught and logged at the public
 * methods, so query_collection may let them pass.
 */
#include "pipeline/brain/memory/scoped_memory.h"

#include <algorithm>

#include "common/clock.h"
#include "common/log.h"
#include "common/random.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

spdlog::logger& scoped_memory_log() { return common::logger("pipeline.brain.scoped_memory"); }

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct ParsedUrl {
    std::string scheme, host;
    int port = 0;
};

// http(s)://host[:port][/...], the port defaulting to the scheme's; nothing for anything else.
std::optional<ParsedUrl> parse_service_url(const std::string& url) {
    static const common::Regex re(
        R"(^(https?)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._~-]+)(?::(\d{1,5}))?(?:[/?#].*)?$)",
        common::RE_IGNORECASE);
    const auto m = re.match(url);
    if (!m) return std::nullopt;
    ParsedUrl p;
    p.scheme = common::lower(m->str(1));
    p.host = m->str(2);
    // The brackets only set an IPv6 address apart from the port: "[::1]" is kept as "::1".
    if (p.host.front() == '[') p.host = p.host.substr(1, p.host.size() - 2);
    p.port = p.scheme == "https" ? 443 : 80;
    // The pattern allows at most five digits, so stoi cannot overflow; 0 or 99999 still gets this
    // far and is turned away by the range check below.
    if (m->groups[3].has_value() && !m->str(3).empty()) p.port = std::stoi(m->str(3));
    if (p.port < 1 || p.port > 65535) return std::nullopt;
    return p;
}

}  // namespace

// Replaces each run of unsuitable characters with one "_", trims the ends, then mends the length.
// "__ab__" becomes "_ab_", then "ab", and being shorter than 3 ends as "ab_mem".
std::string safe_collection_name(const std::string& name) {
    std::string out;
    for (char32_t c : common::to_u32(name)) {
        // Code points beyond ASCII are mapped to 0 before narrowing; a plain cast would turn
        // U+0141 into 'A'.
        const char ch = c < 0x80 ? static_cast<char>(c) : '\0';
        const char next = (ch && (ascii_alnum(ch) || ch == '_')) ? ch : '_';
        if (next == '_' && !out.empty() && out.back() == '_') continue;
        out.push_back(next);
    }
    while (!out.empty() && out.front() == '_') out.erase(out.begin());
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (out.size() < 3) out += "_mem";
    // Cutting can expose an underscore at the new end, so the tail is trimmed again and the result
    // may be shorter than 63.
    if (out.size() > 63) {
        out.resize(63);
        while (!out.empty() && out.back() == '_') out.pop_back();
    }
    // After the trimming above only an empty input, now "_mem", still starts with an underscore.
    // It becomes "m_mem", so the extra letter cannot push a long name past 63.
    if (out.empty() || !ascii_alnum(out.front())) out = "m" + out;
    if (!ascii_alnum(out.back()) && out.back() == '_') out.pop_back();
    return out;
}

// The joined name is cleaned as a whole, so separators merge with neighbouring bad characters:
// project "my shop!!" with stage "QA test" gives "proj_my_shop_stage_QA_test".
std::string MemoryScope::collection_name() const {
    std::string name = "proj_" + project_id;
    if (stage) name += "_stage_" + *stage;
    if (task_id) name += "_task_" + *task_id;
    return safe_collection_name(name);
}

Json MemoryScope::metadata() const {
    Json m = {{"project_id", project_id}};
    if (stage) m["stage"] = *stage;
    if (task_id) m["task_id"] = *task_id;
    return m;
}

ScopedMemoryManager::ScopedMemoryManager(std::string base_url)
    : base_url_(base_url.empty() ? common::setting("CHROMADB_URL")
                                 : std::move(base_url)) {
    const auto parsed = parse_service_url(base_url_);
    if (!parsed) {
        scoped_memory_log().warn("Failed to connect to ChromaDB at {}: {}", base_url_, "not an http(s) URL");
        return;
    }
    // The client stays local until the heartbeat succeeds, so a non-null client_ means the
    // database has answered once. Nothing sets client_ later: a manager that starts unconnected
    // stays so.
    auto client = std::make_unique<VectorDbClient>(parsed->scheme, parsed->host, parsed->port);
    try {
        client->heartbeat();
        client_ = std::move(client);
        scoped_memory_log().info("ScopedMemoryManager connected to ChromaDB at {}", base_url_);
    } catch (const std::exception& e) {
        scoped_memory_log().warn("Failed to connect to ChromaDB at {}: {}", base_url_, e.what());
    }
}

// Gets or creates, so even a query or a stats call on an unused scope leaves an empty collection
// behind.
std::optional<VectorCollection> ScopedMemoryManager::collection_for(const MemoryScope& scope) const {
    if (!client_) {
        scoped_memory_log().warn("ChromaDB client not available");
        return std::nullopt;
    }
    try {
        return client_->get_or_create_collection(scope.collection_name());
    } catch (const std::exception& e) {
        scoped_memory_log().error("Failed to get collection for scope {}: {}", scope.collection_name(),
                                  e.what());
        return std::nullopt;
    }
}

std::optional<std::string> ScopedMemoryManager::store(const MemoryScope& scope, const std::string& content,
                                                      const Json& metadata) const {
    const auto collection = collection_for(scope);
    if (!collection) return std::nullopt;
    const std::string id = "mem_" + common::random_hex(6);
    Json meta = scope.metadata();
    meta["timestamp"] = common::now();
    // Caller keys go in last and override the scope's keys and the timestamp. Anything but an
    // object, such as the default null, adds nothing.
    if (metadata.is_object())
        for (const auto& [k, v] : metadata.items()) meta[k] = v;
    try {
        client_->add(*collection, {id}, {content}, {meta});
        scoped_memory_log().debug("Stored memory {} in scope {}", id, collection->name);
        return id;
    } catch (const std::exception& e) {
        scoped_memory_log().error("Failed to store memory in scope {}: {}", collection->name, e.what());
        return std::nullopt;
    }
}

// Asks for no more results than the collection holds: with 2 stored and 5 wanted, 2 are requested.
// An empty collection is not queried at all. Errors are left to the caller, which decides whether
// to give up or go on.
std::vector<Json> ScopedMemoryManager::query_collection(const VectorCollection& c,
                                                        const std::string& query_text, int n_results) const {
    const int64_t count = client_->count(c);
    if (count == 0 || n_results <= 0) return {};
    std::vector<Json> out;
    for (auto& hit : client_->query(c, query_text, std::min<int64_t>(n_results, count))) {
        out.push_back({{"id", hit.id},
                       {"document", hit.document},
                       {"metadata", hit.metadata},
                       {"distance", hit.distance ? Json(*hit.distance) : Json(nullptr)}});
    }
    return out;
}

std::vector<Json> ScopedMemoryManager::query(const MemoryScope& scope, const std::string& query_text,
                                             int n_results) const {
    const auto collection = collection_for(scope);
    if (!collection) return {};
    try {
        return query_collection(*collection, query_text, n_results);
    } catch (const std::exception& e) {
        scoped_memory_log().error("Failed to query scope {}: {}", collection->name, e.what());
        return {};
    }
}

std::vector<Json> ScopedMemoryManager::query_cross_scope(const std::string& project_id,
                                                         const std::string& query_text, int n_results) const {
    if (!client_) {
        scoped_memory_log().warn("ChromaDB client not available for cross-scope query");
        return {};
    }
    // Cleaned the same way as MemoryScope::collection_name, or the comparison would miss ids that
    // contain replaced characters.
    const std::string own = safe_collection_name("proj_" + project_id);
    // The own name, or it followed by a stage or task part: a bare prefix test would also read the
    // collections of every project whose id merely starts with this one ("abc" and "abcdef").
    const auto belongs = [&](const std::string& name) {
        return name == own || name.rfind(own + "_stage_", 0) == 0 || name.rfind(own + "_task_", 0) == 0;
    };
    // Each collection may give up to n_results entries, since the nearest ones could all lie in
    // one of them; the cut to n_results comes after the merge and sort.
    std::vector<Json> entries;
    try {
        for (const auto& c : client_->list_collections()) {
            if (!belongs(c.name)) continue;
            // The inner try keeps one failing collection from discarding what the others gave;
            // only a failure to list them empties the result.
            try {
                for (auto& e : query_collection(c, query_text, n_results)) {
                    e["collection"] = c.name;
                    entries.push_back(std::move(e));
                }
            } catch (const std::exception& e) {
                scoped_memory_log().warn("Error querying collection {}: {}", c.name, e.what());
            }
        }
    } catch (const std::exception& e) {
        scoped_memory_log().error("Failed cross-scope query for project {}: {}", project_id, e.what());
        return {};
    }
    // Entries with a numeric distance come before those without. Equal distances, or two missing
    // ones, compare as equivalent and keep the order they were found in. The distance is read as a
    // double only when both are numbers.
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        const bool ha = a["distance"].is_number(), hb = b["distance"].is_number();
        if (ha != hb) return ha;
        return ha && a["distance"].get<double>() < b["distance"].get<double>();
    });
    // Clamping at 0 keeps a negative n_results from turning into a huge size.
    if (entries.size() > static_cast<std::size_t>(std::max(0, n_results)))
        entries.resize(std::max(0, n_results));
    return entries;
}

Json ScopedMemoryManager::get_scope_stats(const MemoryScope& scope) const {
    // Worked out before the database is asked, because the error results carry the name too.
    const std::string name = scope.collection_name();
    const auto collection = collection_for(scope);
    if (!collection)
        return {{"count", 0}, {"collection_name", name}, {"error", "ChromaDB client not available"}};
    try {
        return {{"count", client_->count(*collection)}, {"collection_name", name}};
    } catch (const std::exception& e) {
        scoped_memory_log().error("Failed to get stats for scope {}: {}", name, e.what());
        return {{"count", 0}, {"collection_name", name}, {"error", e.what()}};
    }
}

// Does not go through collection_for, which would create a missing collection just to delete it. A
// refused deletion counts as false.
bool ScopedMemoryManager::cleanup_scope(const MemoryScope& scope) const {
    if (!client_) {
        scoped_memory_log().warn("ChromaDB client not available for cleanup");
        return false;
    }
    const std::string name = scope.collection_name();
    try {
        client_->delete_collection(name);
        scoped_memory_log().info("Deleted scoped collection: {}", name);
        return true;
    } catch (const std::exception& e) {
        scoped_memory_log().error("Failed to cleanup scope {}: {}", name, e.what());
        return false;
    }
}

// Runs query on the source and store on the target, so each copy gets a new id and the source
// entries stay. An entry that fails to store is skipped in the count and the rest still go ahead.
int ScopedMemoryManager::promote(const MemoryScope& source, const MemoryScope& target,
                                 const std::string& query_text, int n_results) const {
    int promoted = 0;
    for (const auto& entry : query(source, query_text, n_results)) {
        // These keys reach store as caller metadata and win there, so a copy keeps the project_id,
        // stage and timestamp it had at the source. Promoting a copy again overwrites both origin
        // keys with those of the latest step.
        Json meta = entry["metadata"].is_object() ? entry["metadata"] : Json::object();
        meta["promoted_from"] = source.collection_name();
        meta["original_id"] = entry["id"];
        if (store(target, entry["document"].get<std::string>(), meta)) ++promoted;
    }
    if (promoted > 0)
        scoped_memory_log().info("Promoted {} memories from {} to {}", promoted, source.collection_name(),
                                 target.collection_name());
    return promoted;
}

}  // namespace pipeline::brain::memory
