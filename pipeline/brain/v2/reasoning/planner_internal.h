#pragma once
// Word helpers the planner's decomposition, ranking and strategies share. Internal to the module.

#include <string>
#include <unordered_set>
#include <vector>

namespace pipeline::brain::v2::store {
struct Procedure;
class ProcedureStore;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning::planner_detail {

// A procedure's name lower-cased with "_" read as a space, split on white space.
std::vector<std::string> name_words(const std::string& name);
std::unordered_set<std::string> lowered_tags(const store::Procedure& p);
// Whether any of `words` is among the procedure's name words.
bool shares_name_word(const store::Procedure& p, const std::unordered_set<std::string>& words);
// The procedure sharing the most words of `words` with its name words and tags, at least one; the first in
// store order on a tie.
const store::Procedure* best_matching(const store::ProcedureStore& procedures,
                                      const std::unordered_set<std::string>& words);

}  // namespace pipeline::brain::v2::reasoning::planner_detail
