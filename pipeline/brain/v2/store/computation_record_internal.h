#pragma once
// What the recompute reads of the texts around a working: where a reply states its result, and whether
// a working does to the message's operands what the message asks.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::store::computation_detail {

// The text's code points with ASCII letters lower-cased (Thai has no case), so places stay places.
std::u32string ascii_lowered(std::string_view text);
bool ascii_letter(char32_t c);

// A number a reply states as a result: it stands right after "=", "คือ", "เท่ากับ", "is" and the like, and
// no operator or unit of an expression follows it ("= 8" in "8 × 1 = 8", never the 8 or the 1 before it).
struct StatedResult {
    std::string text;  // as message_number_places writes it
    bool negative = false;
};
std::vector<StatedResult> stated_results(std::string_view reply);

// False when the message writes one operator between two of the working's operands ("8 + 1", "8 บวก 1")
// and the working `formula` joins those two operands by another one, or (for an operator that writes
// nothing else) not at all: the value answers another sum.
bool operations_as_asked(const ReplyProvenance& p, std::string_view formula, std::string_view message);

}  // namespace pipeline::brain::v2::store::computation_detail
