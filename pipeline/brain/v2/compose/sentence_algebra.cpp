// Plans, sections, connectors and variation of sentence algebra.

#include "pipeline/brain/v2/compose/sentence_algebra.h"

#include <algorithm>
#include <map>

#include "common/json.h"
#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/compose/sentence_algebra_tables.h"

namespace pipeline::brain::v2::compose {

namespace at = algebra_tables;

namespace {

constexpr std::string_view DEFAULT_TOPIC = "เรื่องนี้";

const at::Plan* find_plan(std::string_view name) {
    for (const auto& p : at::PARAGRAPH_PLANS) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// Dereferences the GENERAL lookup unchecked, so PARAGRAPH_PLANS must keep a plan of that name.
// `find_plan` compares case exactly, hence the upper-casing.
const at::Plan& plan_or_general(std::string_view pattern) {
    const at::Plan* p = find_plan(common::upper(pattern));
    return p ? *p : *find_plan("GENERAL");
}

std::string cited(const FactShard& s, bool citations) {
    if (!citations || s.source_id.empty()) return s.content;
    return s.content + " [แหล่ง: " + s.source_id + "]";
}

// Connector use counts of one paragraph; each paragraph starts afresh.
class ConnectorRotation {
  public:
    // Scans the table for the family's least used text. The strict `<` leaves ties to the earlier
    // entry, so a family A, B, C gives A, B, C, then A again. Counts go by text, not by family,
    // and an unknown family gives an empty string, which the caller takes as no connector.
    std::string pick(std::string_view family) {
        const std::string_view* best = nullptr;
        int best_count = 0;
        for (const auto& c : at::CONNECTORS) {
            if (c.key != family) continue;
            const int n = counts_[c.text];
            if (!best || n < best_count) {
                best = &c.text;
                best_count = n;
            }
        }
        if (!best) return "";
        ++counts_[*best];
        return std::string(*best);
    }

  private:
    std::map<std::string_view, int> counts_;
};

}  // namespace

common::Json FactShard::to_dict() const {
    return {{"content", content},       {"source_id", source_id},   {"source_title", source_title},
            {"confidence", confidence}, {"shard_type", shard_type}, {"topic", topic},
            {"order", order},           {"metadata", metadata}};
}

FactShard FactShard::from_dict(const common::Json& d) {
    FactShard s;
    s.content = common::json_text(d, "content");
    s.source_id = common::json_text(d, "source_id");
    s.source_title = common::json_text(d, "source_title");
    // A missing or non-numeric confidence keeps the default of 1.0.
    if (d.is_object() && d.contains("confidence") && d["confidence"].is_number()) {
        s.confidence = d["confidence"].get<double>();
    }
    s.shard_type = common::json_text(d, "shard_type");
    s.topic = common::json_text(d, "topic");
    s.order = common::json_int(d, "order", 0);
    if (d.is_object() && d.contains("metadata") && d["metadata"].is_object()) s.metadata = d["metadata"];
    return s;
}

SentenceAlgebra::SentenceAlgebra(const store::ThaiWordCutter* word_cutter, std::optional<uint64_t> seed)
    : word_cutter_(word_cutter), rng_(seed ? *seed : common::random_u64()) {}

// `n` must be at least 1, since `n - 1` wraps at 0; callers check their lists first. The lock
// covers the draw because drawing advances the shared generator.
std::size_t SentenceAlgebra::pick(std::size_t n) {
    std::lock_guard lock(mu_);
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
}

std::string SentenceAlgebra::compose_answer(std::vector<FactShard> shards, std::string_view question_type,
                                            std::string_view topic) {
    if (shards.empty()) return "";
    // Stable, so shards of equal order keep the caller's sequence: orders 2, 1, 1 come out as
    // second, third, first.
    std::stable_sort(shards.begin(), shards.end(),
                     [](const FactShard& a, const FactShard& b) { return a.order < b.order; });
    if (shards.size() == 1) return cited(shards.front(), true);
    return compose_paragraph(shards, question_type, topic, true);
}

// Sorts shards into the plan's sections, writes each non-empty section as one text, then joins the
// texts with connectors. Within a section shards keep the order given: `compose_answer` sorts them
// beforehand, a direct caller has to do so itself.
std::string SentenceAlgebra::compose_paragraph(const std::vector<FactShard>& shards, std::string_view pattern,
                                               std::string_view topic, bool include_citations) {
    if (shards.empty()) return "";
    ConnectorRotation rotation;
    const at::Plan& plan = plan_or_general(pattern);
    // Home of shard types the plan has no row for. Five sections give index 2, the third; four
    // also give index 2, which in GENERAL is detail.
    const std::string_view middle = plan.sections[plan.size / 2];

    std::vector<std::vector<const FactShard*>> placed(plan.size);
    for (const auto& s : shards) {
        std::string_view section = middle;
        for (const auto& ts : at::TYPE_SECTIONS) {
            if (ts.plan == plan.name && ts.shard_type == s.shard_type) {
                section = ts.section;
                break;
            }
        }
        // Stops at `size` to skip the padding names. A table row naming a section outside the plan
        // would leave its shard unplaced and out of the text.
        for (int i = 0; i < plan.size; ++i) {
            if (plan.sections[i] == section) placed[i].push_back(&s);
        }
    }

    const std::string topic_text = topic.empty() ? std::string(DEFAULT_TOPIC) : std::string(topic);
    std::vector<std::string> texts;
    for (int i = 0; i < plan.size; ++i) {
        if (placed[i].empty()) continue;
        std::vector<std::string_view> templates;
        for (const auto& t : at::SECTION_TEMPLATES) {
            if (t.key == plan.sections[i]) templates.push_back(t.text);
        }
        std::vector<std::string> pieces;
        std::size_t rest = 0;
        if (!templates.empty()) {
            const FactShard& first = *placed[i].front();
            std::string text(templates[pick(templates.size())]);
            // Tested before the topic goes in, so a topic containing "{content}" cannot change the
            // branch. Content goes in after the topic, so a literal "{topic}" in a shard stays as
            // written.
            const bool has_content = text.find("{content}") != std::string::npos;
            text = common::replace_all(text, "{topic}", topic_text);
            if (has_content) {
                text = common::replace_all(text, "{content}", first.content);
                if (include_citations && !first.source_id.empty()) text += " [แหล่ง: " + first.source_id + "]";
                pieces.push_back(text);
            } else {
                // A template without {content} is only a lead-in, so the shard must follow it or
                // its fact would be lost.
                pieces.push_back(text);
                pieces.push_back(cited(first, include_citations));
            }
            // The template has used up the first shard; without templates the loop below starts at
            // 0 and writes them all.
            rest = 1;
        }
        for (std::size_t k = rest; k < placed[i].size(); ++k)
            pieces.push_back(cited(*placed[i][k], include_citations));
        std::string section_text = common::join(pieces, " ");
        if (!section_text.empty()) texts.push_back(std::move(section_text));
    }
    if (texts.empty()) return "";
    if (texts.size() == 1) return texts.front();

    const at::FamilySequence* seq = nullptr;
    for (const auto& f : at::FAMILY_SEQUENCES) {
        if (f.plan == plan.name) seq = &f;
    }
    std::vector<std::string> joined{texts.front()};
    for (std::size_t i = 1; i < texts.size(); ++i) {
        std::string connector;
        if (seq) {
            // The position counts written sections, not plan slots, so skipped sections use up no
            // family. The last family repeats once the sequence runs out: with size 2, the fourth
            // text has i = 3 and takes min(2, 1) = 1. `size` must be at least 1.
            const std::size_t pos = std::min<std::size_t>(i - 1, static_cast<std::size_t>(seq->size - 1));
            connector = rotation.pick(seq->families[pos]);
        }
        joined.push_back(connector.empty() ? texts[i] : connector + " " + texts[i]);
    }
    return common::join(joined, " ");
}

// Fills the pattern's {key} slots from the parts. An unknown pattern or a slot without a part
// drops the partly built text and joins the non-empty parts with spaces instead; a part that is
// present but empty fills its slot with nothing.
std::string SentenceAlgebra::compose_sentence(const SentenceParts& parts, std::string_view pattern) const {
    auto fallback = [&] {
        std::vector<std::string> non_empty;
        for (const auto& [k, v] : parts) {
            if (!v.empty()) non_empty.push_back(v);
        }
        return common::join(non_empty, " ");
    };
    const at::KeyText* found = nullptr;
    for (const auto& p : at::SENTENCE_PATTERNS) {
        if (p.key == pattern) found = &p;
    }
    if (!found) return fallback();
    std::string out;
    const std::string_view tpl = found->text;
    for (std::size_t i = 0; i < tpl.size();) {
        if (tpl[i] == '{') {
            const std::size_t close = tpl.find('}', i);
            const std::string_view key = tpl.substr(i + 1, close - i - 1);
            auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == key; });
            if (it == parts.end()) return fallback();
            out += it->second;
            i = close + 1;
        } else {
            // Copying single bytes keeps Thai text whole, as no byte of a multi-byte UTF-8
            // character equals '{'.
            out += tpl[i++];
        }
    }
    return out;
}

std::string SentenceAlgebra::vary(const std::string& sentence, std::string_view variation_type) {
    // `from` must occur in the sentence, since `replace` throws at npos. Both uses come after a
    // successful find.
    auto replace_first = [&](std::string_view from, std::string_view to) {
        std::string out = sentence;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    if (variation_type == "formal" || variation_type == "simple") {
        const auto& pairs = variation_type == "formal" ? at::FORMAL_PAIRS : at::SIMPLE_PAIRS;
        for (const auto& p : pairs) {
            // Table order, not position in the sentence, decides which pair applies, and only one
            // replacement is made.
            if (sentence.find(p.key) != std::string::npos) return replace_first(p.key, p.text);
        }
        return sentence;
    }
    for (const auto& c : at::CONNECTORS) {
        if (sentence.find(c.text) == std::string::npos) continue;
        std::vector<std::string_view> others;
        for (const auto& o : at::CONNECTORS) {
            if (o.key == c.key && o.text != c.text) others.push_back(o.text);
        }
        // A connector alone in its family has no substitute, and `pick` must not get 0.
        if (others.empty()) return sentence;
        return replace_first(c.text, others[pick(others.size())]);
    }
    return sentence;
}

std::vector<std::string> SentenceAlgebra::get_plan_for_type(std::string_view question_type) const {
    const at::Plan& plan = plan_or_general(question_type);
    // Ends at `size`, so the padding names stay out.
    return {plan.sections.begin(), plan.sections.begin() + plan.size};
}

std::vector<std::string> SentenceAlgebra::available_patterns() const {
    std::vector<std::string> out;
    for (const auto& p : at::SENTENCE_PATTERNS) out.emplace_back(p.key);
    return out;
}

std::vector<std::string> SentenceAlgebra::available_plans() const {
    std::vector<std::string> out;
    for (const auto& p : at::PARAGRAPH_PLANS) out.emplace_back(p.name);
    return out;
}

std::string SentenceAlgebra::to_string() const {
    return "SentenceAlgebra(patterns=" + std::to_string(at::SENTENCE_PATTERNS.size()) +
           ", plans=" + std::to_string(at::PARAGRAPH_PLANS.size()) + ")";
}

}  // namespace pipeline::brain::v2::compose
