/*
 * Keeps a per-wallet tally of earnings in one JSON object that the constructor loads from disk.
 * Each credit changes the tally and writes it back under the same mutex that the readers take.
 * Readers get copies, so nothing they hold changes with a later credit.
 */
#include "velk/api/earnings.h"

#include <algorithm>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "velk/config.h"

namespace velk::api {

using common::Json;

namespace {
// A total that is missing or not stored as an integer counts as 0, so such an entry ranks with the
// zero totals and its next credit starts from 0.
int64_t total_of(const Json& e) {
    auto it = e.find("total_earned");
    return it != e.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}
}  // namespace

// Divides as doubles to keep the fraction: 1,500,000 gives 1.5.
double kerit_of(int64_t ukerit) {
    return common::py_round(static_cast<double>(ukerit) / static_cast<double>(UKERIT_PER_KERIT), 6);
}

Earnings::Earnings(std::filesystem::path file)
    : file_(file.empty() ? common::node_data_dir() / EARNINGS_FILE : std::move(file)) {
    Json loaded = common::read_json_or(file_, Json::object());
    if (!loaded.is_object()) return;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        // An entry that is not an object is skipped here, so the next save drops it from the file
        // too.
        if (it.value().is_object()) map_[it.key()] = it.value();
    }
}

void Earnings::credit(const std::string& wallet, int64_t earned, double now) {
    std::lock_guard lock(mu_);
    // A new wallet starts as null, which the next line turns into an object.
    Json& e = map_[wallet];
    if (!e.is_object()) e = Json::object();
    const int64_t processed = e.contains("queries_processed") && e["queries_processed"].is_number_integer()
                                  ? e["queries_processed"].get<int64_t>()
                                  : 0;
    e["total_earned"] = total_of(e) + earned;
    e["queries_processed"] = processed + 1;
    e["last_earned"] = now;
    try {
        // Still under the lock, so an older state cannot overwrite a newer one.
        common::write_json_atomic(file_, map_, 2);
    } catch (const std::exception& ex) {
        common::logger("velk.api").debug("earnings not saved: {}", ex.what());
    }
}

Json Earnings::entry(const std::string& wallet) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(wallet);
    return it != map_.end() ? *it : Json::object();
}

std::vector<std::pair<std::string, Json>> Earnings::ranked() const {
    std::vector<std::pair<std::string, Json>> out;
    {
        // Held only for the copy; the sort works on `out` alone.
        std::lock_guard lock(mu_);
        for (auto it = map_.begin(); it != map_.end(); ++it) out.emplace_back(it.key(), it.value());
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return total_of(a.second) > total_of(b.second); });
    return out;
}

std::size_t Earnings::size() const {
    std::lock_guard lock(mu_);
    return map_.size();
}

}  // namespace velk::api
