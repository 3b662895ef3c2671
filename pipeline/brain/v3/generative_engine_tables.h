#pragma once
// Seed templates, discourse flows and connector words (defined in generative_engine_tables.cpp).

#include <array>
#include <span>
#include <string_view>

namespace pipeline::brain::v3::tables {

struct SeedPattern {
    std::string_view template_text;
    std::string_view intent;
    std::string_view domain;
    double confidence;
};

struct NamedList {
    std::string_view name;
    std::span<const std::string_view> items;
};

extern const std::array<SeedPattern, 14> SEED_PATTERNS;
// Sections per intent.
extern const std::array<NamedList, 9> FLOWS;
// Connector words per relation.
extern const std::array<NamedList, 7> CONNECTORS;

}  // namespace pipeline::brain::v3::tables
