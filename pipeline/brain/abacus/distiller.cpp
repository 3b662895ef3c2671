/*
 * Keeps answers by query hash in an insertion-ordered map, backed by a JSON Lines file. The
 * constructor loads the file, distill adds records after making room, and the lookups hand out
 * copies of records that have not expired. Changes stay in memory until save rewrites the whole
 * file. The same acceptance rules, a keepable answer and a known provenance, apply both when a
 * record is added and when it is loaded.
 */
#include "pipeline/brain/abacus/distiller.h"

#include <stdexcept>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::abacus {

namespace {
constexpr double DISTILL_TTL_SECONDS = DISTILL_TTL_DAYS * 86400.0;
}  // namespace

// A record whose age equals the limit exactly is still valid; it expires only beyond it. Both
// times are in seconds.
bool CoTRecord::is_expired(double now) const { return now - created_at > DISTILL_TTL_SECONDS; }

common::Json CoTRecord::to_dict() const {
    return {{"query_hash", query_hash}, {"answer", answer},         {"reasoning", reasoning},
            {"domain", domain},         {"confidence", confidence}, {"created_at", created_at},
            {"provenance", provenance.to_dict()}};
}

CoTRecord CoTRecord::from_dict(const common::Json& data) {
    if (!data.is_object()) throw std::invalid_argument("record is not an object");
    require_known_keys(data, {"query_hash", "answer", "reasoning", "domain", "confidence", "created_at", "provenance"});
    CoTRecord r;
    r.query_hash = stored_text(data, "query_hash");
    r.answer = stored_text(data, "answer");
    r.reasoning = stored_text(data, "reasoning");
    r.domain = stored_text(data, "domain");
    // A missing provenance is not an error here. The default is left in place so that load can
    // drop this one record, where a throw would end the load and mark the file damaged.
    if (const auto p = data.find("provenance"); p != data.end()) r.provenance = v2::store::ReplyProvenance::from_dict(*p);
    // The wide range accepts any ordinary number; what it does is refuse non-finite values through
    // stored_number.
    r.confidence = stored_number(data, "confidence", -1e300, 1e300);
    r.created_at = stored_number(data, "created_at", 0.0, 1e300);
    return r;
}

// config_ is declared before file_, so it is already set when the path is built from it; the
// parameter itself has been moved from by then.
Distiller::Distiller(ConfigPtr config) : config_(std::move(config)), file_(config_->data_dir / "distill.jsonl") {
    load();
}

// Leaves at least one free place in two stages: all expired records go first, and only if the
// cache is still full is one live record given up.
void Distiller::make_room() {
    if (records_.size() < DISTILL_MAX_COT) return;
    const double now = config_->now();
    tsl::ordered_map<std::string, CoTRecord> kept;
    for (auto& [hash, r] : records_) {
        if (!r.is_expired(now)) kept.emplace(hash, std::move(r));
    }
    records_ = std::move(kept);
    if (records_.size() < DISTILL_MAX_COT) return;
    auto lowest = records_.begin();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        // The strict comparison keeps the earliest of equal confidences, so on a tie the record
        // stored first is the one removed.
        if (it->second.confidence < lowest->second.confidence) lowest = it;
    }
    records_.erase(lowest);
}

bool keepable_answer(std::string_view answer) {
    return !common::strip(std::string(answer)).empty() && !v2::reasoning::is_no_data_reply(answer) &&
           v2::store::reply_mark(answer) == v2::store::ReplyMark::None;
}

void Distiller::distill(const std::string& query_hash, const std::string& answer, const std::string& reasoning,
                        const std::string& domain, double confidence, const v2::store::ReplyProvenance& provenance) {
    // Refusals come before make_room, so an answer that will not be kept cannot push out one that
    // is.
    if (!config_->flags.self_distillation || !keepable_answer(answer) || !provenance.known()) return;
    make_room();
    CoTRecord r{query_hash, answer, reasoning, domain, confidence, config_->now(), provenance};
    // A second answer for the same hash replaces the first, along with its confidence and age.
    records_.insert_or_assign(query_hash, std::move(r));
}

std::optional<CoTRecord> Distiller::lookup(const std::string& query_hash) {
    if (!config_->flags.self_distillation) return std::nullopt;
    const auto it = records_.find(query_hash);
    if (it == records_.end()) return std::nullopt;
    if (it->second.is_expired(config_->now())) {
        records_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

// Does not consult the self_distillation flag, unlike lookup, and leaves an expired record where
// it is.
std::optional<std::string> Distiller::answer_of(const std::string& query_hash) const {
    const auto it = records_.find(query_hash);
    if (it == records_.end() || it->second.is_expired(config_->now())) return std::nullopt;
    return it->second.answer;
}

std::optional<CoTRecord> Distiller::lookup_unexpired(const std::string& query_hash) const {
    const auto it = records_.find(query_hash);
    if (it == records_.end() || it->second.is_expired(config_->now())) return std::nullopt;
    return it->second;
}

std::optional<std::string> Distiller::get_reasoning_template(const std::string& domain) const {
    if (!config_->flags.self_distillation) return std::nullopt;
    const double now = config_->now();
    const CoTRecord* best = nullptr;
    for (const auto& [hash, r] : records_) {
        if (r.domain != domain || r.is_expired(now)) continue;
        // Only a higher confidence replaces the current best. With 0.8, 0.9 and 0.9 in that order,
        // the second record wins.
        if (!best || r.confidence > best->confidence) best = &r;
    }
    if (!best) return std::nullopt;
    return best->reasoning;
}

common::Json Distiller::stats() const {
    const double now = config_->now();
    std::size_t expired = 0;
    for (const auto& [hash, r] : records_) expired += r.is_expired(now) ? 1 : 0;
    return {{"total_records", records_.size()}, {"expired", expired}, {"active", records_.size() - expired}};
}

void Distiller::save() {
    common::DumpOptions options;
    options.ensure_ascii = false;
    std::string text;
    // Expired records that nobody has looked up are written as well; the next load skips them.
    for (const auto& [hash, r] : records_) {
        text += common::dumps(r.to_dict(), options);
        text += '\n';
    }
    file_.write(text);
}

void Distiller::load() {
    const auto text = file_.read();
    if (!text) return;
    const double now = config_->now();
    std::size_t refused = 0, unsourced = 0;
    for (std::string_view line : jsonl_lines(*text)) {
        try {
            CoTRecord r = CoTRecord::from_dict(common::parse_json(line));
            // The checks run from cheapest meaning to strictest: an expired record is skipped
            // silently, and only live ones are counted as unsourced or refused.
            if (r.is_expired(now)) continue;
            if (!r.provenance.known()) {
                ++unsourced;
                continue;
            }
            if (!keepable_answer(r.answer)) {
                ++refused;
                continue;
            }
            // The key is copied out first because the record that holds it is moved in the next
            // call.
            const std::string hash = r.query_hash;
            records_.insert_or_assign(hash, std::move(r));
        } catch (const std::exception& e) {
            // Loading stops at the first line that does not parse or has a bad field. Records read
            // so far stay, and the mark makes save put the damaged file aside before replacing it.
            file_.mark_damaged(e.what());
            break;
        }
    }
    if (refused > 0) abacus_log().warn("Distiller: {} refused answers dropped from distill.jsonl", refused);
    if (unsourced > 0)
        abacus_log().warn("Distiller: {} answers kept without a provenance dropped from distill.jsonl", unsourced);
}

}  // namespace pipeline::brain::abacus
