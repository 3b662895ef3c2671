// The lower four layers of the probability tensor: sensory features, message pattern, semantic purpose
// and conversational context.

#include "pipeline/brain/v2/language/probability_tensor_layers.h"

#include <string>

#include "common/text.h"
#include "pipeline/brain/v2/language/probability_tensor_tables.h"

namespace pipeline::brain::v2::language::tensor_detail {

namespace tt = tensor_tables;

// Only the first entry with this name changes. A name that is not in the distribution is ignored
// without a trace, so a score for a category missing from the layer's start table is lost. Entries
// are never added or moved, which keeps the category order that settles ties.
void add(Distribution& d, std::string_view category, double amount) {
    for (auto& [name, v] : d) {
        if (name == category) {
            v += amount;
            return;
        }
    }
}

void set(Distribution& d, std::string_view category, double value) {
    for (auto& [name, v] : d) {
        if (name == category) {
            v = value;
            return;
        }
    }
}

// A second call for the same category replaces the first factor and does not multiply it. A caller
// that wants factors to build up must read the old one with factor_of and pass the product.
void set_factor(Factors& f, std::string_view category, double factor) {
    for (auto& [name, v] : f) {
        if (name == category) {
            v = factor;
            return;
        }
    }
    f.emplace_back(std::string(category), factor);
}

// Callers multiply the result, so the default fallback of 1.0 makes a category without a factor
// behave as unchanged.
double factor_of(const Factors& f, std::string_view category, double fallback) {
    for (const auto& [name, v] : f) {
        if (name == category) return v;
    }
    return fallback;
}

// Plain substring search with no word boundaries: a short word is also found inside a longer one.
// An empty needle is found in every text.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Factors are applied before inhibition, so categories compete on their conditioned scores.
// Confidence, data type and usually the prediction error are left to the caller, which has to set
// them afterwards because they are read from the final probabilities.
void finish(LayerOutput& out, const Distribution& scores, const Factors& factors) {
    out.probabilities = inhibit(condition(scores, factors), out.inhibited);
}

namespace {

// Collects the cells of one row in table order. A row name that the table lacks gives an empty
// distribution.
template <std::size_t N>
Distribution prediction_row(const std::array<tt::Prediction, N>& table, std::string_view row) {
    Distribution d;
    for (const auto& cell : table) {
        if (cell.row == row) d.emplace_back(std::string(cell.category), cell.p);
    }
    return d;
}

// Goes through set_factor, so if two matching rows, or two successive calls, name the same
// category, the last one decides.
template <std::size_t N>
void apply_factor_rows(Factors& f, const std::array<tt::Factor, N>& rows, std::string_view key) {
    for (const auto& r : rows) {
        if (r.key == key) set_factor(f, r.category, r.factor);
    }
}

void feature_pair(Distribution& d, std::string_view a, double pa, std::string_view b, double pb) {
    d.emplace_back(std::string(a), pa);
    d.emplace_back(std::string(b), pb);
}

}  // namespace

// The probabilities are six independent groups (length, script, question, exclamation, numbers,
// code), each summing to 1 by itself. They therefore skip finish, and upper layers query single
// features by name.
LayerOutput sensory_layer(const LayerInput& in) {
    LayerOutput out;
    out.layer_id = 1;
    out.layer_name = std::string(tt::LAYER_NAMES[0]);
    Distribution& d = out.probabilities;

    // Surrounding blanks do not count towards the length. A Thai character takes three bytes in
    // UTF-8, so a byte count would push short Thai messages past the limit of 20.
    const std::size_t length = common::cp_length(common::strip(in.text));
    if (length <= 20) {
        d = {{"short", 0.7}, {"medium", 0.2}, {"long", 0.1}};
    } else if (length <= 100) {
        d = {{"short", 0.1}, {"medium", 0.7}, {"long", 0.2}};
    } else {
        d = {{"short", 0.05}, {"medium", 0.25}, {"long", 0.7}};
    }

    // Thai vowel and tone marks are not Unicode letters, but they are part of Thai writing: every
    // Thai-block character counts towards both the Thai count and the letters.
    std::size_t thai = 0;
    // Counts Thai characters as well as other letters, so thai can never exceed it and the share
    // stays between 0 and 1.
    std::size_t letters = 0;
    bool digit = false;
    for (char32_t c : common::to_u32(in.text)) {
        const bool is_thai = common::is_thai_char(c);
        if (is_thai) ++thai;
        if (is_thai || common::is_alpha(c)) ++letters;
        if (common::is_digit(c)) digit = true;
    }
    // Without letters the share is 0.0, which avoids a division by zero and puts a text such as
    // "123" in the english_heavy case. Six Thai characters among ten letters give 0.6, which is
    // mixed; the limits 0.3 and 0.7 themselves also count as mixed.
    const double share = letters == 0 ? 0.0 : static_cast<double>(thai) / static_cast<double>(letters);
    if (share > 0.7) {
        d.insert(d.end(), {{"thai_heavy", 0.8}, {"english_heavy", 0.05}, {"mixed", 0.15}});
    } else if (share < 0.3) {
        d.insert(d.end(), {{"thai_heavy", 0.05}, {"english_heavy", 0.8}, {"mixed", 0.15}});
    } else {
        d.insert(d.end(), {{"thai_heavy", 0.2}, {"english_heavy", 0.2}, {"mixed", 0.6}});
    }

    const bool question = contains(in.text, "?") || any_in(in.text, tt::THAI_QUESTION_PARTICLES);
    if (question)
        feature_pair(d, "has_question", 0.9, "no_question", 0.1);
    else
        feature_pair(d, "has_question", 0.15, "no_question", 0.85);

    if (contains(in.text, "!"))
        feature_pair(d, "has_exclamation", 0.85, "no_exclamation", 0.15);
    else
        feature_pair(d, "has_exclamation", 0.1, "no_exclamation", 0.9);

    if (digit)
        feature_pair(d, "has_numbers", 0.85, "no_numbers", 0.15);
    else
        feature_pair(d, "has_numbers", 0.1, "no_numbers", 0.9);

    if (any_in(in.text, tt::CODE_MARKERS))
        feature_pair(d, "has_code", 0.85, "no_code", 0.15);
    else
        feature_pair(d, "has_code", 0.05, "no_code", 0.95);

    out.confidence = 0.9;
    out.data_type = DataType::FACT;
    out.prediction_error = 0.0;
    out.evidence.push_back("length=" + std::to_string(length));
    // to_string writes six decimals and the cut keeps four characters, so 0.666667 is recorded as
    // 0.66, truncated and not rounded.
    out.evidence.push_back("thai_ratio=" + std::to_string(share).substr(0, 4));
    return out;
}

// Scores each pattern from word matches, then conditions the scores on the sensory features. It
// reads below[0] without a check, so layer 1 must already be in the list.
LayerOutput pattern_layer(const LayerInput& in, const std::vector<LayerOutput>& below) {
    const LayerOutput& l1 = below[0];
    const std::string& t = in.lower;
    LayerOutput out;
    out.layer_id = 2;
    out.layer_name = std::string(tt::LAYER_NAMES[1]);
    Distribution s = start_at(tt::PATTERN_TYPES, 0.01);
    auto note = [&](std::string_view what) { out.evidence.emplace_back(what); };

    // The comma joins both calls into one statement under the if. With a semicolon instead, note
    // would run for every message.
    if (any_in(t, tt::THAI_GREETINGS) || any_in(t, tt::GREETING_WORDS_EN))
        add(s, "greeting", 0.7), note("greeting");
    if (any_in(t, tt::FAREWELL_WORDS)) add(s, "farewell", 0.7), note("farewell");
    if (contains(t, "?") || any_in(t, tt::THAI_QUESTION_PARTICLES))
        add(s, "question", 0.5), note("question_mark");
    if (any_in(t, tt::QUESTION_WORDS)) add(s, "question", 0.3), note("question_word");
    if (any_in(t, tt::THAI_COMMAND_WORDS)) add(s, "command", 0.4), note("command_word");
    if (any_in(t, tt::COMPLAINT_WORDS)) add(s, "complaint", 0.5), note("complaint_word");
    // The whole word list folds into one flag, so several emotion words still add 0.4 just once.
    // The emotional layer, by contrast, scores each word.
    bool emotion = false;
    for (const auto& w : tt::THAI_EMOTION_WORDS) emotion = emotion || contains(t, w.word);
    if (emotion) add(s, "emotion", 0.4), note("emotion_word");
    // Layer 1 stores 0.85 or 0.05 for this feature, so comparing with 0.5 recovers its yes or no.
    if (l1.prob("has_code") > 0.5) add(s, "code", 0.6), note("code");
    if (l1.prob("has_numbers") > 0.5) {
        // Digits alone are weak evidence: math ends at 0.16 without an operator and at 0.71 with
        // one.
        add(s, "math", any_in(t, tt::MATH_OPERATORS) ? 0.7 : 0.15);
        note("numbers");
    }
    if (any_in(t, tt::COMPARISON_WORDS)) add(s, "comparison", 0.5), note("comparison");
    if (any_in(t, tt::DEFINITION_WORDS)) add(s, "definition", 0.6), note("definition");
    if (any_in(t, tt::HOWTO_WORDS)) add(s, "howto", 0.5), note("howto");
    // Statement is the fallback for a message that matched nothing. The weakest rule above lifts a
    // category from 0.01 to 0.16, just over the 0.15 limit, so a single match is enough to keep
    // the fallback away.
    double best = 0.0;
    for (const auto& [name, v] : s) best = std::max(best, v);
    if (best < 0.15) add(s, "statement", 0.4), note("default_statement");

    Factors f;
    // The order matters: where two active features have a factor for the same category, the later
    // one in this list replaces the earlier one.
    for (std::string_view feature : {"short", "long", "has_question", "has_exclamation"}) {
        if (l1.prob(feature) > 0.5) apply_factor_rows(f, tt::PATTERN_FACTORS, feature);
    }
    finish(out, s, f);
    out.prediction_error =
        prediction_error(out.probabilities, prediction_row(tt::SENSORY_TO_PATTERN, l1.top()));
    const double top = prob_of(out.probabilities, out.top());
    // A top probability of 0.45 gives 0.54 and the type OPINION, while 0.6 gives 0.72 and FACT.
    // The cap keeps the confidence at 1 or less.
    out.confidence = std::min(1.2 * top, 1.0);
    out.data_type = out.confidence < 0.6 ? DataType::OPINION : DataType::FACT;
    return out;
}

// Needs layers 1 and 2 in the list, and uses only the winning pattern of layer 2, for both the
// factors and the expected distribution.
LayerOutput semantic_layer(const LayerInput& in, const std::vector<LayerOutput>& below) {
    const std::string& t = in.lower;
    const std::string pattern = below[1].top();
    LayerOutput out;
    out.layer_id = 3;
    out.layer_name = std::string(tt::LAYER_NAMES[2]);
    Distribution s = start_at(tt::SEMANTIC_CATEGORIES, 0.01);

    // Seeking, action and problem words add up per distinct word found: two problem words bring
    // problem_report to 0.41 and debugging to 0.21. The modify and calculate lists below count
    // once however many words match.
    for (auto w : tt::SEEKING_WORDS) {
        if (contains(t, w)) add(s, "seeking_info", 0.15);
    }
    for (auto w : tt::ACTION_WORDS) {
        if (contains(t, w)) add(s, "action_request", 0.15), add(s, "creation", 0.1);
    }
    for (auto w : tt::PROBLEM_WORDS) {
        if (contains(t, w)) add(s, "problem_report", 0.2), add(s, "debugging", 0.1);
    }
    if (any_in(t, tt::MODIFY_WORDS)) add(s, "modification", 0.35);
    if (any_in(t, tt::CALCULATE_WORDS)) add(s, "calculation", 0.5);
    // Topic keywords are matched lower-cased like the text, so "AI" and "DNA" can match at all.
    for (const auto& kw : tt::TOPIC_KEYWORDS) {
        // Each matching keyword adds to the score and writes its own evidence entry, so the same
        // topic can be listed several times.
        if ((kw.topic == "technology" || kw.topic == "science") && contains(t, common::lower(kw.word))) {
            add(s, "technical", 0.1);
            out.evidence.push_back("topic:" + std::string(kw.topic));
        }
    }

    Factors f;
    apply_factor_rows(f, tt::SEMANTIC_FACTORS, pattern);
    finish(out, s, f);
    out.prediction_error =
        prediction_error(out.probabilities, prediction_row(tt::PATTERN_TO_SEMANTIC, pattern));
    out.confidence = std::min(1.1 * prob_of(out.probabilities, out.top()), 0.95);
    out.data_type = DataType::OPINION;
    return out;
}

// Needs layers 1 to 3 in the list. Earlier messages decide between a fixed new-topic score and
// scoring by the words of the message.
LayerOutput contextual_layer(const LayerInput& in, const std::vector<LayerOutput>& below) {
    const std::string& t = in.lower;
    LayerOutput out;
    out.layer_id = 4;
    out.layer_name = std::string(tt::LAYER_NAMES[3]);
    Distribution s = start_at(tt::CONTEXT_CATEGORIES, 0.01);

    const common::Json* prev = nullptr;
    if (in.has_context && in.context->contains("prev_messages")) prev = &(*in.context)["prev_messages"];
    // An empty array or a null counts as no earlier messages; a non-null value of another type
    // counts as having some.
    const bool has_prev = prev != nullptr && (prev->is_array() ? !prev->empty() : !prev->is_null());
    if (!in.has_context || !has_prev) {
        set(s, "new_topic", 0.8);
        set(s, "continuation", 0.1);
        set(s, "follow_up", 0.1);
    } else {
        if (any_in(t, tt::REFERENCE_WORDS)) add(s, "reference_back", 0.5);
        if (any_in(t, tt::FOLLOW_UP_WORDS)) add(s, "follow_up", 0.4);
        if (any_in(t, tt::CLARIFY_WORDS)) add(s, "clarification", 0.5);
        const common::Json& ctx = *in.context;
        if (ctx.contains("session_topics") && ctx["session_topics"].is_array() &&
            !ctx["session_topics"].empty()) {
            int found = 0;
            // Counts list entries and not occurrences: two topics found in the text add 0.6 to
            // continuation, and none adds 0.4 to topic_switch. Entries that are not strings are
            // skipped, since get<std::string> would throw on them.
            for (const auto& topic : ctx["session_topics"]) {
                if (topic.is_string() && contains(t, common::lower(topic.get<std::string>()))) ++found;
            }
            if (found > 0)
                add(s, "continuation", 0.3 * found);
            else
                add(s, "topic_switch", 0.4);
        }
        if (common::cp_length(in.text) < 30) {
            add(s, "follow_up", 0.2);
            add(s, "continuation", 0.15);
        }
    }

    Factors f;
    apply_factor_rows(f, tt::CONTEXT_FACTORS, below[2].top());
    // Runs after the table rows so that it scales their factor; set the other way round, a row
    // would overwrite it. Without a row the factor becomes 1.3.
    if (in.reanalysis) set_factor(f, "clarification", factor_of(f, "clarification") * 1.3);
    finish(out, s, f);
    // A fixed value, not a comparison with layer 3. It depends on whether a context map was given,
    // even one without earlier messages, and enters the average error of the reasoning layer.
    out.prediction_error = in.has_context ? 0.3 : 0.1;
    out.confidence = std::min(prob_of(out.probabilities, out.top()), 0.9);
    out.data_type = in.has_context ? DataType::OPINION : DataType::FACT;
    return out;
}

}  // namespace pipeline::brain::v2::language::tensor_detail
