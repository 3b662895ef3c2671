#pragma once
// The knowledge domains of the intent handlers and the wording of principle requests.

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace pipeline::brain::v2::hub::handlers {

struct Domain {
    std::string_view name;
    std::vector<std::string_view> keywords;  // substrings of the lower-cased text
};

// In table order; "general" (no keywords) is what no keyword gives.
extern const std::vector<Domain> KNOWLEDGE_DOMAINS;

// "<a> หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ".
extern const std::string_view DIVISION_BY_ZERO_REPLY;

// Intent type -> the verb of a principle request ("ตอบคำถาม" for any other type).
std::string_view principle_wording(std::string_view intent_type);

}  // namespace pipeline::brain::v2::hub::handlers
