#pragma once
// Vocabulary of the thinking router: the signal substrings per thinking type, the route of each type, the
// complexity boosters, the intents that name a thinking type, and the escalation bars.

#include <array>
#include <span>
#include <string_view>

namespace pipeline::brain::v2::thinking::tables {

struct SignalRow {
    std::string_view type;
    double weight;
    std::span<const std::string_view> substrings;  // lower case; words match whole words, signs anywhere
};
// Table order is also the tie-break order between equal weights.
extern const std::array<SignalRow, 13> SIGNALS;

struct RouteRow {
    std::string_view type;
    std::span<const std::string_view> engines;
    int level;
    double max_time_ms;
    bool assembly;
};
extern const std::array<RouteRow, 13> ROUTES;

struct Booster {
    std::string_view pattern;  // searched case-sensitively in the question as given
    double boost;
};
extern const std::array<Booster, 6> BOOSTERS;

struct IntentMapping {
    std::string_view intent;
    std::string_view type;
};
extern const std::array<IntentMapping, 8> INTENT_TYPES;

struct EscalationBar {
    int level;
    double bar;
};
// Any other level uses ESCALATION_DEFAULT_BAR.
extern const std::array<EscalationBar, 4> ESCALATION_BARS;
inline constexpr double ESCALATION_DEFAULT_BAR = 0.5;

}  // namespace pipeline::brain::v2::thinking::tables
