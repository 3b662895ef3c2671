/*
 * Supplies the constant data for sorting text by topic, script and language, and for checking its
 * format. The topic and hint words are private to this source file; CATEGORIES and LATIN_HINTS
 * expose them as labelled spans, while SCRIPTS ties code point ranges to a language code.
 * Everything is fixed at compile time, so readers share it without any set-up call.
 */
#include "velk/compute/tasks_tables.h"

// Vocabulary of text_classify, language_detect and data_validate, and patterns shared by several tasks.

namespace velk::compute::tables {

namespace {

constexpr std::array<std::string_view, 24> TECHNOLOGY = {
    "ai",
    "algorithm",
    "api",
    "blockchain",
    "cloud",
    "code",
    "compute",
    "crypto",
    "database",
    "deploy",
    "docker",
    "hardware",
    "javascript",
    "kubernetes",
    "learning",
    "machine",
    "network",
    "node",
    "programming",
    "python",
    "react",
    "server",
    "software",
    "web3",
};

// "study" is also an EDUCATION word, so a text that uses it can gain in both categories.
constexpr std::array<std::string_view, 18> SCIENCE = {
    "analysis",
    "biology",
    "chemistry",
    "climate",
    "data",
    "evidence",
    "evolution",
    "experiment",
    "genome",
    "hypothesis",
    "math",
    "molecule",
    "particle",
    "physics",
    "quantum",
    "research",
    "study",
    "theory",
};

// "b2b" mixes letters and a digit, so a word must keep its digits to match it.
constexpr std::array<std::string_view, 18> BUSINESS = {
    "b2b",
    "brand",
    "company",
    "customer",
    "enterprise",
    "funding",
    "growth",
    "investment",
    "ipo",
    "market",
    "product",
    "profit",
    "revenue",
    "saas",
    "sales",
    "startup",
    "strategy",
    "valuation",
};

constexpr std::array<std::string_view, 18> HEALTH = {
    "clinical",
    "diagnosis",
    "diet",
    "disease",
    "doctor",
    "exercise",
    "health",
    "hospital",
    "medical",
    "medicine",
    "mental",
    "patient",
    "pharmaceutical",
    "symptom",
    "therapy",
    "treatment",
    "vaccine",
    "wellness",
};

constexpr std::array<std::string_view, 16> EDUCATION = {
    "academic",
    "course",
    "curriculum",
    "degree",
    "exam",
    "knowledge",
    "learn",
    "lecture",
    "school",
    "skill",
    "student",
    "study",
    "teach",
    "training",
    "tutorial",
    "university",
};

constexpr std::array<std::string_view, 18> FINANCE = {
    "bank",
    "bitcoin",
    "bond",
    "crypto",
    "currency",
    "defi",
    "dividend",
    "economy",
    "exchange",
    "forex",
    "gdp",
    "hedge",
    "inflation",
    "interest",
    "loan",
    "portfolio",
    "stock",
    "trading",
};

constexpr std::array<std::string_view, 16> CREATIVE = {
    "animation",
    "art",
    "creative",
    "dance",
    "design",
    "fashion",
    "film",
    "illustration",
    "music",
    "novel",
    "painting",
    "photography",
    "poetry",
    "sculpture",
    "theater",
    "writing",
};

constexpr std::array<std::string_view, 16> LEGAL = {
    "arbitration",
    "attorney",
    "compliance",
    "contract",
    "copyright",
    "court",
    "judge",
    "jurisdiction",
    "law",
    "legal",
    "legislation",
    "liability",
    "litigation",
    "patent",
    "regulation",
    "statute",
};

constexpr std::array<std::string_view, 10> HINT_EN = {
    "and",
    "are",
    "for",
    "from",
    "have",
    "is",
    "that",
    "the",
    "this",
    "with",
};

// Shares "para", "por" and "que" with the Portuguese list, and "de" and "la" with the French one.
// A text of only such words cannot be told apart by counting hits.
constexpr std::array<std::string_view, 10> HINT_ES = {
    "con",
    "de",
    "el",
    "en",
    "la",
    "las",
    "los",
    "para",
    "por",
    "que",
};

constexpr std::array<std::string_view, 10> HINT_FR = {
    "avec",
    "dans",
    "de",
    "des",
    "du",
    "est",
    "la",
    "le",
    "les",
    "pour",
};

constexpr std::array<std::string_view, 10> HINT_DE = {
    "auf",
    "das",
    "der",
    "die",
    "ein",
    "eine",
    "ist",
    "mit",
    "nicht",
    "und",
};

constexpr std::array<std::string_view, 10> HINT_PT = {
    "com",
    "da",
    "das",
    "em",
    "o",
    "os",
    "para",
    "por",
    "que",
    "uma",
};

// One word shorter than the other hint lists, so hits and shares of a list are not on the same
// scale: three hits are 3/9 here and 3/10 elsewhere.
constexpr std::array<std::string_view, 9> HINT_ID = {
    "adalah",
    "dan",
    "dari",
    "dengan",
    "di",
    "ini",
    "itu",
    "untuk",
    "yang",
};

}  // namespace

// The labels are data, not just documentation: renaming one changes the category name that the
// table offers. The spans point into the lists above, which must keep static storage.
constexpr std::array<NamedWords, 8> CATEGORIES = {{
    {"technology", TECHNOLOGY},
    {"science", SCIENCE},
    {"business", BUSINESS},
    {"health", HEALTH},
    {"education", EDUCATION},
    {"finance", FINANCE},
    {"creative", CREATIVE},
    {"legal", LEGAL},
}};

// Each upper bound is the last code point of its range, not one past it: U+309F ends hiragana and
// U+30A0 starts katakana. Both kana rows give "ja", while Chinese characters in a Japanese text
// fall into the "cjk" row with "zh".
constexpr std::array<ScriptRange, 10> SCRIPTS = {{
    {"latin", 0x0041, 0x024F, "en"},
    {"thai", 0x0E00, 0x0E7F, "th"},
    {"cjk", 0x4E00, 0x9FFF, "zh"},
    {"japanese_hiragana", 0x3040, 0x309F, "ja"},
    {"japanese_katakana", 0x30A0, 0x30FF, "ja"},
    {"korean", 0xAC00, 0xD7AF, "ko"},
    {"cyrillic", 0x0400, 0x04FF, "ru"},
    {"arabic", 0x0600, 0x06FF, "ar"},
    {"devanagari", 0x0900, 0x097F, "hi"},
    {"hebrew", 0x0590, 0x05FF, "he"},
}};

constexpr std::array<NamedWords, 6> LATIN_HINTS = {{
    {"en", HINT_EN},
    {"es", HINT_ES},
    {"fr", HINT_FR},
    {"de", HINT_DE},
    {"pt", HINT_PT},
    {"id", HINT_ID},
}};

constexpr std::string_view DETECT_PUNCTUATION = R"(.,!?;:'"()-[]{}/@#$%^&*)";
// Has no hyphen, so stripping the ends of "(well-known)," leaves "well-known".
constexpr std::string_view STATS_STRIP_CHARS = R"(.,!?;:'"()[])";

constexpr std::string_view EMAIL_PATTERN = R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+$)";
constexpr std::string_view URL_PATTERN = R"(^https?://[^\s/$.?#].[^\s]*$)";
// Checks shape only, so "2024-99-99" matches. The time is optional, and so are its seconds. There
// are no anchors, so a plain search also finds a date inside longer text.
constexpr std::string_view DATE_ISO_PATTERN = R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2})?)?)";
constexpr std::string_view HTML_TAG_PATTERN = R"(<[^>]+>)";

constexpr std::string_view LINK_PATTERN = R"(http[s]?://\S+)";
constexpr std::string_view ENTITY_PATTERN = R"((?<!\. )([A-Z][a-z]+(?:\s+[A-Z][a-z]+)*))";
// The lookbehind leaves the mark on its sentence: "One. Two" splits into "One." and "Two".
constexpr std::string_view SUMMARY_SPLIT_PATTERN = R"((?<=[.!?])\s+)";

}  // namespace velk::compute::tables
