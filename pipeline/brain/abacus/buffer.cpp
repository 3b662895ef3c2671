/*
 * Scores a query's text against the keyword lists of the domain columns and returns the strongest
 * columns in a context that also carries a trace id, a query hash and a step history. activate()
 * rejects repeated trace ids first, then scores, learns keyword frequencies, and stores the ranked
 * values in the buffer, where get_top() and get_column() read them. Keyword frequencies and recent
 * trace ids outlive the single query. Nothing here takes a lock, and activate() reuses shared
 * scratch counts, so calls on one buffer must not overlap. Contexts can be turned into a JSON map
 * and back.
 */
#include "pipeline/brain/abacus/buffer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "common/hash.h"
#include "common/text.h"

namespace pipeline::brain::abacus {

// The context's own clock is used when set, so entries share the time source of the config that
// made the context. Null data is stored as an empty map.
void AbacusContext::add_history(std::string_view module, std::string_view action, common::Json data) {
    HistoryEntry e;
    e.module = std::string(module);
    e.action = std::string(action);
    e.timestamp = clock ? clock() : common::now();
    e.data = data.is_null() ? common::Json::object() : std::move(data);
    history.push_back(std::move(e));
}

// Compares each entry's position in PIPELINE_ORDER with the one before it. Positions 0, 2, 2 pass,
// since repeats are fine; 0, 2, 1 fail. Modules outside the list are skipped, and an empty history
// passes.
bool AbacusContext::verify_pipeline_order() const {
    std::size_t last = 0;
    for (const auto& e : history) {
        auto it = std::find(PIPELINE_ORDER.begin(), PIPELINE_ORDER.end(), e.module);
        if (it == PIPELINE_ORDER.end()) continue;
        const auto pos = static_cast<std::size_t>(it - PIPELINE_ORDER.begin());
        if (pos < last) return false;
        last = pos;
    }
    return true;
}

std::vector<std::string> AbacusContext::column_names() const {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const auto& [name, value] : columns) out.push_back(name);
    return out;
}

namespace {

// The map form, taking the strings and history data out of `ctx`.
common::Json context_dict(AbacusContext& ctx) {
    common::Json cols = common::Json::object();
    for (const auto& [name, value] : ctx.columns) cols[name] = value;
    common::Json hist = common::Json::array();
    for (auto& e : ctx.history) {
        hist.push_back({{"module", std::move(e.module)},
                        {"action", std::move(e.action)},
                        {"timestamp", e.timestamp},
                        {"data", std::move(e.data)}});
    }
    return {{"trace_id", ctx.trace_id},   {"query_hash", ctx.query_hash},     {"timestamp", ctx.timestamp},
            {"columns", std::move(cols)}, {"active_count", ctx.active_count}, {"history", std::move(hist)}};
}

}  // namespace

// context_dict() moves strings and data out of the history, so a context that stays in use has to
// be copied first.
common::Json AbacusContext::to_dict() const& {
    AbacusContext copy(*this);
    return context_dict(copy);
}

// Saves the copy for a temporary or moved context, whose history entries are left emptied or
// unspecified afterwards.
common::Json AbacusContext::to_dict() && { return context_dict(*this); }

// Strict only where a wrong value would distort the columns: a non-map or a non-numeric column
// value throws. A timestamp, column map or history of the wrong kind is skipped and keeps its
// default.
AbacusContext AbacusContext::from_dict(const common::Json& data) {
    if (!data.is_object()) throw std::invalid_argument("an abacus context is a map");
    AbacusContext ctx;
    ctx.trace_id = common::json_text(data, "trace_id");
    ctx.query_hash = common::json_text(data, "query_hash");
    if (auto it = data.find("timestamp"); it != data.end() && it->is_number())
        ctx.timestamp = it->get<double>();
    if (auto it = data.find("columns"); it != data.end() && it->is_object()) {
        for (auto c = it->begin(); c != it->end(); ++c) {
            if (!c->is_number()) throw std::invalid_argument("column values are numbers");
            const double v = c->get<double>();
            // Clamps before converting, then drops the fraction: 300 becomes 255, -5 becomes 0 and
            // 99.9 becomes 99.
            ctx.columns.emplace_back(c.key(), static_cast<int>(std::clamp(v, 0.0, 255.0)));
        }
    }
    // Must follow the column loop, because the number of columns read is the fallback. A stored
    // count is not compared with the columns.
    ctx.active_count =
        static_cast<int>(common::json_int(data, "active_count", static_cast<int64_t>(ctx.columns.size())));
    if (auto it = data.find("history"); it != data.end() && it->is_array()) {
        for (const auto& h : *it) {
            HistoryEntry e;
            e.module = common::json_text(h, "module");
            e.action = common::json_text(h, "action");
            if (auto t = h.find("timestamp"); t != h.end() && t->is_number()) e.timestamp = t->get<double>();
            if (auto d = h.find("data"); d != h.end() && d->is_object()) e.data = *d;
            ctx.history.push_back(std::move(e));
        }
    }
    return ctx;
}

// Uses local time in whole seconds, so ids made within the same second differ only by their
// suffix.
std::string make_trace_id(double epoch, std::string_view suffix) {
    const auto secs = static_cast<std::time_t>(std::floor(epoch));
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return "abq_" + std::string(buf) + "_" + std::string(suffix);
}

// Keeps one entry per column and keyword, each pointing at a lowercased text stored once. If two
// columns share the fifth distinct text, both entries carry index 4, and the text is searched for
// only once per query.
AbacusBuffer::AbacusBuffer(ConfigPtr config) : config_(std::move(config)) {
    for (std::size_t c = 0; c < DOMAIN_KEYWORDS.size(); ++c) {
        for (auto kw : DOMAIN_KEYWORDS[c].keywords) {
            std::string text = common::lower(kw);
            auto found = std::find(distinct_keywords_.begin(), distinct_keywords_.end(), text);
            // Taken before the push_back, which may invalidate the iterator. For a new text the
            // distance equals the current size, which is the slot it is about to get.
            const auto index = static_cast<std::size_t>(found - distinct_keywords_.begin());
            if (found == distinct_keywords_.end()) distinct_keywords_.push_back(text);
            keywords_.push_back({std::move(text), c, index});
        }
    }
    term_counts_.assign(distinct_keywords_.size(), 0);
}

AbacusContext AbacusBuffer::activate(std::string_view query) {
    const double now = config_->now();
    AbacusContext ctx;
    ctx.clock = config_->clock;
    ctx.trace_id = make_trace_id(now, config_->trace_suffix());
    ctx.query_hash = common::sha256_hex(query);
    ctx.timestamp = now;

    // Expired ids leave from the front. A clock that stepped back can leave a younger entry in front of
    // older ones, so the duplicate check looks at the age as well.
    while (!trace_order_.empty() && now - trace_order_.front().second >= TRACE_EXPIRY_SECONDS) {
        const auto& [id, seen_at] = trace_order_.front();
        const auto found = trace_seen_.find(id);
        // An id accepted again has a newer time in the map than in this old queue entry. Erasing
        // only on an equal time keeps that newer sighting.
        if (found != trace_seen_.end() && found->second == seen_at) trace_seen_.erase(found);
        trace_order_.pop_front();
    }
    if (const auto found = trace_seen_.find(ctx.trace_id);
        found != trace_seen_.end() && now - found->second < TRACE_EXPIRY_SECONDS) {
        // Returns before columns_ is cleared, so the buffer still holds the previous accepted
        // query's values while this context has no columns. A rejected query is not counted in the
        // keyword frequencies either.
        ctx.add_history(MODULE_BUFFER, "rejected", {{"reason", "duplicate_trace"}});
        return ctx;
    }
    trace_seen_[ctx.trace_id] = now;
    trace_order_.emplace_back(ctx.trace_id, now);

    columns_.fill(0);
    const std::string text = common::lower(query);
    // Needs at least one earlier query, since the logarithm below has no finite value for zero
    // queries.
    const bool weighted = config_->flags.tfidf_gating && queries_seen_ > 0;

    // Each keyword text is counted once; a text shared by several columns counts for each of them.
    for (std::size_t d = 0; d < distinct_keywords_.size(); ++d)
        term_counts_[d] = common::count_of(text, distinct_keywords_[d]);
    std::array<double, NUM_COLUMNS> scores{};
    for (const auto& kw : keywords_) {
        const std::size_t tf = term_counts_[kw.distinct];
        if (tf == 0) continue;
        if (!weighted) {
            // Without weighting, a keyword adds 1 however often it occurs. Two different keywords
            // score 2, giving 2 * 60 + 100 = 220; three would give 280 and are cut to 255.
            scores[kw.column] += 1.0;
            continue;
        }
        const auto found = keyword_counts_.find(kw.text);
        const int64_t df = found == keyword_counts_.end() ? 1 : found->second;
        // Rare keywords weigh more: with 100 earlier queries, 10 of them containing the keyword,
        // the weight is ln 10 = 2.303, and one occurrence gives floor(238.15) = 238. A keyword
        // present in every earlier query has ln 1 = 0, which is why there is a lower bound.
        const double idf = std::max(TFIDF_MIN_IDF, std::log(static_cast<double>(queries_seen_) /
                                                            static_cast<double>(std::max<int64_t>(1, df))));
        scores[kw.column] += static_cast<double>(tf) * idf;
    }
    std::array<int, NUM_COLUMNS> values{};
    bool any = false;
    for (std::size_t c = 0; c < NUM_COLUMNS; ++c) {
        if (scores[c] > 0) {
            values[c] = static_cast<int>(std::min(255.0, std::floor(scores[c] * 60 + 100)));
            any = true;
        }
    }
    // A query without any keyword still activates one column. The dereference relies on "general"
    // being a known column name.
    if (!any) values[*column_index("general")] = 128;

    // Runs after scoring, so a query is not weighted by its own keywords. Each text counts once
    // per query here, whatever its number of occurrences.
    if (config_->flags.tfidf_gating) {
        ++queries_seen_;
        for (std::size_t d = 0; d < distinct_keywords_.size(); ++d) {
            if (term_counts_[d] > 0) ++keyword_counts_[distinct_keywords_[d]];
        }
    }

    std::vector<std::size_t> order;
    for (std::size_t c = 0; c < NUM_COLUMNS; ++c) {
        if (values[c] > 0) order.push_back(c);
    }
    // The stable sort leaves equal values in column order, so ties at the cut-off are resolved the
    // same way each time.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
    if (order.size() > MAX_ACTIVE_COLUMNS) order.resize(MAX_ACTIVE_COLUMNS);
    common::Json names = common::Json::array();
    // Only columns that survived the cut are written; the others stay at 0 from the earlier fill,
    // so the buffer and the context agree.
    for (std::size_t c : order) {
        columns_[c] = static_cast<uint8_t>(values[c]);
        ctx.columns.emplace_back(std::string(COLUMNS[c]), values[c]);
        names.push_back(COLUMNS[c]);
    }
    ctx.active_count = static_cast<int>(ctx.columns.size());
    ctx.add_history(MODULE_BUFFER, "activated",
                    {{"active_columns", std::move(names)}, {"active_count", ctx.active_count}});
    return ctx;
}

// Ranks the stored values, so it also reflects load() and set_column(). Zero columns are left out,
// and the result may be shorter than n.
Columns AbacusBuffer::get_top(std::size_t n) const {
    std::vector<std::size_t> order;
    for (std::size_t c = 0; c < NUM_COLUMNS; ++c) {
        if (columns_[c] > 0) order.push_back(c);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return columns_[a] > columns_[b]; });
    if (order.size() > n) order.resize(n);
    Columns out;
    for (std::size_t c : order) out.emplace_back(std::string(COLUMNS[c]), columns_[c]);
    return out;
}

// Clears the column values alone. Keyword frequencies and trace ids remain, so a recent id is
// still rejected afterwards.
void AbacusBuffer::reset() { columns_.fill(0); }

// Takes one raw byte per column, in column order. The length is checked first, so a throw leaves
// the old values untouched. The cast keeps bytes above 127 positive where char is signed.
void AbacusBuffer::load(std::string_view bytes) {
    if (bytes.size() != NUM_COLUMNS) {
        throw std::invalid_argument("Expected 24 bytes, got " + std::to_string(bytes.size()));
    }
    for (std::size_t i = 0; i < NUM_COLUMNS; ++i) columns_[i] = static_cast<uint8_t>(bytes[i]);
}

// An unknown name gives 0, the same answer as an inactive column.
int AbacusBuffer::get_column(std::string_view name) const {
    const auto i = column_index(name);
    return i ? columns_[*i] : 0;
}

// Unknown names are ignored. Clamping comes before the narrowing cast, where 256 would otherwise
// wrap to 0.
void AbacusBuffer::set_column(std::string_view name, int64_t value) {
    const auto i = column_index(name);
    if (i) columns_[*i] = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// Gives the number of accepted queries that contained the keyword while tfidf_gating was on, not
// its occurrences. The keys are lowercase, so the argument is lowered to match.
int64_t AbacusBuffer::keyword_count(std::string_view keyword) const {
    const auto it = keyword_counts_.find(common::lower(keyword));
    return it == keyword_counts_.end() ? 0 : it->second;
}

}  // namespace pipeline::brain::abacus
