#pragma once
// Vocabulary of the brain-engine adapter.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::hub::adapter_tables {

// A reply holding one of these admits it does not know: the dispatcher escalates it.
extern const std::array<std::string_view, 5> NO_KNOWLEDGE_PHRASES;
// Words left out of the keywords of a message learned from the second system.
extern const std::array<std::string_view, 35> KEYWORD_STOP_WORDS;

}  // namespace pipeline::brain::v2::hub::adapter_tables
