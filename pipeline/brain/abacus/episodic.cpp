/*
 * Keeps every user's episodes in a deque in the order they were added, with `total_` equal to the
 * sum of all the deque sizes. New episodes and those read from the file take the same path,
 * `append` for the per-user cap and then `trim_total` for the overall cap, so a loaded history
 * obeys the same limits. Lookups walk a single user's deque, and `save` writes one JSON line per
 * episode, which `load` reads back in the same order.
 */
#include "pipeline/brain/abacus/episodic.h"

#include <algorithm>
#include <stdexcept>

namespace pipeline::brain::abacus {

namespace {
// Episodes left after the total cap is exceeded.
constexpr std::size_t EPISODIC_KEPT_AFTER_TRIM = 49000;
}  // namespace

// The keys must stay in step with `from_dict`, which refuses unknown ones: a field added only here
// would make the next load stop at the first line.
common::Json Episode::to_dict() const {
    return {{"user_id", user_id},         {"query_hash", query_hash}, {"domains", domains},
            {"result_type", result_type}, {"confidence", confidence}, {"timestamp", timestamp}};
}

Episode Episode::from_dict(const common::Json& data) {
    if (!data.is_object()) throw std::invalid_argument("episode is not an object");
    require_known_keys(data, {"user_id", "query_hash", "domains", "result_type", "confidence", "timestamp"});
    Episode e;
    e.user_id = stored_text(data, "user_id");
    e.query_hash = stored_text(data, "query_hash");
    if (!data.contains("domains") || !data["domains"].is_array())
        throw std::invalid_argument("\"domains\" is not a list");
    for (const auto& d : data["domains"]) {
        if (!d.is_string()) throw std::invalid_argument("\"domains\" holds a non-text value");
        e.domains.push_back(d.get<std::string>());
    }
    e.result_type = stored_text(data, "result_type");
    // Confidence is not limited to 0 to 1 here, while a negative timestamp is refused.
    e.confidence = stored_number(data, "confidence", -1e300, 1e300);
    e.timestamp = stored_number(data, "timestamp", 0.0, 1e300);
    return e;
}

// `file_` reads the folder through the member `config_`, since the parameter has already been
// moved from. This relies on `config_` being declared before `file_`.
EpisodicMemory::EpisodicMemory(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "episodic.jsonl") {
    load();
}

void EpisodicMemory::record(const std::string& user_id, const std::string& query_hash,
                            const std::vector<std::string>& domains, const std::string& result_type,
                            double confidence, double timestamp) {
    if (!config_->flags.episodic_memory) return;
    // Only an exact 0 is replaced by the current time; `load` calls `append` directly, so a stored
    // 0 stays 0.
    append(Episode{user_id, query_hash, domains, result_type, confidence,
                   timestamp == 0.0 ? config_->now() : timestamp});
    trim_total();
}

// Leaves the overall cap to the caller, so a load trims once at its end instead of after each
// line.
void EpisodicMemory::append(Episode episode) {
    // The list is looked up before the episode is moved, because the move may empty the user id.
    auto& list = users_[episode.user_id];
    list.push_back(std::move(episode));
    ++total_;
    if (list.size() > EPISODIC_MAX_PER_USER) {
        const std::size_t drop = list.size() - EPISODIC_MAX_PER_USER;
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
        total_ -= drop;
    }
}

// Cuts well below the cap in one pass over all users, so the costly selection does not recur with
// each new episode.
void EpisodicMemory::trim_total() {
    if (total_ <= EPISODIC_MAX_TOTAL) return;
    // The oldest over all users by timestamp; ties go to users met first, then to older entries.
    struct Ref {
        double ts;
        std::size_t user;
        std::size_t index;
    };
    std::vector<Ref> refs;
    refs.reserve(total_);
    std::size_t u = 0;
    for (const auto& [id, list] : users_) {
        for (std::size_t i = 0; i < list.size(); ++i) refs.push_back({list[i].timestamp, u, i});
        ++u;
    }
    // A total of 50,001, for example, would drop 1,001. The subtraction is unsigned and relies on
    // the cap being no lower than the number kept.
    const std::size_t drop = total_ - EPISODIC_KEPT_AFTER_TRIM;
    // Only the set of the oldest `drop` entries is needed, not their order, so a partial selection
    // replaces a full sort.
    std::nth_element(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(drop), refs.end(),
                     [](const Ref& a, const Ref& b) {
                         if (a.ts != b.ts) return a.ts < b.ts;
                         if (a.user != b.user) return a.user < b.user;
                         return a.index < b.index;
                     });
    // Marks are found by the user's position in the map, so `users_` must not change until the
    // loop below has walked it in the same order.
    std::vector<std::vector<bool>> gone;
    for (const auto& [id, list] : users_) gone.emplace_back(list.size(), false);
    for (std::size_t k = 0; k < drop; ++k) gone[refs[k].user][refs[k].index] = true;
    tsl::ordered_map<std::string, std::deque<Episode>> kept;
    u = 0;
    for (auto& [id, list] : users_) {
        std::deque<Episode> rest;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!gone[u][i]) rest.push_back(std::move(list[i]));
        }
        ++u;
        // Users with nothing left vanish from the map, so `total_users` counts only those who
        // still have episodes.
        if (!rest.empty()) kept.emplace(id, std::move(rest));
    }
    users_ = std::move(kept);
    total_ = EPISODIC_KEPT_AFTER_TRIM;
}

std::vector<Episode> EpisodicMemory::recall(const std::string& user_id,
                                            const std::optional<std::vector<std::string>>& domains,
                                            std::size_t limit) const {
    std::vector<Episode> out;
    if (!config_->flags.episodic_memory) return out;
    const auto it = users_.find(user_id);
    if (it == users_.end()) return out;
    const auto& list = it->second;
    // Newest means last added; timestamps are not compared. With episodes on [a], [b] and [a, b]
    // and a filter of a, the third comes first, then the first.
    for (auto e = list.rbegin(); e != list.rend() && out.size() < limit; ++e) {
        bool shares = !domains || domains->empty();
        if (!shares) {
            for (const auto& d : e->domains) {
                if (std::find(domains->begin(), domains->end(), d) != domains->end()) {
                    shares = true;
                    break;
                }
            }
        }
        if (shares) out.push_back(*e);
    }
    return out;
}

// Does not look at the `episodic_memory` flag, so with it off the counts still cover what was
// loaded from the file.
std::map<std::string, int64_t> EpisodicMemory::get_user_domains(const std::string& user_id) const {
    std::map<std::string, int64_t> counts;
    const auto it = users_.find(user_id);
    if (it == users_.end()) return counts;
    for (const auto& e : it->second) {
        for (const auto& d : e.domains) ++counts[d];
    }
    return counts;
}

common::Json EpisodicMemory::stats() const {
    return {{"total_episodes", total_}, {"total_users", users_.size()}};
}

// Users go out in the order they were first met and their episodes oldest first, so a reload
// restores the order that both caps depend on.
void EpisodicMemory::save() {
    common::DumpOptions options;
    options.ensure_ascii = false;
    std::string text;
    for (const auto& [id, list] : users_) {
        for (const auto& e : list) {
            text += common::dumps(e.to_dict(), options);
            text += '\n';
        }
    }
    file_.write(text);
}

void EpisodicMemory::load() {
    const auto text = file_.read();
    if (!text) return;
    for (std::string_view line : jsonl_lines(*text)) {
        try {
            // A parse error and a rejected field end up in the same handler: the lines before the
            // bad one stay loaded, and the rest are not read.
            append(Episode::from_dict(common::parse_json(line)));
        } catch (const std::exception& e) {
            file_.mark_damaged(e.what());
            break;
        }
    }
    // Also reached after a damaged line, so the part that was read is still held to the overall
    // cap.
    trim_total();
}

}  // namespace pipeline::brain::abacus
