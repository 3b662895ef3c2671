/*
 * Lends value from strong columns to related ones through a byte matrix of relation weights, and
 * adjusts that matrix from use. A gate starts from the stored matrix or, failing that, from the
 * built-in relations. Each propagation reads the matrix over several weakening passes, trims the
 * context to its strongest columns, and only then lets the survivors strengthen their links, so
 * learning affects the next query and not the current one. Pruning, boosting and learning change
 * the matrix in memory; it reaches the disk only through save().
 */
#include "pipeline/brain/abacus/carryover.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/num.h"
#include "pipeline/brain/abacus/accumulator.h"

namespace pipeline::brain::abacus {

namespace {

// The most a full-weight relation carries in the first pass.
constexpr double CARRY_SCALE = 30.0;
constexpr std::size_t MAX_TRANSFER_CANDIDATES = 10;

// Floors, so 0.7 x 255 = 178.5 becomes 178 and reads back as about 0.698. The clamp has to come
// before the cast, because converting an out-of-range double to a byte is undefined.
uint8_t to_byte(double weight) {
    return static_cast<uint8_t>(std::clamp(std::floor(weight * 255.0), 0.0, 255.0));
}

// Overwrites an existing key where it stands and appends a new one. The kept position matters
// because the later stable sort breaks ties by it.
template <typename V>
void put_keep_position(std::vector<std::pair<std::string, V>>& items, const std::string& key, V value) {
    for (auto& item : items) {
        if (item.first == key) {
            item.second = value;
            return;
        }
    }
    items.emplace_back(key, value);
}

// The pointer goes into `columns`, so it is valid only while that vector is unchanged; null means
// the column is not active.
const std::pair<std::string, int>* find_column(const Columns& columns, std::string_view name) {
    for (const auto& c : columns) {
        if (c.first == name) return &c;
    }
    return nullptr;
}

}  // namespace

// file_ reads the folder through config_, since the parameter has already been moved from. This
// relies on config_ being declared before file_ in the class.
CarryoverGate::CarryoverGate(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "carry_graph.bin") {
    if (!load()) reset_builtin();
}

void CarryoverGate::reset_builtin() {
    // Clearing first removes learned links that are not among the built-ins; set_relation alone
    // would leave them in place.
    graph_.fill(0);
    for (const auto& r : BUILTIN_RELATIONS) set_relation(r.from, r.to, r.weight);
}

Propagations CarryoverGate::propagate(AbacusContext& context) {
    Columns copy = context.columns;
    Propagations amounts;
    double factor = 1.0;
    for (int depth = 0; depth < MAX_PROPAGATION_DEPTH; ++depth, factor *= PROPAGATION_DECAY) {
        // Sources and targets are read from this frozen copy and the results wait in `notes`, so a
        // value carried in this pass can be passed on in the next one at the earliest.
        const Columns start = copy;
        std::vector<std::pair<std::string, int>> notes;
        for (const auto& [source, value] : start) {
            if (value < CARRY_OVER_THRESHOLD) continue;
            for (const auto& [target, weight] : get_relations(source)) {
                if (is_isolated(target) && target != source) continue;
                const auto* present = find_column(start, target);
                // Value flows only from a stronger column to a weaker one; a target equal to its
                // source gains nothing.
                if (present && present->second >= value) continue;
                // A relation of byte 204 (0.8) carries floor(30 x 0.8) = 24 in the first pass, and
                // 12 in the second when the decay halves the factor.
                const int amount = static_cast<int>(std::floor(CARRY_SCALE * weight * factor));
                if (amount < MIN_PROPAGATION_VALUE) continue;
                const int before = present ? present->second : 0;
                const int after = std::min(255, before + amount);
                if (after > before) {
                    // Both calls replace rather than add. When two sources reach one target in a
                    // pass, the later source's result stands, and `amounts` ends with the amount
                    // of the last pass for a pair, not the sum over passes.
                    put_keep_position(notes, target, after);
                    put_keep_position(amounts, source + "->" + target, amount);
                }
            }
        }
        for (const auto& [target, value] : notes) put_keep_position(copy, target, value);
    }

    Columns final_columns;
    for (const auto& c : copy) {
        if (c.second > 0) final_columns.push_back(c);
    }
    std::stable_sort(final_columns.begin(), final_columns.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (final_columns.size() > MAX_ACTIVE_COLUMNS) final_columns.resize(MAX_ACTIVE_COLUMNS);
    context.columns = final_columns;
    context.active_count = static_cast<int>(final_columns.size());

    // Runs after the trim, so only the columns that stayed active count as used together,
    // including those that came in by carrying.
    if (config_->flags.hebbian_learning) hebbian_update(context.column_names());

    common::Json props = common::Json::object();
    for (const auto& [key, amount] : amounts) props[key] = amount;
    common::Json finals = common::Json::object();
    for (const auto& [name, value] : final_columns) finals[name] = value;
    context.add_history(MODULE_CARRYOVER, "propagated",
                        {{"propagations", std::move(props)}, {"final_columns", std::move(finals)}});
    return amounts;
}

void CarryoverGate::hebbian_update(const std::vector<std::string>& names) {
    // Returning here also skips the row scaling below, so a query with a single column leaves the
    // matrix untouched.
    if (names.size() < 2) return;
    for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = a + 1; b < names.size(); ++b) {
            const auto i = column_index(names[a]);
            const auto j = column_index(names[b]);
            if (!i || !j || is_isolated(names[a]) || is_isolated(names[b])) continue;
            const double w = byte(*i, *j) / 255.0;
            // The step shrinks as the weight nears 1, and a pair with no link yet can gain one.
            // The minimum also pulls down a pair that already lies above the cap.
            const double learned = std::min(HEBBIAN_MAX_WEIGHT, w + HEBBIAN_LEARNING_RATE * (1.0 - w));
            const uint8_t v = to_byte(learned);
            set_byte(*i, *j, v);
            set_byte(*j, *i, v);
        }
    }
    if (!HEBBIAN_NORMALIZE) return;
    // Rows are scaled on their own, so a scaled row may no longer mirror its column.
    for (std::size_t i = 0; i < NUM_COLUMNS; ++i) {
        int sum = 0;
        for (std::size_t j = 0; j < NUM_COLUMNS; ++j) sum += byte(i, j);
        if (sum <= 255) continue;
        // Multiplying before dividing keeps the fraction: 204 in a row summing to 713 becomes
        // 52020 / 713 = 72. Rounding down keeps the row at or below 255, but can erase a weak
        // link, as 1 x 255 / 713 = 0.
        for (std::size_t j = 0; j < NUM_COLUMNS; ++j)
            set_byte(i, j, static_cast<uint8_t>(byte(i, j) * 255 / sum));
    }
}

std::vector<std::pair<std::string, double>> CarryoverGate::get_relations(std::string_view name) const {
    std::vector<std::pair<std::string, double>> out;
    const auto i = column_index(name);
    if (!i) return out;
    for (std::size_t j = 0; j < NUM_COLUMNS; ++j) {
        if (byte(*i, j) > 0) out.emplace_back(std::string(COLUMNS[j]), byte(*i, j) / 255.0);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

void CarryoverGate::set_relation(std::string_view from, std::string_view to, double weight) {
    const auto i = column_index(from);
    const auto j = column_index(to);
    if (!i || !j) return;
    const uint8_t v = to_byte(weight);
    set_byte(*i, *j, v);
    set_byte(*j, *i, v);
}

void CarryoverGate::boost(std::string_view name, int amount) {
    const auto i = column_index(name);
    if (!i) return;
    for (std::size_t j = 0; j < NUM_COLUMNS; ++j) {
        // The outgoing byte alone decides whether a link exists. The reverse byte is then raised
        // from its own value, which may differ once rows have been scaled.
        if (byte(*i, j) == 0) continue;
        const auto v = static_cast<uint8_t>(std::clamp(byte(*i, j) + amount, 0, 255));
        set_byte(*i, j, v);
        set_byte(j, *i, static_cast<uint8_t>(std::clamp(byte(j, *i) + amount, 0, 255)));
    }
}

int CarryoverGate::prune_weak_edges(double min_weight) {
    if (!config_->flags.synaptic_pruning) return 0;
    // The default 0.02 gives floor(5.1) = 5, so bytes 1 to 4 are cut. A threshold of 1 cuts
    // nothing.
    const int threshold = std::max(1, static_cast<int>(std::floor(min_weight * 255.0)));
    int cut = 0;
    for (std::size_t i = 0; i < NUM_COLUMNS; ++i) {
        for (std::size_t j = i + 1; j < NUM_COLUMNS; ++j) {
            // The byte above the diagonal decides for both directions, even where the two differ.
            const int b = byte(i, j);
            if (b > 0 && b < threshold) {
                set_byte(i, j, 0);
                set_byte(j, i, 0);
                ++cut;
            }
        }
    }
    return cut;
}

std::vector<TransferCandidate> CarryoverGate::get_transfer_candidates(
    const TrainingAccumulator& accumulator) const {
    std::vector<TransferCandidate> out;
    if (!config_->flags.transfer_learning) return out;
    for (std::size_t i = 0; i < NUM_COLUMNS; ++i) {
        for (std::size_t j = 0; j < NUM_COLUMNS; ++j) {
            if (i == j || is_isolated(COLUMNS[i]) || is_isolated(COLUMNS[j])) continue;
            const double w = byte(i, j) / 255.0;
            if (w < TRANSFER_MIN_WEIGHT) continue;
            const double source = accumulator.get_stats(COLUMNS[i])->accuracy();
            const double target = accumulator.get_stats(COLUMNS[j])->accuracy();
            // The target must be strictly less accurate than the source, so a pair can qualify in
            // one direction at most.
            if (source >= TRANSFER_MIN_ACCURACY && target < source) {
                out.push_back({std::string(COLUMNS[i]), std::string(COLUMNS[j]), w});
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.weight > b.weight; });
    if (out.size() > MAX_TRANSFER_CANDIDATES) out.resize(MAX_TRANSFER_CANDIDATES);
    return out;
}

void CarryoverGate::save() {
    file_.write(std::string_view(reinterpret_cast<const char*>(graph_.data()), graph_.size()));
}

bool CarryoverGate::load() {
    const auto bytes = file_.read();
    // The size is checked before anything is copied, so a refused file cannot leave a
    // half-replaced matrix. A missing file is not logged.
    if (!bytes || bytes->size() != GRAPH_SIZE) {
        if (bytes)
            abacus_log().warn("{} has {} bytes, not 576: ignored", file_.path().string(), bytes->size());
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), reinterpret_cast<char*>(graph_.data()));
    return true;
}

common::Json CarryoverGate::stats() const {
    const auto nonzero = std::count_if(graph_.begin(), graph_.end(), [](uint8_t b) { return b > 0; });
    const double density = static_cast<double>(nonzero) / static_cast<double>(GRAPH_SIZE) * 100.0;
    // Links are stored in both directions, hence the halving: the 28 built-ins fill 56 of 576
    // bytes, a density of 9.7%.
    return {{"graph_size_bytes", GRAPH_SIZE},
            {"non_zero_relations", nonzero / 2},
            {"total_slots", GRAPH_SIZE},
            {"density", common::fixed_text(density, 1) + "%"}};
}

// Each pair is listed once because set_relation writes both directions. Adding or removing a row
// means changing NUM_BUILTIN_RELATIONS as well.
const std::array<BuiltinRelation, NUM_BUILTIN_RELATIONS> BUILTIN_RELATIONS = {{
    {"legal", "accounting", 0.6},       {"legal", "business", 0.4},       {"accounting", "business", 0.5},
    {"accounting", "trading", 0.3},     {"architect", "structural", 0.8}, {"architect", "interior", 0.7},
    {"architect", "landscape", 0.5},    {"architect", "electrical", 0.4}, {"architect", "plumbing", 0.4},
    {"structural", "electrical", 0.3},  {"structural", "plumbing", 0.3},  {"frontend", "backend", 0.6},
    {"frontend", "creative", 0.4},      {"backend", "devops", 0.6},       {"backend", "security", 0.5},
    {"backend", "blockchain", 0.4},     {"devops", "security", 0.5},      {"business", "marketing", 0.7},
    {"business", "trading", 0.4},       {"marketing", "creative", 0.5},   {"education", "science", 0.5},
    {"education", "language", 0.4},     {"science", "medical", 0.4},      {"medical", "lifestyle", 0.3},
    {"blockchain", "security", 0.5},    {"blockchain", "trading", 0.5},   {"engineering", "structural", 0.6},
    {"engineering", "electrical", 0.5},
}};

}  // namespace pipeline::brain::abacus
