/*
 * Answers questions from fixed rows of patterns. The constructor compiles six groups of rows into
 * one list, and find returns the first row whose pattern occurs in the question. Two wrappers
 * share one process-wide table: one returns the bare answer with its confidence, the other adds
 * provenance naming the row.
 */
#include "pipeline/brain/v3/common_knowledge.h"

#include <array>
#include <exception>
#include <stdexcept>

#include "common/text.h"
#include "pipeline/brain/v3/common_knowledge_tables.h"

namespace pipeline::brain::v3 {

CommonKnowledgeTable::CommonKnowledgeTable() {
    struct Group {
        std::string_view name;
        double default_confidence;
        const tables::KnowledgeRow* rows;
        std::size_t count;
    };
    // Group order is precedence: find stops at the first match, so an edge case wins over a later
    // fact even if the fact's confidence is higher.
    const std::array<Group, 6> groups = {{
        {"edge_cases", tables::EDGE_CASE_CONFIDENCE, tables::EDGE_CASES.data(), tables::EDGE_CASES.size()},
        {"thai_proverbs", tables::PROVERB_CONFIDENCE, tables::THAI_PROVERBS.data(),
         tables::THAI_PROVERBS.size()},
        {"thai_culture", tables::CULTURE_CONFIDENCE, tables::THAI_CULTURE.data(),
         tables::THAI_CULTURE.size()},
        {"comparisons", tables::COMPARISON_CONFIDENCE, tables::COMPARISONS.data(),
         tables::COMPARISONS.size()},
        {"explanations", tables::EXPLANATION_CONFIDENCE, tables::EXPLANATIONS.data(),
         tables::EXPLANATIONS.size()},
        {"knowledge_facts", tables::FACT_CONFIDENCE, tables::KNOWLEDGE_FACTS.data(),
         tables::KNOWLEDGE_FACTS.size()},
    }};
    for (const auto& g : groups) {
        for (std::size_t i = 0; i < g.count; ++i) {
            const tables::KnowledgeRow& r = g.rows[i];
            try {
                // A row confidence of 0.0 means the group's default applies, so a row cannot
                // declare a real zero. Rows are numbered from 1.
                rows_.push_back(CompiledRow{common::Regex(r.pattern, common::RE_IGNORECASE), r.answer,
                                            r.confidence != 0.0 ? r.confidence : g.default_confidence, g.name,
                                            i + 1, r.subject, r.attribute, r.scope});
            } catch (const std::invalid_argument& e) {
                // One malformed pattern stops construction of the whole table; the group and row
                // number are added so the faulty row can be found.
                throw std::invalid_argument("common knowledge " + std::string(g.name) + " row " +
                                            std::to_string(i + 1) + ": " + e.what());
            }
        }
    }
}

std::optional<KnowledgeHit> CommonKnowledgeTable::find(std::string_view question) const {
    const std::string q = common::strip(question);
    // Length is counted in code points after stripping, because a Thai character takes three bytes
    // in UTF-8 and a byte count would let shorter questions through.
    if (q.empty() || common::cp_length(q) < MIN_KNOWLEDGE_QUESTION) return std::nullopt;
    for (const auto& row : rows_) {
        std::optional<common::Match> m;
        try {
            m = row.pattern.search(q);
        } catch (const std::exception&) {
            // Hostile input that runs a pattern into its match limit only loses that row.
            m.reset();
        }
        if (m)
            return KnowledgeHit{std::string(row.answer), row.confidence, row.group, row.row, m->str(0),
                                std::string(row.subject), std::string(row.attribute), std::string(row.scope)};
    }
    return std::nullopt;
}

const CommonKnowledgeTable& get_common_knowledge_table() {
    // The table is built on the first call and deliberately not deleted, so references to it stay
    // valid during program shutdown.
    static const CommonKnowledgeTable* table = new CommonKnowledgeTable();
    return *table;
}

// The intent and topic arguments have no influence on the result.
std::optional<std::pair<std::string, double>> lookup_common_knowledge(const std::string& question,
                                                                      const std::string& /*intent*/,
                                                                      const std::string& /*topic*/) {
    auto hit = get_common_knowledge_table().find(question);
    if (!hit) return std::nullopt;
    return std::make_pair(std::move(hit->answer), hit->confidence);
}

std::optional<std::pair<StageReply, double>> sourced_common_knowledge(const std::string& question) {
    auto hit = get_common_knowledge_table().find(question);
    if (!hit) return std::nullopt;
    // An id looks like common_knowledge/thai_proverbs/3. It depends on row position, so inserting
    // a row changes the ids of those after it in the group.
    const std::string id = "common_knowledge/" + std::string(hit->group) + "/" + std::to_string(hit->row);
    // The entry is about what its row declares, never about what the question that found it says.
    return std::make_pair(StageReply(std::move(hit->answer),
                                     ReplyProvenance::knowledge(id, hit->subject, hit->attribute, hit->scope)),
                          hit->confidence);
}

}  // namespace pipeline::brain::v3
