#pragma once
// Seed vocabulary of the probability matrix (15 domains, 301 keywords; domain order breaks ties when a
// domain is guessed), the domain-to-intent map and the intent-transition priors.

#include <array>
#include <cstddef>
#include <string_view>

#include "pipeline/brain/v2/language/language_engine.h"

namespace pipeline::brain::v2::language::tables {

struct SeedDomain {
    std::string_view domain;
    std::size_t first;
    std::size_t count;
};

struct DomainIntent {
    std::string_view domain;
    IntentType intent;
};

struct TransitionPrior {
    std::string_view previous;
    std::string_view next;
    double count;
};

extern const std::array<std::string_view, 301> SEED_WORDS;
extern const std::array<SeedDomain, 15> SEED_DOMAINS;
extern const std::array<DomainIntent, 18> DOMAIN_TO_INTENT;
extern const std::array<TransitionPrior, 37> TRANSITION_PRIORS;

}  // namespace pipeline::brain::v2::language::tables
