#pragma once
// The brain tokenizer's literal vocabulary, defined in tokenizer_tables.cpp one entry per line.

#include <array>
#include <string_view>

#include "pipeline/brain/v2/store/thai_word_cutter_tables.h"

namespace pipeline::brain::v2::store::tables {

extern const std::array<std::string_view, 121> PRE_REGISTERED;
extern const std::array<std::string_view, 150> THAI_SEGMENT_WORDS;

}  // namespace pipeline::brain::v2::store::tables
