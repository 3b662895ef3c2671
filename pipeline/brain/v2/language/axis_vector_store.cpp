// Dynamic axes: proposed, promoted or retired by their outcomes, kept in "dynamic_axes.json".

#include <algorithm>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/axis_vector.h"

namespace pipeline::brain::v2::language {

using common::Json;

namespace {

// Same logger name as the axis computer, so messages of both appear under one channel.
constexpr const char* AXIS_STORE_LOGGER = "cognara.v2.axis_vector";

// Lenient reader: a missing key, a value that is no array or an entry that is no string is
// skipped, so a hand-edited file cannot make scoring throw here.
std::vector<std::string> strings(const Json& spec, const char* key) {
    std::vector<std::string> out;
    if (const auto it = spec.find(key); it != spec.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// The marker lists may be absent but must be arrays when present. A missing status reads as "" and
// is rejected, which lets the rest of the class rely on one of the three states.
bool valid_spec(const Json& spec) {
    if (!spec.is_object()) return false;
    for (const char* key : {"keywords", "boost_markers", "reduce_markers"})
        if (spec.contains(key) && !spec[key].is_array()) return false;
    return spec.value("status", "") == "experimental" || spec.value("status", "") == "active" ||
           spec.value("status", "") == "retired";
}

}  // namespace

DynamicAxisStore::DynamicAxisStore(std::optional<std::filesystem::path> data_dir)
    : path_((data_dir ? *data_dir : common::brain_data_dir()) / "dynamic_axes.json") {
    auto& log = common::logger(AXIS_STORE_LOGGER);
    const auto text = common::read_text(path_);
    // No readable text means no axes yet and is not treated as damage, so nothing is moved aside.
    if (!text) return;
    try {
        const Json data = common::parse_json(*text);
        if (!data.is_object()) throw std::invalid_argument("not a JSON object");
        // All axes are checked before any is taken over; one malformed axis rejects the whole
        // file, so a partial set is never loaded.
        for (const auto& [name, spec] : data.items())
            if (!valid_spec(spec)) throw std::invalid_argument("malformed axis '" + name + "'");
        axes_ = data;
        log.info("Loaded {} dynamic axes", axes_.size());
    } catch (const std::exception& e) {
        // Keep the damaged file for inspection; start with no axes.
        const auto aside = common::move_aside(path_);
        log.warn("dynamic axes file unreadable ({}), moved to {}", e.what(), aside.string());
        axes_ = Json::object();
    }
}

// A new axis starts as "experimental" with zero counts and is written to disk at once. Retired
// axes stay in the map, so they still block their name and use up one of the MAX_AXES places.
bool DynamicAxisStore::propose_axis(const std::string& name, const std::string& description,
                                    const std::vector<std::string>& keywords,
                                    const std::vector<std::string>& boost_markers,
                                    const std::vector<std::string>& reduce_markers) {
    std::lock_guard lock(mu_);
    if (axes_.contains(name) || axes_.size() >= MAX_AXES) return false;
    axes_[name] = Json{{"description", description}, {"keywords", keywords},   {"boost_markers", boost_markers},
                       {"reduce_markers", reduce_markers}, {"status", "experimental"}, {"hits", 0},
                       {"misses", 0},       {"created_cycle", 0},   {"activated_cycle", 0}};
    save_locked();
    common::logger(AXIS_STORE_LOGGER).info("Proposed dynamic axis: {} ({})", name, description);
    return true;
}

// Both sides must be in lower case, because the markers are compared as stored. Experimental axes
// are scored as well as active ones; only retired ones are left out of the vector.
void DynamicAxisStore::compute_dynamic(std::string_view text_lower, AxisVector& axes) const {
    std::lock_guard lock(mu_);
    for (const auto& [name, spec] : axes_.items()) {
        if (spec.value("status", "") == "retired") continue;
        double v = 0.3;
        // Starts from 0.3 and moves 0.15 for each marker found: one boost and one reduce marker
        // cancel out, five boosts reach 1.05, which set_dynamic clamps to 1.0.
        for (const auto& m : strings(spec, "boost_markers"))
            if (text_lower.find(m) != std::string_view::npos) v += 0.15;
        for (const auto& m : strings(spec, "reduce_markers"))
            if (text_lower.find(m) != std::string_view::npos) v -= 0.15;
        axes.set_dynamic(name, v);
    }
}

// Unknown names are ignored. The counts change in memory only and reach the file with the next
// save() or successful proposal.
void DynamicAxisStore::record_outcome(const std::string& name, bool was_helpful) {
    std::lock_guard lock(mu_);
    if (!axes_.contains(name)) return;
    Json& spec = axes_[name];
    spec[was_helpful ? "hits" : "misses"] = spec.value(was_helpful ? "hits" : "misses", 0) + 1;
    const int hits = spec.value("hits", 0), misses = spec.value("misses", 0);
    // Needs ten outcomes before judging, so a few early results cannot decide. Once active or
    // retired, an axis keeps counting but its status no longer changes.
    if (spec.value("status", "") != "experimental" || hits + misses < 10) return;
    const double rate = static_cast<double>(hits) / (hits + misses);
    // Both limits are strict: 7 of 10 promotes, 2 of 10 retires, while 3 to 6 of 10 stays
    // experimental and is judged again at each further outcome.
    if (rate > 0.6) {
        spec["status"] = "active";
        common::logger(AXIS_STORE_LOGGER).info("Dynamic axis promoted: {} (hit_rate={:.0f}%)", name, rate * 100);
    } else if (rate < 0.3) {
        spec["status"] = "retired";
        common::logger(AXIS_STORE_LOGGER).info("Dynamic axis retired: {} (hit_rate={:.0f}%)", name, rate * 100);
    }
}

// Narrower than what compute_dynamic scores: experimental axes are in the vector but not in this
// list.
std::vector<std::string> DynamicAxisStore::get_active_axes() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, spec] : axes_.items())
        if (spec.value("status", "") == "active") out.push_back(name);
    return out;
}

void DynamicAxisStore::save() const {
    std::lock_guard lock(mu_);
    save_locked();
}

// The caller must hold mu_. It does not lock itself because propose_axis calls it with the lock
// held, and locking a std::mutex twice in one thread is undefined.
void DynamicAxisStore::save_locked() const {
    try {
        // Mode 0600 lets only the file's owner read or write it. A failed write is logged at debug
        // level and not reported, so the axes then live on in memory alone.
        common::write_json_atomic(path_, axes_, 1, 0600);
    } catch (const std::exception& e) {
        common::logger(AXIS_STORE_LOGGER).debug("dynamic axes not saved: {}", e.what());
    }
}

// Each axis has exactly one of the three states, so the three counts add up to the total.
Json DynamicAxisStore::stats() const {
    std::lock_guard lock(mu_);
    int experimental = 0, active = 0, retired = 0;
    for (const auto& [name, spec] : axes_.items()) {
        const std::string status = spec.value("status", "");
        experimental += status == "experimental";
        active += status == "active";
        retired += status == "retired";
    }
    return Json{{"total", axes_.size()}, {"experimental", experimental}, {"active", active}, {"retired", retired}};
}

// Returns a copy made under the lock, so the caller can read it while other threads change the
// store. Presence is tested first because the const lookup cannot insert a missing name.
Json DynamicAxisStore::spec(const std::string& name) const {
    std::lock_guard lock(mu_);
    return axes_.contains(name) ? axes_[name] : Json(nullptr);
}

}  // namespace pipeline::brain::v2::language
