// The upper four layers of the probability tensor: state of knowledge, reasoning strategy, emotion and
// overall confidence.

#include <algorithm>
#include <string>

#include "common/text.h"
#include "pipeline/brain/v2/language/probability_tensor_layers.h"
#include "pipeline/brain/v2/language/probability_tensor_tables.h"

namespace pipeline::brain::v2::language::tensor_detail {

namespace tt = tensor_tables;

// Registered topics come first; the common-topic, time and technical rules apply only when none of
// them is found. Needs layers 1 to 3 in the list and a non-null known_topics.
LayerOutput knowledge_layer(const LayerInput& in, const std::vector<LayerOutput>& below) {
    const std::string& t = in.lower;
    const std::string semantic = below[2].top();
    LayerOutput out;
    out.layer_id = 5;
    out.layer_name = std::string(tt::LAYER_NAMES[4]);
    Distribution s = start_at(tt::KNOWLEDGE_CATEGORIES, 0.01);

    bool registered = false;
    for (const auto& [topic, type] : *in.known_topics) {
        // An empty topic would be found in every text, so it is skipped. Matches add up: two
        // registered facts bring known_fact to 0.61.
        if (topic.empty() || !contains(t, common::lower(topic))) continue;
        registered = true;
        out.evidence.push_back("known:" + topic);
        switch (type) {
            case DataType::FACT:
                add(s, "known_fact", 0.3);
                break;
            case DataType::OPINION:
                add(s, "partial_knowledge", 0.3);
                break;
            case DataType::GUESS:
                add(s, "inferred", 0.2);
                break;
        }
    }
    if (!registered) {
        for (auto w : tt::COMMON_TOPICS) {
            if (contains(t, w)) {
                add(s, "known_fact", 0.2);
                out.evidence.push_back("common:" + std::string(w));
            }
        }
        if (any_in(t, tt::TIME_SENSITIVE_WORDS)) {
            add(s, "outdated", 0.3);
            add(s, "unknown", 0.2);
            out.evidence.emplace_back("time_sensitive");
        }
        // Reads the probability left after conditioning and inhibition in layer 3, not the raw
        // keyword score.
        if (below[2].prob("technical") > 0.3) {
            add(s, "partial_knowledge", 0.25);
            out.evidence.emplace_back("technical");
        }
    }

    Factors f;
    for (const auto& r : tt::KNOWLEDGE_FACTORS) {
        if (r.key == semantic) set_factor(f, r.category, r.factor);
    }
    if (semantic == "calculation") out.evidence.emplace_back("calculation");
    // The evidence list doubles as the sign that nothing matched, so the calculation note has to
    // be written before this test. Any further evidence added above would switch off the unknown
    // and inferred scores.
    if (out.evidence.empty()) {
        add(s, "unknown", 0.3);
        add(s, "inferred", 0.2);
    }
    finish(out, s, f);
    const std::string top = out.top();
    // The data type follows the winning category, so it can only be chosen after finish. Unknown
    // and outdated both end as GUESS.
    if (top == "known_fact")
        out.data_type = DataType::FACT;
    else if (top == "partial_knowledge" || top == "inferred")
        out.data_type = DataType::OPINION;
    else
        out.data_type = DataType::GUESS;
    out.confidence = std::min(prob_of(out.probabilities, top), 0.95);
    out.prediction_error = 0.2;
    return out;
}

LayerOutput reasoning_layer(const LayerInput&, const std::vector<LayerOutput>& below) {
    const std::string pattern = below[1].top();
    const std::string semantic = below[2].top();
    const std::string context = below[3].top();
    const std::string knowledge = below[4].top();
    LayerOutput out;
    out.layer_id = 6;
    out.layer_name = std::string(tt::LAYER_NAMES[5]);
    Distribution s = start_at(tt::REASONING_CATEGORIES, 0.01);

    if (pattern == "greeting" || pattern == "farewell") add(s, "direct_answer", 0.7);
    if (semantic == "calculation") add(s, "direct_answer", 0.6);
    if (semantic == "seeking_info") {
        if (knowledge == "known_fact") {
            add(s, "direct_answer", 0.3);
            add(s, "explain_step", 0.3);
        } else if (knowledge == "partial_knowledge") {
            add(s, "explain_step", 0.3);
            add(s, "provide_example", 0.2);
        } else {
            add(s, "ask_clarify", 0.2);
            add(s, "deep_research", 0.3);
        }
    }
    if (semantic == "problem_report" || semantic == "debugging") add(s, "analyze_first", 0.5);
    if (pattern == "comparison") {
        add(s, "compare_options", 0.6);
    } else if (pattern == "howto") {
        add(s, "explain_step", 0.5);
        add(s, "provide_example", 0.2);
    } else if (pattern == "definition") {
        add(s, "direct_answer", 0.3);
        add(s, "explain_step", 0.3);
    }
    if (context == "clarification") {
        add(s, "provide_example", 0.3);
        add(s, "explain_step", 0.2);
    }
    // Adds to the seeking_info case above: for an unknown subject ask_clarify and deep_research
    // both reach 0.51, and the factors or the category order then settle it.
    if (knowledge == "unknown" || knowledge == "outdated") {
        add(s, "ask_clarify", 0.3);
        add(s, "deep_research", 0.2);
    }

    // Layer 1 reports 0, layer 4 0.3 or 0.1, and layer 5 0.2, so layers 2 and 3 cause most of the
    // variation. With context and errors of 0.4 and 0.3 the mean is 1.2 / 5 = 0.24, and no factor
    // applies. Without context and with 0.2 and 0.2 it is 0.14, which favours a direct answer.
    double e = 0.0;
    for (int i = 0; i < 5; ++i) e += below[i].prediction_error;
    e /= 5.0;
    Factors f;
    if (e > 0.5) {
        f = {{"analyze_first", 1.5}, {"deep_research", 1.3}, {"direct_answer", 0.7}};
    } else if (e < 0.2) {
        f = {{"direct_answer", 1.3}, {"analyze_first", 0.8}};
    }
    out.evidence.push_back("avg_error=" + std::to_string(e).substr(0, 5));
    finish(out, s, f);
    out.confidence = std::min(1.1 * prob_of(out.probabilities, out.top()), 0.9);
    out.data_type = DataType::OPINION;
    // Passes on a reduced share of the lower layers' error: a mean of 0.24 becomes 0.192.
    out.prediction_error = 0.8 * e;
    return out;
}

// Scores come from emotion words first, then from the winning pattern and purpose. Factors are
// built in a fixed order, because some steps replace earlier values and the last one multiplies
// them. Needs layers 1 to 3 in the list.
LayerOutput emotional_layer(const LayerInput& in, const std::vector<LayerOutput>& below) {
    const std::string& t = in.lower;
    const std::string pattern = below[1].top();
    const std::string semantic = below[2].top();
    LayerOutput out;
    out.layer_id = 7;
    out.layer_name = std::string(tt::LAYER_NAMES[6]);
    Distribution s = start_at(tt::EMOTION_CATEGORIES, 0.01);
    set(s, "neutral", 0.15);

    // Each word found adds its own share, and any valence other than positive or negative counts
    // as confused.
    for (const auto& w : tt::THAI_EMOTION_WORDS) {
        if (!contains(t, w.word)) continue;
        if (w.valence == "positive")
            add(s, "positive", 0.3);
        else if (w.valence == "negative")
            add(s, "negative", 0.3);
        else
            add(s, "confused", 0.2);
    }
    if (any_in(t, tt::URGENT_WORDS)) add(s, "urgent", 0.5);
    if (any_in(t, tt::CONFUSED_WORDS)) add(s, "confused", 0.4);
    if (any_in(t, tt::POSITIVE_WORDS_EN)) add(s, "positive", 0.25);
    if (any_in(t, tt::NEGATIVE_WORDS_EN)) add(s, "negative", 0.25);

    Factors f;
    if (pattern == "complaint") {
        add(s, "frustrated", 0.5);
        add(s, "negative", 0.3);
        set(s, "neutral", std::max(0.3 * prob_of(s, "neutral"), 0.001));
        // Replaces the whole factor list, so it must stay ahead of the set_factor calls below.
        // Neutral is lowered twice for a complaint: its score drops from 0.15 to 0.045, and then
        // this factor of 0.3 applies.
        f = {{"frustrated", 3.0}, {"negative", 2.0}, {"neutral", 0.3}};
    } else if (pattern == "question") {
        add(s, "curious", 0.3);
        set_factor(f, "curious", 2.0);
    } else if (pattern == "greeting") {
        add(s, "positive", 0.2);
        set_factor(f, "positive", 2.0);
        set_factor(f, "neutral", 1.3);
    }
    if (semantic == "problem_report" || semantic == "debugging") {
        add(s, "frustrated", 0.2);
        // Overwrites the complaint factors: for a complaint that is also a problem report,
        // frustrated goes from 3.0 to 1.5 while its score rises to 0.71.
        set_factor(f, "frustrated", 1.5);
        set_factor(f, "negative", 1.2);
    }
    // Has to come last, since it multiplies whatever factors are already set. For a greeting,
    // positive goes from 2.0 to 2.4 and neutral from 1.3 to 0.65.
    if (below[0].prob("has_exclamation") > 0.5) {
        set_factor(f, "positive", factor_of(f, "positive") * 1.2);
        set_factor(f, "negative", factor_of(f, "negative") * 1.2);
        set_factor(f, "neutral", factor_of(f, "neutral") * 0.5);
        out.evidence.emplace_back("exclamation");
    }
    finish(out, s, f);
    out.confidence = std::min(0.9 * prob_of(out.probabilities, out.top()), 0.85);
    out.data_type = DataType::OPINION;
    const double pos = out.prob("positive");
    const double neg = out.prob("negative") + out.prob("frustrated");
    // Measures mixed feelings and not a missed prediction: the error is high only when both sides
    // are strong. Positive 0.4 against negative 0.1 plus frustrated 0.1 gives 0.4; with one side
    // at zero it is 0.
    out.prediction_error = std::min(2.0 * std::min(pos, neg), 1.0);
    return out;
}

// Summarises the layers below by their mean, spread and errors, picks a confidence category and
// turns it into one number. It also accepts a list with fewer than seven layers, even an empty
// one.
LayerOutput confidence_layer(const LayerInput&, const std::vector<LayerOutput>& below) {
    LayerOutput out;
    out.layer_id = 8;
    out.layer_name = std::string(tt::LAYER_NAMES[7]);
    Distribution s = start_at(tt::CONFIDENCE_CATEGORIES, 0.01);

    double sum_conf = 0.0, max_conf = 0.0, min_conf = 1e9, sum_err = 0.0, max_err = 0.0;
    int facts = 0, guesses = 0;
    // Limits the statistics to the first seven layers, so a longer list cannot mix a layer 8
    // result into its own input.
    const std::size_t n = std::min<std::size_t>(below.size(), 7);
    for (std::size_t i = 0; i < n; ++i) {
        const LayerOutput& l = below[i];
        sum_conf += l.confidence;
        max_conf = std::max(max_conf, l.confidence);
        min_conf = std::min(min_conf, l.confidence);
        sum_err += l.prediction_error;
        max_err = std::max(max_err, l.prediction_error);
        if (l.data_type == DataType::FACT) ++facts;
        if (l.data_type == DataType::GUESS) ++guesses;
    }
    const double avg = n ? sum_conf / static_cast<double>(n) : 0.0;
    const double avg_err = n ? sum_err / static_cast<double>(n) : 0.0;
    // The check on n also keeps the 1e9 start value of min_conf out of the result.
    const double spread = n ? max_conf - min_conf : 0.0;

    // Exactly one of these four branches runs, and the rules after it add on top. A mean of 0.62
    // with spread 0.6 and mean error 0.2 gives moderate 0.51; the spread rule then adds low 0.21
    // and uncertain_but_actionable 0.16.
    if (avg > 0.7 && spread < 0.3 && avg_err < 0.3) {
        add(s, "high_confidence", 0.6);
    } else if (avg > 0.5 && avg_err < 0.5) {
        add(s, "moderate_confidence", 0.5);
    } else if (avg > 0.3) {
        add(s, "low_confidence", 0.4);
        add(s, "uncertain_but_actionable", 0.2);
    } else {
        add(s, "very_low_confidence", 0.5);
    }
    // Catches a single layer that is far off, which the mean hides: one error of 0.8 among seven
    // layers raises avg_err by only about 0.11.
    if (max_err > 0.7) add(s, "low_confidence", 0.2), add(s, "very_low_confidence", 0.15);
    // Layer 1 always reports FACT, so two more are needed, and these can come only from layers 2,
    // 4 and 5.
    if (facts >= 3) add(s, "high_confidence", 0.15);
    if (guesses >= 3) add(s, "low_confidence", 0.15), add(s, "very_low_confidence", 0.1);
    if (spread > 0.5) add(s, "low_confidence", 0.2), add(s, "uncertain_but_actionable", 0.15);
    // With fewer than five layers the name stays empty and neither rule below applies.
    const std::string knowledge = below.size() > 4 ? below[4].top() : "";
    if (knowledge == "known_fact") add(s, "high_confidence", 0.2);
    if (knowledge == "unknown") add(s, "low_confidence", 0.2), add(s, "very_low_confidence", 0.1);

    // This layer has no factors, so it normalises and inhibits directly instead of calling finish.
    out.probabilities = inhibit(normalise(s), out.inhibited);
    // The category scales and caps the mean. For a mean of 0.8, high gives 0.88, moderate 0.75,
    // uncertain_but_actionable 0.55, low 0.45 and very low 0.25.
    const std::string top = out.top();
    if (top == "high_confidence")
        out.confidence = std::min(1.1 * avg, 0.98);
    else if (top == "moderate_confidence")
        out.confidence = std::min(avg, 0.75);
    else if (top == "low_confidence")
        out.confidence = std::min(0.7 * avg, 0.45);
    else if (top == "very_low_confidence")
        out.confidence = std::min(0.5 * avg, 0.25);
    else
        out.confidence = std::min(0.8 * avg, 0.55);
    // Because of the caps above, only high and moderate can reach FACT, and very low always ends
    // as GUESS.
    out.data_type = out.confidence > 0.7   ? DataType::FACT
                    : out.confidence > 0.4 ? DataType::OPINION
                                           : DataType::GUESS;
    out.prediction_error = 0.0;
    out.evidence.push_back("avg_conf=" + std::to_string(avg).substr(0, 5));
    return out;
}

}  // namespace pipeline::brain::v2::language::tensor_detail
