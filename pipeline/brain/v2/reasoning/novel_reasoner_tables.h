#pragma once
// The novel reasoner's fixed vocabulary: the built-in principles, the keywords that detect a problem's
// domain, and the patterns that mark a fact as negative.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace pipeline::brain::v2::reasoning::novel_tables {

struct BuiltinPrinciple {
    std::string_view domain;
    std::string_view statement;
    double confidence;
    std::string_view source;
};

struct DomainKeywords {
    std::string_view domain;
    std::span<const std::string_view> keywords;
};

extern const std::array<BuiltinPrinciple, 25> PRINCIPLES;
// In detection order; "general" has no keywords and is the fallback.
extern const std::array<DomainKeywords, 5> DOMAIN_KEYWORDS;
extern const std::array<std::string_view, 20> NEGATION_PATTERNS;

}  // namespace pipeline::brain::v2::reasoning::novel_tables
