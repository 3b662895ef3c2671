/*
 * Declares one builder per prompt, grouped by strategy through a shared prefix, together with the
 * lists that set how a strategy varies its prompts. A strategy fetches a list, passes an entry's
 * hint or persona to the matching builder and sends the returned string. The builders return owned
 * strings, while the spans refer to static tables and need no release.
 */
#pragma once
// The strategies' prompt texts and word lists (thinking_tables.cpp). `cut` arguments are already shortened.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pipeline::brain::cognition::thinking_tables {

std::string output_solution(std::string_view problem);  // "Problem: ...\nOutput the solution:"

// A number at the end of a parameter name is the length the caller cuts to first. It counts code
// points, not bytes; the builder doesn't enforce it.
std::string fp_why(std::string_view answer300);
std::span<const std::string_view> fp_uncertain_words();
std::string fp_rethink(std::string_view analysis200, std::string_view problem);

std::span<const std::string_view> domains();
std::string cd_analogy(std::string_view problem, std::string_view domain);
std::string cd_synthesize(std::string_view problem, std::string_view insight_lines);

std::string ht_hypothesis(std::string_view problem, int i);

std::string pc_with_examples(std::string_view examples, std::string_view problem);

std::string ad_attack(std::string_view answer400);
std::string ad_defence(std::string_view problem, std::string_view answer300, std::string_view attack300);

std::string es_explain(std::string_view answer400);
std::string es_check(std::string_view answer300, std::string_view explanation300);
// A Thai reply with this phrase leads to a rethink even without the English verdict word.
inline constexpr std::string_view es_inconsistent_thai = "ไม่สอดคล้อง";
std::string es_rethink(std::string_view problem, std::string_view check200);

std::string pf_find(std::string_view problem);
std::string pf_fuse(std::string_view problem, std::string_view pattern_lines);

std::string mc_careful(std::string_view problem);

std::span<const std::pair<std::string_view, std::string_view>> ff_attempts();
// Pass an empty error when no earlier attempt has raised one.
std::string ff_prompt(std::string_view problem, std::string_view hint, std::string_view error200);

std::string ds_quick(std::string_view problem);
std::string ds_careful(std::string_view problem, int i);

std::span<const std::pair<std::string_view, std::string_view>> dv_styles();
std::string dv_prompt(std::string_view problem, std::string_view hint);

std::span<const std::pair<std::string_view, std::string_view>> perspectives();
std::string mp_prompt(std::string_view persona, std::string_view problem);
std::string mp_synthesize(std::string_view problem, std::string_view lines);

}  // namespace pipeline::brain::cognition::thinking_tables
