#include "tools/web_research_tables.h"

namespace tools {

constexpr std::array<std::string_view, 23> GARBAGE_PHRASES_DATA = {
    "microsoft excel",
    "microsoft word",
    "download free",
    "install app",
    "click here to",
    "subscribe now",
    "sign up for free",
    "buy now",
    "add to cart",
    "cookie policy",
    "privacy policy",
    "403 forbidden",
    "404 not found",
    "access denied",
    "ý nghĩa",
    "định nghĩa",
    "từ vựng",
    "tiếng anh",
    "giới từ",
    "thông dụng",
    "synonyms, pronunciation, translation",
    "synonyms, antonyms,",
    "define structure. structure synonyms",
};
const std::array<std::string_view, 23> GARBAGE_PHRASES = GARBAGE_PHRASES_DATA;

constexpr std::array<std::string_view, 5> SOURCE_PRIORITY_DATA = {
    "wikipedia_th", "wikipedia_en", "web_extract", "duckduckgo", "duckduckgo_en",
};
const std::array<std::string_view, 5> SOURCE_PRIORITY = SOURCE_PRIORITY_DATA;

}  // namespace tools
