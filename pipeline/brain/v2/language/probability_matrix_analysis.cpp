/*
 * Cuts a message into words and derives from them what scoring needs. There are two separate
 * paths. tokenize yields plain words without stop words, the shape that expand_with_synonyms and
 * recognize_entities take. tokenize_with_pos yields tagged words with stop words kept, which
 * parse_svo turns into a frame; tags, frame and lowercased text then meet in
 * classify_question_type. Both paths split long words through decompose_compound, which asks the
 * cutter's dictionary on each call, while synonyms and entities are read from maps filled once in
 * the constructor.
 */
#include "pipeline/brain/v2/language/probability_matrix_analysis.h"

#include <algorithm>
#include <stdexcept>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/probability_matrix_analysis_tables.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

constexpr const char* MATRIX_ANALYSIS_LOGGER = "cognara.v2.probability_matrix";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view w) {
    // Compares whole words byte for byte, so Latin words must be lowercased before they get here.
    return std::find(words.begin(), words.end(), w) != words.end();
}

template <std::size_t N>
bool text_has_any(std::string_view text, const std::array<std::string_view, N>& words) {
    // Looks for substrings, because Thai is written without spaces and a phrase can sit anywhere
    // inside a run of text.
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

template <std::size_t N>
bool tagged_has_any(const std::vector<TaggedToken>& tagged, const std::array<std::string_view, N>& words) {
    return std::any_of(tagged.begin(), tagged.end(), [&](const TaggedToken& t) { return listed(words, t.first); });
}

bool is_stop(std::string_view w) { return listed(tb::STOP_TH, w) || listed(tb::STOP_EN, w); }

bool one_of(std::string_view tag, std::initializer_list<std::string_view> tags) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

}  // namespace

ProbabilityMatrixAnalysis::ProbabilityMatrixAnalysis(store::ThaiWordCutter* cutter) : cutter_(cutter) {
    if (!cutter_) return;
    try {
        // The order matters on failure: if the synonyms throw, the entities are not tried and both
        // maps stay empty; if the entities throw, the synonyms already loaded are kept.
        synonyms_ = cutter_->load_synonyms();
        entities_ = cutter_->load_entities();
    } catch (const std::exception& e) {
        // The maps only widen matching; the matrix works without them.
        common::logger(MATRIX_ANALYSIS_LOGGER).warn("synonym or entity map not loaded: {}", e.what());
    }
}

// Walks the word from the left, takes the longest dictionary piece of 2 to 6 characters at each
// position, and never goes back on a choice. With "abcd" and "efg" known, "abcdefghxy" gives those
// two and skips h, x and y: 7 of 10 characters, and 70 >= 70 passes. One more trailing letter
// makes it 70 < 77 and the result is empty.
std::vector<std::string> ProbabilityMatrixAnalysis::decompose_compound(std::string_view compound) const {
    if (!cutter_) return {};
    // Positions count code points, since a Thai letter takes three bytes in UTF-8 and a byte cut
    // could fall inside it.
    const std::u32string c = common::to_u32(compound);
    std::vector<std::string> parts;
    std::size_t covered = 0, i = 0;
    while (i < c.size()) {
        bool hit = false;
        // With one character left, len starts at 1 and the loop body is not entered; stopping at 2
        // also keeps the unsigned counter from wrapping.
        for (std::size_t len = std::min<std::size_t>(6, c.size() - i); len >= 2; --len) {
            if (i == 0 && len == c.size()) continue;  // the compound itself is no split
            const std::string piece = common::from_u32(c.substr(i, len));
            if (cutter_->contains(piece)) {
                parts.push_back(piece);
                covered += len;
                i += len;
                hit = true;
                break;
            }
        }
        // A skipped character adds nothing to covered but still counts in c.size(), which is how
        // gaps lower the coverage.
        if (!hit) ++i;
    }
    // At least two sub-words covering at least 70 % of the compound, compared exactly in whole numbers.
    if (parts.size() < 2 || covered * 10 < c.size() * 7) return {};
    return parts;
}

std::vector<std::string> ProbabilityMatrixAnalysis::tokenize(std::string_view text) const {
    std::vector<std::string> tokens;
    if (!cutter_) {
        // Compiled once and shared by later calls. Thai runs are collected before Latin ones, so
        // the result follows script first and text order second; an unspaced Thai phrase stays one
        // token.
        static const common::Regex thai(R"([\u0E00-\u0E7F]+)");
        static const common::Regex latin(R"([a-zA-Z0-9]+)");
        const std::string lowered = common::lower(text);
        for (const auto* re : {&thai, &latin})
            for (const auto& m : re->finditer(lowered)) {
                const std::string w = m.str(0);
                if (common::cp_length(w) > 1 && !is_stop(w)) tokens.push_back(w);
            }
        return tokens;
    }
    // Filtering comes first, so the sub-word check below works on cleaned words. Stripping turns a
    // token of blanks into an empty one, which the length test drops.
    std::vector<std::string> kept;
    for (const auto& raw : cutter_->cut(text)) {
        std::string w = common::strip(common::lower(raw));
        if (common::cp_length(w) > 1 && !is_stop(w)) kept.push_back(std::move(w));
    }
    // A word that occurs twice in the text stays twice; a sub-word is added only if no earlier
    // token equals it.
    for (const auto& w : kept) {
        tokens.push_back(w);
        // 6 is also the longest piece decompose_compound tries, so a word must be longer than one
        // piece to be split.
        if (common::cp_length(w) <= 6) continue;
        for (const auto& sub : decompose_compound(w))
            if (!is_stop(sub) && std::find(tokens.begin(), tokens.end(), sub) == tokens.end()) tokens.push_back(sub);
    }
    return tokens;
}

// Keeps stop words on purpose of its readers: "เพราะ", "โดย" and "ด้วย" mark cause and instrument
// in parse_svo, and "บ้าง" marks a list question, yet all four are in STOP_TH.
std::vector<TaggedToken> ProbabilityMatrixAnalysis::tokenize_with_pos(std::string_view text) const {
    std::vector<TaggedToken> out;
    if (!cutter_) return out;
    for (auto& [word, tag] : cutter_->cut_with_pos(text)) {
        if (tag == "UNK" && common::cp_length(word) > 6) {
            const auto parts = decompose_compound(word);
            if (!parts.empty()) {
                for (const auto& sub : parts) {
                    const auto sub_tags = cutter_->cut_with_pos(sub);
                    // A sub-word gives one entry: the first pair the cutter returns for it, or the
                    // sub-word itself as UNK.
                    out.push_back(sub_tags.empty() ? TaggedToken{sub, "UNK"} : sub_tags.front());
                }
                // The parts replace the compound here, whereas tokenize keeps it in front of them;
                // otherwise the frame would hold the same text twice.
                continue;
            }
        }
        out.emplace_back(std::move(word), std::move(tag));
    }
    return out;
}

// Goes one level deep: it walks the given tokens, not the growing output, so synonyms of synonyms
// are not followed. The given tokens keep their order and new words come after them.
std::vector<std::string> ProbabilityMatrixAnalysis::expand_with_synonyms(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out = tokens;
    for (const auto& t : tokens) {
        const auto it = synonyms_.find(t);
        if (it == synonyms_.end()) continue;
        for (const auto& s : it->second)
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

Json ProbabilityMatrixAnalysis::recognize_entities(const std::vector<std::string>& tokens) const {
    std::vector<std::string> places, orgs, persons;
    for (const auto& token : tokens) {
        std::string name = token;
        std::string type;
        if (const auto it = entities_.find(token); it != entities_.end()) {
            type = it->second;
        } else if (const std::size_t length = common::cp_length(token); length >= 4) {
            // A prefix of a known name stands for it when it is at least 0.8 of the name's length; the
            // first such name in the map's (sorted) order wins.
            for (const auto& [candidate, kind] : entities_) {
                // compare stops at the candidate's end, so a name shorter than the token cannot
                // match.
                if (candidate.compare(0, token.size(), token) != 0) continue;
                // Whole numbers keep the limit exact: for a 10-character name, 8 gives 40 < 40,
                // which passes, and 7 gives 35 < 40, which is skipped.
                if (length * 5 < common::cp_length(candidate) * 4) continue;
                name = candidate;
                type = kind;
                break;
            }
        }
        // No match leaves type empty and, like an unlisted kind, ends in nullptr and is dropped.
        // Duplicates are checked on the full name, so a prefix and its name count once.
        auto* list = type == "PLACE" ? &places : type == "ORG" ? &orgs : type == "PERSON" ? &persons : nullptr;
        if (list && std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
    }
    Json out = Json::object();
    if (!places.empty()) out["places"] = places;
    if (!orgs.empty()) out["organizations"] = orgs;
    if (!persons.empty()) out["persons"] = persons;
    return out;
}

std::optional<SemanticFrame> ProbabilityMatrixAnalysis::parse_svo(const std::vector<TaggedToken>& tagged) const {
    if (tagged.empty()) return std::nullopt;
    // tagged.size() stands for "no verb yet"; it ends each search at its first hit and keeps the
    // second from running after the first succeeded.
    std::size_t verb = tagged.size();
    for (std::size_t i = 0; i < tagged.size() && verb == tagged.size(); ++i)
        if (tagged[i].second == "VERB") verb = i;
    for (std::size_t i = 0; i < tagged.size() && verb == tagged.size(); ++i)
        if (listed(tb::KNOWN_VERBS, tagged[i].first)) verb = i;
    if (verb == tagged.size()) return std::nullopt;
    SemanticFrame f;
    f.action = tagged[verb].first;
    for (std::size_t i = 0; i < verb; ++i)
        if (one_of(tagged[i].second, {"NOUN", "PRON", "UNK"}) && !listed(tb::STOP_TH, tagged[i].first))
            f.agent += tagged[i].first;
    for (std::size_t i = verb + 1; i < tagged.size(); ++i) {
        // The object ends at the first preposition or conjunction, so a following "because" clause
        // does not run into it.
        if (one_of(tagged[i].second, {"PREP", "CONJ"})) break;
        if (one_of(tagged[i].second, {"NOUN", "PRON", "ADJ", "UNK", "NUM"}) && !listed(tb::STOP_TH, tagged[i].first))
            f.patient += tagged[i].first;
    }
    // Scans the whole message, the verb included, so "ใช้" can be both action and instrument
    // marker. A later marker overwrites what an earlier one set.
    for (std::size_t i = 0; i < tagged.size(); ++i) {
        const auto& [word, tag] = tagged[i];
        if ((word == "ด้วย" || word == "โดย" || word == "ใช้") && one_of(tag, {"PREP", "VERB"})) {
            std::string instrument;
            for (std::size_t j = i + 1; j < tagged.size(); ++j) {
                if (one_of(tagged[j].second, {"PREP", "CONJ"})) break;
                if (one_of(tagged[j].second, {"NOUN", "ADJ", "UNK"})) instrument += tagged[j].first;
            }
            f.instrument = instrument;
        }
        if (word == "เพราะ" || word == "เนื่องจาก") {
            std::string cause;
            // Unlike the instrument, the cause runs to the end of the message.
            for (std::size_t j = i + 1; j < tagged.size(); ++j)
                if (!listed(tb::STOP_TH, tagged[j].first) || tagged[j].second == "NOUN") cause += tagged[j].first;
            f.cause = cause;
        }
    }
    if (f.is_empty()) return std::nullopt;
    return f;
}

// The first matching rule wins, so the order of the tests is part of the behaviour. The text must
// already be lowercase because the English entries are.
std::optional<std::string> ProbabilityMatrixAnalysis::classify_question_type(
    std::string_view lowered, const std::vector<TaggedToken>& tagged, const std::optional<SemanticFrame>& frame) const {
    const std::size_t length = common::cp_length(lowered);
    const auto social = [&](const auto& words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
            // In messages over 15 characters a word needs at least 4 characters to count, so a
            // short one such as "bye" decides short messages only.
            return lowered.find(w) != std::string_view::npos && (length <= 15 || common::cp_length(w) >= 4);
        });
    };
    if (social(tb::Q_GREETING)) return "greeting";
    if (social(tb::Q_FAREWELL)) return "farewell";
    if (social(tb::Q_THANKS)) return "thanks";
    const std::u32string text32 = common::to_u32(lowered);
    const bool digit = std::any_of(text32.begin(), text32.end(), common::is_digit);
    if (digit && (text_has_any(lowered, tb::Q_MATH_OPERATORS) || text_has_any(lowered, tb::Q_MATH_WORDS))) return "math";
    if (frame && !frame->cause.empty()) return "explain";
    if (tagged_has_any(tagged, tb::Q_WHY_WORDS)) return "explain";
    if (tagged_has_any(tagged, tb::Q_LIST_WORDS) || text_has_any(lowered, tb::Q_LIST_TEXTS)) return "list";
    if (frame && (frame->action == "คือ" || frame->action == "เป็น") && tagged_has_any(tagged, tb::Q_DEFINE_WORDS))
        return "define";
    if (text_has_any(lowered, tb::Q_DEFINE_TEXTS)) return "define";
    if (tagged_has_any(tagged, tb::Q_HOW_WORDS) || text_has_any(lowered, tb::Q_HOW_TEXTS)) return "how_to";
    // A comparison word among the tags needs two nouns to compare; the phrases tested next need
    // none.
    const auto nouns = std::count_if(tagged.begin(), tagged.end(), [](const TaggedToken& t) { return t.second == "NOUN"; });
    if (tagged_has_any(tagged, tb::Q_COMPARE_WORDS) && nouns >= 2) return "compare";
    if (text_has_any(lowered, tb::Q_COMPARE_TEXTS)) return "compare";
    if (text_has_any(lowered, tb::Q_EXPLAIN_TEXTS)) return "explain";
    if (text_has_any(lowered, tb::Q_LISTING_TEXTS)) return "list";
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::language
