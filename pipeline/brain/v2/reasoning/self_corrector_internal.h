#pragma once
// Text helpers and the two checks without a public entry, shared by the self-corrector's files only.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/reasoning/self_corrector.h"

namespace pipeline::brain::v2::reasoning::corrector_detail {

// Split after ".", "!", "?" or a line break and at every line break; trimmed pieces longer than 2
// characters, or the whole text when none remain.
std::vector<std::string> sentences(std::string_view text);
// Distinct runs of two or more ASCII letters or Thai characters of the lower-cased text, in order.
std::vector<std::string> keywords(std::string_view text);

std::vector<CorrectionIssue> check_completeness(std::string_view response, std::string_view query);
std::vector<CorrectionIssue> check_learned(std::string_view response,
                                           const std::vector<std::pair<std::string, CorrectionType>>& patterns);

}  // namespace pipeline::brain::v2::reasoning::corrector_detail
