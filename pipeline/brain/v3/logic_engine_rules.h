#pragma once
// The logic solver's rule groups, shared between its source files (not a public interface). Each takes
// the trimmed question as asked and returns an answer or nothing.

#include <optional>
#include <string>

namespace pipeline::brain::v3::logic_rules {

using Answer = std::optional<std::string>;

Answer summation(const std::string& q);
Answer system_of_equations(const std::string& q);
Answer continuation(const std::string& q);
Answer transitive(const std::string& q);
Answer day_calc(const std::string& q);
Answer odd_one_out(const std::string& q);
Answer item_puzzle(const std::string& q);
Answer clock_angle(const std::string& q);
Answer monty_hall(const std::string& q);
Answer liar_truth(const std::string& q);
Answer exchange(const std::string& q);
Answer medicine_schedule(const std::string& q);
Answer combinatorics(const std::string& q);
Answer pigeonhole(const std::string& q);

// Index (0 = Monday) of the first day-map entry found in the text.
std::optional<int> start_day(const std::string& text);

}  // namespace pipeline::brain::v3::logic_rules
