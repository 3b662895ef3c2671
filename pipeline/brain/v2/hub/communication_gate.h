#pragma once
// The communication gate: what a message asks for and what it is about, from substring tables only.

#include <string_view>

namespace pipeline::brain::v2::hub {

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
