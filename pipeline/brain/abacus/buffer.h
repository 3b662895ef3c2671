#pragma once
// The column buffer: a query becomes 24 domain bytes from keyword matches weighted by keyword rarity, of
// which at most 4 stay active; and the per-query context that travels through every abacus piece.
// Not thread-safe: the engine calls a buffer under its own lock.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/config.h"

namespace pipeline::brain::abacus {

// Active columns, strongest first: (column name, value 0..255).
using Columns = std::vector<std::pair<std::string, int>>;

struct HistoryEntry {
    std::string module;
    std::string action;
    double timestamp = 0.0;
    common::Json data = common::Json::object();
};

// One query's state: its trace id, the SHA-256 of its exact text, its active columns and what each piece
// did with it. A plain value; copies are independent.
struct AbacusContext {
    std::string trace_id;
    std::string query_hash;
    double timestamp = 0.0;
    Columns columns;
    int active_count = 0;
    std::vector<HistoryEntry> history;
    // Stamps history entries; the system clock unless the creator hands its own.
    common::Clock clock = common::system_clock();

    void add_history(std::string_view module, std::string_view action,
                     common::Json data = common::Json::object());
    // True when the entries of the five core modules never go back in the pipeline order.
    bool verify_pipeline_order() const;
    // The active column names in order.
    std::vector<std::string> column_names() const;
    common::Json to_dict() const&;
    common::Json to_dict() &&;  // moves the history's data out
    // The map form back (as the hub keeps it between the steps of a turn). Throws std::invalid_argument on
    // a map that is not a context.
    static AbacusContext from_dict(const common::Json& data);
};

// "abq_" + local YYYYMMDD_HHMMSS of `epoch` + "_" + `suffix`.
std::string make_trace_id(double epoch, std::string_view suffix);

class AbacusBuffer {
  public:
    explicit AbacusBuffer(ConfigPtr config);

    // Sets the columns from the query and returns its new context (no columns for a duplicate trace id).
    AbacusContext activate(std::string_view query);
    // Non-zero columns, strongest first (ties in column order), at most n.
    Columns get_top(std::size_t n = MAX_ACTIVE_COLUMNS) const;
    void reset();
    std::array<uint8_t, NUM_COLUMNS> snapshot() const { return columns_; }
    // Replaces the columns; throws std::invalid_argument("Expected 24 bytes, got <n>") on another length.
    void load(std::string_view bytes);
    int get_column(std::string_view name) const;
    // Clamped to 0..255; a name that is not a column is ignored.
    void set_column(std::string_view name, int64_t value);

    // How many earlier queries contained the (lower-cased) keyword, and how many queries were counted.
    int64_t keyword_count(std::string_view keyword) const;
    int64_t queries_seen() const { return queries_seen_; }

  private:
    struct Keyword {
        std::string text;  // lower-cased
        std::size_t column;
        std::size_t distinct;  // its index in distinct_keywords_
    };

    ConfigPtr config_;
    std::array<uint8_t, NUM_COLUMNS> columns_{};
    std::vector<Keyword> keywords_;               // every column's keywords, in column order
    std::vector<std::string> distinct_keywords_;  // each keyword text once, for the query counts
    std::vector<std::size_t> term_counts_;        // per distinct keyword, for the query being activated
    // Trace ids of the last minute: arrival order for expiry, and a map for the duplicate check, which
    // runs on every query.
    std::deque<std::pair<std::string, double>> trace_order_;
    std::unordered_map<std::string, double> trace_seen_;
    std::unordered_map<std::string, int64_t> keyword_counts_;
    int64_t queries_seen_ = 0;
};

}  // namespace pipeline::brain::abacus
