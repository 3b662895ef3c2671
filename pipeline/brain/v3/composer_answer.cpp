// The composer's fallback answer generator, its no-answer reply and its learning from texts.

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v3/composer.h"
#include "pipeline/brain/v3/composer_tables.h"
#include "pipeline/brain/v3/text_generator.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& composer_answer_log() { return common::logger("pipeline.brain.v3.composer"); }

// The search is over bytes and case-sensitive: "Because" at the start of an answer does not count
// as "because". Thai words need no decoding, since a valid UTF-8 word can match only at a
// character boundary.
bool has_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

}  // namespace

// Positions and lengths count code points, so Thai and 。 are never split. A text of at most 200
// without a usable mark comes back whole and unstripped.
std::string first_sentence(std::string_view text) {
    const std::u32string cp = common::to_u32(text);
    const std::size_t end = cp.find_first_of(U".!?。\n");
    // Just the first mark is examined, and it must close a sentence of at least 21 code points. In
    // "Short. And more" the dot ends six, so the search stops there and the whole text is
    // returned.
    if (end != std::u32string::npos && end + 1 > 20)
        return common::strip(common::from_u32(cp.substr(0, end + 1)));
    if (cp.size() > 200) {
        // Looks backwards from position 199 for a blank to avoid cutting inside a word. A blank at
        // 100 or earlier would lose too much text, so the cut then falls hard at 200.
        const std::size_t blank = cp.rfind(U' ', 199);
        const std::size_t cut = (blank != std::u32string::npos && blank > 100) ? blank : 200;
        return common::from_u32(cp.substr(0, cut)) + "...";
    }
    return std::string(text);
}

// The particle is glued on without a blank, as Thai is written. Blank input returns empty rather
// than a lone particle, and a text that already ends politely or with a closing mark gains nothing
// but the trimming.
std::string personality_ending(std::string_view text, const std::string& language) {
    std::string out = common::strip(text);
    if (out.empty()) return out;
    for (const auto& e : tables::POLITE_ENDINGS) {
        if (out.ends_with(e)) return out;
    }
    if (language != "th") return out;
    for (const auto& c : tables::CLOSING_CHARACTERS) {
        if (out.ends_with(c)) return out;
    }
    return out + "ครับ";
}

std::string PLOVEXComposer::generate_answer(const std::string& question, const std::string& intent,
                                            const std::string& topic,
                                            const std::vector<KnowledgeResult>& results,
                                            const std::string& language) {
    // Just the first result is consulted: if its answer is empty, the no-answer reply is given
    // even when later results hold text.
    if (results.empty() || results.front().answer.empty()) return no_answer(question, topic);
    const std::string& a = results.front().answer;
    std::string shaped;
    if (intent == "define") {
        if (has_any(common::cp_prefix(a, 100), {"คือ", "หมายถึง"})) {
            // The prefix is at most 200 code points long, so first_sentence cannot reach its own
            // shortening step here and no "..." is added. The other branch passes the full answer
            // and can get one.
            shaped = first_sentence(common::cp_prefix(a, 200));
        } else {
            shaped = first_sentence(a);
            // Lowercasing both sides keeps a topic that differs just in case from being prefixed a
            // second time.
            if (!topic.empty() && common::lower(shaped).find(common::lower(topic)) == std::string::npos) {
                shaped = topic + " — " + shaped;
            }
        }
    } else if (intent == "explain") {
        // When a cause word appears early, a longer slice is kept, because the first sentence
        // could end before the reason is given.
        shaped = has_any(common::cp_prefix(a, 200), {"เพราะ", "เนื่องจาก", "สาเหตุ", "because"})
                     ? common::cp_prefix(a, 250)
                     : first_sentence(a);
    } else if (intent == "compare" || intent == "howto" || intent == "summarize") {
        shaped = common::cp_prefix(a, 250);
    } else if (intent == "translate") {
        shaped = common::cp_prefix(a, 150);
    } else {
        shaped = first_sentence(common::cp_prefix(a, 200));
    }
    return personality_ending(shaped, language);
}

// With a topic, tries the text generator first and falls back to a fixed reply when it is absent,
// throws or produces too little. Without a topic the generator is not touched.
std::string PLOVEXComposer::no_answer(const std::string& question, const std::string& topic) {
    if (!topic.empty()) {
        if (!generator_tried_) {
            // Set before loading, so a loader that throws or returns null is not run again on
            // later questions; this composer then keeps to the fixed replies.
            generator_tried_ = true;
            try {
                if (loader_) {
                    generator_ = loader_();
                } else {
                    const auto dir = data_dir_.empty() ? common::brain_data_dir() / "roreze3" : data_dir_;
                    generator_ = PLOVEXTextGenerator::load(dir / GEN_MODEL_FILE, dir / GEN_VOCAB_FILE);
                }
                if (generator_) composer_answer_log().info("Generative model loaded for answer enhancement");
            } catch (const std::exception& e) {
                composer_answer_log().warn("Generative model not available: {}", e.what());
                generator_.reset();
            }
        }
        if (generator_) {
            try {
                const std::string seed = common::replace_all(
                    common::replace_all(tables::GENERATOR_SEED, "{question}", question), "{topic}", topic);
                const std::string more = generator_->generate(seed, 200, 0.5, 30, 0.85, U"\n");
                if (common::cp_length(more) > 10) {
                    // Takes what follows the last answer mark, so a prompt repeated in the output
                    // is dropped. Output without the mark is used whole.
                    const auto mark = more.rfind(tables::ANSWER_MARK);
                    const std::string part = common::strip(
                        mark == std::string::npos ? more : more.substr(mark + tables::ANSWER_MARK.size()));
                    // Measured after stripping, and stricter than the check above: a 12-character
                    // output passes the first test but still ends in the fixed reply.
                    if (common::cp_length(part) > 15)
                        return personality_ending(common::cp_prefix(part, 250), "th");
                }
            } catch (const std::exception& e) {
                composer_answer_log().debug("Gen model error: {}", e.what());
            }
        }
        return common::replace_all(tables::NO_ANSWER_WITH_TOPIC, "{topic}", topic);
    }
    return std::string(tables::NO_ANSWER);
}

void PLOVEXComposer::learn_from_reading(const std::string& text) { reader.read(text); }

// Positive feedback counts the answer's connectors just as reading a text does. Negative feedback
// is logged and takes nothing back from the counts; other values have no effect.
void PLOVEXComposer::learn_from_feedback(const std::string& question, const std::string& answer,
                                         const std::string& feedback) {
    (void)question;
    if (feedback == "positive") {
        const std::size_t n = reader.read(answer);
        composer_answer_log().debug("Composer learn: positive, {} relations", n);
    } else if (feedback == "negative") {
        composer_answer_log().debug("Composer learn: negative feedback received");
    }
}

void PLOVEXComposer::initialize_from_kb(const std::vector<std::string>& texts, std::size_t max_entries) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t relations = 0, read = 0;
    for (const auto& t : texts) {
        // The limit counts texts, not relations found, and is tested before reading, so a limit of
        // 0 reads nothing.
        if (read >= max_entries) break;
        relations += reader.read(t);
        ++read;
    }
    composer_answer_log().info("PatternReader: extracted {} relations from {} texts", relations, read);
    composer_answer_log().info(
        "Composer initialized from KB: {:.0f}ms, connectors={}",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        common::dumps(reader.stats(), {.ensure_ascii = false}));
}

}  // namespace pipeline::brain::v3
