#pragma once
// The communication gate: what a message asks for and what it is about, from substring tables only.
// The gate has no state; any number of threads may decode at once.

#include <string>
#include <string_view>

#include "common/json.h"

namespace pipeline::brain::v2::hub {

struct CommunicationSignal {
    std::string query;  // the message, trimmed
    std::string intent;  // DEFINE, EXPLAIN, HOW_TO, COMPARE, CODE, FIND, ADVICE, LIST or UNKNOWN
    std::string subject;  // a subject code or "general"
    std::string subject_display;
    std::string response_format;
    int worlds_hint = 2;
    bool needs_clarify = false;
    double clarity_score = 1.0;

    // Everything but the query; the clarity rounded to 2 decimals.
    common::Json to_dict() const;
};

class CommunicationGate {
  public:
    CommunicationGate();
    CommunicationSignal decode(std::string_view query) const;
};

// The process-wide gate, created on first use.
const CommunicationGate& get_communication_gate();

// Table lookups, also used by whoever shapes an answer from a signal.
std::string subject_display_name(std::string_view code);
std::string response_format_for(std::string_view intent);
int worlds_hint_for(std::string_view intent);

// Multiplier of a knowledge entry's search score for its subject against the message's subject. It weights
// entries; it never removes one.
inline double calc_subject_boost(std::string_view entry_subject, std::string_view signal_subject) {
    if (signal_subject.empty() || signal_subject == "general") return 1.0;
    if (entry_subject == signal_subject) return 1.6;
    if (entry_subject.empty() || entry_subject == "general") return 1.0;
    if (entry_subject.starts_with(signal_subject) || signal_subject.starts_with(entry_subject)) return 1.3;
    return 0.55;
}

}  // namespace pipeline::brain::v2::hub
