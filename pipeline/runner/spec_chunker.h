#pragma once
// Splits a large specification at its section headings into chunks that fit a character budget, and makes a
// short outline (headings with the first words of each section) for prompts that must stay small.
// Every length and cut counts code points.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::runner {

inline constexpr std::size_t DEFAULT_MAX_CHARS = 100000;
inline constexpr std::size_t MIN_CHUNK_CHARS = 1000;  // kept for callers that name it; no step uses it
inline constexpr std::string_view SECTION_PATTERN = R"(^(#{1,3})\s+(.+)$)";

struct SpecChunk {
    std::size_t index = 0;
    std::string title;
    std::string content;
    std::vector<std::string> sections;  // heading titles inside the chunk

    std::size_t chars() const;
    common::Json to_dict() const;  // index, title, chars, sections (no content)
};

class SpecChunker {
public:
    explicit SpecChunker(std::size_t max_chars = DEFAULT_MAX_CHARS, std::size_t overlap_chars = 500);

    std::vector<SpecChunk> chunk(std::string_view text) const;
    std::string summarize(std::string_view text, std::size_t max_summary_chars = 5000) const;

    std::size_t max_chars() const { return max_chars_; }
    std::size_t overlap_chars() const { return overlap_chars_; }

private:
    std::size_t max_chars_;
    std::size_t overlap_chars_;
};

}  // namespace pipeline::runner
