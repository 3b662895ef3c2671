/*
 * Holds the fixed data that text tasks match against: phrases, stop words, sentiment and topic
 * words, script ranges and patterns. Word lists that the header does not declare sit in an unnamed
 * namespace and are reached through NamedWords rows, which pair a label with a span over one list.
 * All of it is constexpr, so it is ready before any dynamic initialisation runs and can be read
 * from several threads without locking. The extern declarations in the header must be seen first,
 * because a constexpr variable would otherwise have internal linkage and other source files could
 * not link to it.
 */
#include "velk/compute/tasks_tables.h"

namespace velk::compute::tables {

// The third pattern captures one character and wants at least five repeats of it, so "aaaaaa"
// matches and "aaaaa" does not. The fourth counts white space as well as capitals towards its
// twenty. The last needs five digits in a row somewhere after the contact word, and on the same
// line, since a dot does not match a newline by default.
constexpr std::array<std::string_view, 5> SPAM_PATTERNS = {
    R"((buy|sell|discount|free|click here|win|prize|congratulations))",
    R"((http[s]?://\S+){3,})",
    R"((.)\1{5,})",
    R"([A-Z\s]{20,})",
    R"((telegram|whatsapp|dm me|contact me).*\d{5,})",
};

// Entries such as "everyone knows" span several words, so looking up single words would miss them.
// "never" and "impossible" are also in NEGATIVE_WORDS.
constexpr std::array<std::string_view, 7> BIAS_STRONG = {
    "always", "never", "everyone knows", "obviously", "only an idiot", "clearly wrong", "impossible",
};

constexpr std::array<std::string_view, 6> BIAS_MODERATE = {
    "most people", "usually", "tend to", "arguably", "it seems like", "in my opinion",
};

constexpr std::array<std::string_view, 7> BIAS_BALANCED = {
    "on one hand",      "alternatively", "however", "evidence suggests", "according to",
    "research shows",   "studies indicate",
};

// These 24 words are all in the two longer stop lists too, but the lists are not interchangeable:
// "this" survives here and is dropped by the other two, so merging them would change results.
constexpr std::array<std::string_view, 24> STATS_STOP_WORDS = {
    "a",  "an", "and", "are", "as", "at",   "be",  "but", "by",  "for",  "from", "in",
    "is", "it", "not", "of",  "on", "or",   "that", "the", "to", "was", "were", "with",
};

// The size is repeated in the header and both must change together. Too many words for the size
// fail to compile, but too few compile and leave empty views at the end.
constexpr std::array<std::string_view, 87> KEYWORD_STOP_WORDS = {
    "a",     "about", "after", "all",    "also",  "an",    "and",   "any",   "are",   "as",
    "at",    "be",    "been",  "being",  "both",  "but",   "by",    "can",   "could", "did",
    "do",    "each",  "few",   "for",    "from",  "had",   "has",   "have",  "he",    "here",
    "how",   "if",    "in",    "into",   "is",    "it",    "its",   "just",  "may",   "might",
    "more",  "most",  "my",    "no",     "not",   "of",    "on",    "only",  "or",    "other",
    "our",   "out",   "over",  "own",    "same",  "she",   "should", "so",   "some",  "such",
    "than",  "that",  "the",   "their",  "then",  "there", "these", "they",  "this",  "those",
    "to",    "up",    "very",  "was",    "we",    "were",  "what",  "when",  "where", "which",
    "who",   "will",  "with",  "would",  "yes",   "you",   "your",
};

// Equals STATS_STOP_WORDS plus "they", "this", "we" and "you".
constexpr std::array<std::string_view, 28> SIMILARITY_STOP_WORDS = {
    "a",  "an", "and", "are", "as", "at",   "be",   "but",  "by",  "for", "from", "in",  "is",   "it",
    "not", "of", "on", "or",  "that", "the", "they", "this", "to", "was", "we",   "were", "with", "you",
};

constexpr std::array<std::string_view, 49> POSITIVE_WORDS = {
    "agree",      "amazing",   "appreciate", "awesome",    "beautiful", "best",        "better",
    "brilliant",  "clear",     "correct",    "easy",       "effective", "efficient",   "elegant",
    "enjoy",      "enjoyed",   "excellent",  "fantastic",  "glad",      "good",        "great",
    "happy",      "helpful",   "impressive", "improve",    "improved",  "incredible",  "innovative",
    "love",       "loved",     "nice",       "outstanding", "perfect",  "positive",    "powerful",
    "recommend",  "recommended", "right",    "simple",     "solid",     "strong",      "success",
    "successful", "thank",     "thanks",     "useful",     "well",      "win",         "wonderful",
};

// No word is in both polarity lists, but "disagree" contains "agree" and "incorrect" contains
// "correct", so the two sides stay apart only when whole words are compared.
constexpr std::array<std::string_view, 42> NEGATIVE_WORDS = {
    "annoying",  "awful",         "bad",     "broken",     "bug",          "complicated", "confusing",
    "crash",     "crashes",       "difficult", "disagree", "disappointed", "disappointing", "error",
    "fail",      "failed",        "failure", "frustrating", "hard",        "hate",        "hated",
    "horrible",  "impossible",    "incorrect", "issue",    "lacking",      "missing",     "never",
    "poor",      "problem",       "sad",     "slow",       "stupid",       "terrible",    "ugly",
    "unfortunately", "useless",   "waste",   "weak",       "worse",        "worst",       "wrong",
};

namespace {

// The six emotion lists share no word, so a word points to at most one emotion. Some words carry
// polarity as well: "happy" is also in POSITIVE_WORDS and "hate" in NEGATIVE_WORDS.
constexpr std::array<std::string_view, 10> JOY = {
    "amazing", "celebrate", "delighted", "excited", "glad", "happy", "joy", "love", "thrilled", "wonderful",
};
constexpr std::array<std::string_view, 10> ANGER = {
    "angry", "annoyed", "frustrated", "furious", "hate", "hostile", "irritated", "mad", "outraged", "rage",
};
constexpr std::array<std::string_view, 10> SADNESS = {
    "crying", "depressed", "disappointed", "grief",  "heartbroken",
    "lonely", "miserable", "sad",          "sorrow", "unhappy",
};
constexpr std::array<std::string_view, 10> FEAR = {
    "afraid", "anxious", "dread", "frightened", "horror", "nervous", "panic", "scared", "terrified", "worried",
};
constexpr std::array<std::string_view, 9> SURPRISE = {
    "amazed", "astonished", "incredible", "shocked", "stunning", "surprised", "unbelievable", "unexpected", "wow",
};
constexpr std::array<std::string_view, 9> DISGUST = {
    "disgusting", "gross", "hideous", "horrible", "nasty", "repulsive", "revolting", "sickening", "vile",
};

// "crypto" is listed here and under FINANCE, so one occurrence can support both categories.
constexpr std::array<std::string_view, 24> TECHNOLOGY = {
    "ai",      "algorithm", "api",     "blockchain", "cloud",      "code",        "compute", "crypto",
    "database", "deploy",   "docker",  "hardware",   "javascript", "kubernetes",  "learning", "machine",
    "network", "node",      "programming", "python", "react",      "server",      "software", "web3",
};
constexpr std::array<std::string_view, 18> SCIENCE = {
    "analysis", "biology",  "chemistry", "climate", "data",     "evidence", "evolution", "experiment", "genome",
    "hypothesis", "math",   "molecule",  "particle", "physics", "quantum",  "research",  "study",      "theory",
};
constexpr std::array<std::string_view, 18> BUSINESS = {
    "b2b",    "brand",   "company", "customer", "enterprise", "funding", "growth", "investment", "ipo",
    "market", "product", "profit",  "revenue",  "saas",       "sales",   "startup", "strategy", "valuation",
};
constexpr std::array<std::string_view, 18> HEALTH = {
    "clinical", "diagnosis", "diet",     "disease",        "doctor",  "exercise",  "health",    "hospital", "medical",
    "medicine", "mental",    "patient",  "pharmaceutical", "symptom", "therapy",   "treatment", "vaccine",  "wellness",
};
constexpr std::array<std::string_view, 16> EDUCATION = {
    "academic", "course", "curriculum", "degree", "exam",  "knowledge", "learn",    "lecture",
    "school",   "skill",  "student",    "study",  "teach", "training",  "tutorial", "university",
};
constexpr std::array<std::string_view, 18> FINANCE = {
    "bank",  "bitcoin", "bond",      "crypto",   "currency", "defi",      "dividend", "economy", "exchange",
    "forex", "gdp",     "hedge",     "inflation", "interest", "loan",     "portfolio", "stock",  "trading",
};
constexpr std::array<std::string_view, 16> CREATIVE = {
    "animation",    "art",    "creative", "dance",      "design",    "fashion", "film",    "illustration",
    "music",        "novel",  "painting", "photography", "poetry",   "sculpture", "theater", "writing",
};
constexpr std::array<std::string_view, 16> LEGAL = {
    "arbitration", "attorney",     "compliance", "contract", "copyright",  "court",     "judge",      "jurisdiction",
    "law",         "legal",        "legislation", "liability", "litigation", "patent",  "regulation", "statute",
};

constexpr std::array<std::string_view, 10> HINT_EN = {
    "and", "are", "for", "from", "have", "is", "that", "the", "this", "with",
};
constexpr std::array<std::string_view, 10> HINT_ES = {
    "con", "de", "el", "en", "la", "las", "los", "para", "por", "que",
};
constexpr std::array<std::string_view, 10> HINT_FR = {
    "avec", "dans", "de", "des", "du", "est", "la", "le", "les", "pour",
};
constexpr std::array<std::string_view, 10> HINT_DE = {
    "auf", "das", "der", "die", "ein", "eine", "ist", "mit", "nicht", "und",
};
constexpr std::array<std::string_view, 10> HINT_PT = {
    "com", "da", "das", "em", "o", "os", "para", "por", "que", "uma",
};
constexpr std::array<std::string_view, 9> HINT_ID = {
    "adalah", "dan", "dari", "dengan", "di", "ini", "itu", "untuk", "yang",
};

}  // namespace

// Each row holds a span, not a copy. The lists have static storage, so the spans stay valid for
// the whole run; a row over a temporary list would dangle.
constexpr std::array<NamedWords, 6> EMOTIONS = {{
    {"joy", JOY},
    {"anger", ANGER},
    {"sadness", SADNESS},
    {"fear", FEAR},
    {"surprise", SURPRISE},
    {"disgust", DISGUST},
}};

// The \b marks limit the word patterns to whole words: "die" matches, "diet" and "killed" do not.
// \s* also accepts words run together, as in "getout". Three exclamation marks in a row are enough
// for the fourth pattern.
constexpr std::array<std::string_view, 5> TOXIC_PATTERNS = {
    R"(\b(idiot|stupid|dumb|moron|fool|loser|trash|garbage|suck|sucks)\b)",
    R"(\b(shut\s*up|stfu|gtfo|get\s*out|go\s*away)\b)",
    R"(\b(kill|die|death|threat|destroy|murder)\b)",
    R"([!]{3,})",
    R"(\b(hate|hatred|despise|detest)\b)",
};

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

// The ranges do not overlap, so a code point belongs to one row at most, whatever the lookup
// order. Digits and the space lie below 0x0041 and belong to none.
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

// A plain set of characters, not a pattern, so "-" and "[" stand for themselves. In a raw literal
// a double quote straight after ")" would end the string, so keep those two apart when editing.
constexpr std::string_view DETECT_PUNCTUATION = R"(.,!?;:'"()-[]{}/@#$%^&*)";
constexpr std::string_view STATS_STRIP_CHARS = R"(.,!?;:'"()[])";

constexpr std::string_view EMAIL_PATTERN = R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+$)";
constexpr std::string_view URL_PATTERN = R"(^https?://[^\s/$.?#].[^\s]*$)";
constexpr std::string_view DATE_ISO_PATTERN = R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2})?)?)";
constexpr std::string_view HTML_TAG_PATTERN = R"(<[^>]+>)";

constexpr std::string_view LINK_PATTERN = R"(http[s]?://\S+)";
// The lookbehind rejects a match that starts right after a full stop and one space. In "It rained.
// New York slept", "New" is refused there, and the search goes on to find "York" alone.
constexpr std::string_view ENTITY_PATTERN = R"((?<!\. )([A-Z][a-z]+(?:\s+[A-Z][a-z]+)*))";
constexpr std::string_view SUMMARY_SPLIT_PATTERN = R"((?<=[.!?])\s+)";

}  // namespace velk::compute::tables
