#pragma once
// The brain engine's rule-based intent recogniser and reply-template filler for Thai, English, Japanese and
// Chinese, and the intent vocabulary every other brain module speaks (IntentType, Intent).
//
// One LanguageEngine serves every conversation of the hub. All member functions may be called from any
// thread: reads (understand, generate, stats, save) share a lock, the learn operations and load take it
// alone, so a chat never sees a half-changed table.

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::language {

// Members compare equal to their numbers, which stored files and transition counts use.
enum class IntentType : int {
    GREETING = 1,
    FAREWELL = 2,
    THANKS = 3,
    MATH = 10,
    CODE = 11,
    EXPLAIN = 12,
    DEFINE = 13,
    LIST = 14,
    COMPARE = 15,
    HOW_TO = 16,
    YES_NO = 17,
    SEARCH = 18,
    COMMAND = 20,
    ADVICE = 21,
    UNKNOWN = 99,
};

// The member name in lower case ("how_to"): the intent string of records, counts and contexts.
std::string intent_name(IntentType type);
// The member with that number, or nullopt.
std::optional<IntentType> intent_from_number(int number);
// The member with that lower-case (or upper-case) name, or nullopt.
std::optional<IntentType> intent_from_name(std::string_view name);
// Every member in numeric order.
const std::vector<IntentType>& all_intents();

// One understood message.
struct Intent {
    IntentType type = IntentType::UNKNOWN;
    std::string text;
    std::vector<std::string> keywords;
    common::Json entities = common::Json::object();
    double confidence = 0.0;
    std::string language = "th";
    std::string topic;

    std::string type_name() const { return intent_name(type); }
    common::Json to_dict() const;
};

struct PatternGroup {
    std::vector<std::string> patterns;
    double weight = 1.0;
};

// Python's str() of a value: texts as they are, numbers in their shortest form, containers in literal
// notation. Replies and variables show entity values this way.
std::string value_text(const common::Json& value);

class LanguageEngine {
  public:
    LanguageEngine();

    // Never throws on any text; an empty or blank message is UNKNOWN with confidence 0.
    Intent understand(std::string_view text) const;

    // Phrases a reply for `intent`. `result` is a map (its entries become variables), a single value (it
    // becomes "answer" and "response") or absent; `context` fills variables not set otherwise.
    std::string generate(const Intent& intent, const std::optional<common::Json>& result = std::nullopt,
                         const std::optional<common::Json>& context = std::nullopt) const;

    void learn_pattern(IntentType intent_type, std::vector<std::string> patterns, double weight = 1.0);
    void learn_template(IntentType intent_type, const std::string& template_text);

    // {"intent_types", "total_patterns", "total_templates", "patterns_learned", "templates_learned"}
    common::Json stats() const;

    // Writes {"patterns": {...}, "templates": {...}} atomically (a crash leaves the old file whole).
    void save(const std::filesystem::path& path) const;
    // Replaces both tables with the file's, only once the whole file has been read and checked; a missing,
    // damaged or malformed file throws and changes nothing.
    void load(const std::filesystem::path& path);

    // The math operands of a message, {} when no form matches (exposed for the probability matrix).
    static common::Json extract_math(std::string_view text);
    static std::string detect_language(std::string_view text);
    static std::vector<std::string> tokenize(std::string_view text);

  private:
    using PatternTable = std::vector<std::pair<IntentType, std::vector<PatternGroup>>>;
    using TemplateTable = std::vector<std::pair<IntentType, std::vector<std::string>>>;

    std::pair<IntentType, double> classify(const std::string& lowered,
                                           const std::vector<std::string>& tokens) const;

    mutable std::shared_mutex mu_;  // guards patterns_, templates_ and the two counters
    PatternTable patterns_;
    TemplateTable templates_;
    int patterns_learned_ = 0;
    int templates_learned_ = 0;
};

}  // namespace pipeline::brain::v2::language
