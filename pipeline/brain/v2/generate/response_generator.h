#pragma once
// The response generator: long Thai texts (essays, lists, comparisons, step-by-step guides, definitions)
// about a topic from fixed templates, the knowledge items a caller gives and what it gathers from the
// procedure store, contrast memory, graph and compression engine. It builds a skeleton of blocks, weaves
// them with rotating connectors and trims the text towards a target length. The connector cursors and the
// generation count live with the instance, so successive calls word the same topic differently.
// It never writes to the stores it reads. No lock: owned and used by one caller at a time.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/generate/borrowed_or_owned.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::generate {

struct TextBlock {
    std::string block_type;  // "intro", "body", "conclusion", "example", "contrast" or "definition"
    std::string content;
    std::string source;
    double confidence = 0.8;

    common::Json to_dict() const;
};

struct ResponseStructure {
    std::string structure_type = "essay";
    std::vector<TextBlock> blocks;
    std::size_t total_length = 0;  // code points of the final text
    std::string topic;

    common::Json to_dict() const;
};

struct GenerationResult {
    std::string text;
    ResponseStructure structure;
    std::vector<std::string> sources_used;
    double generation_time_ms = 0.0;
    std::size_t word_count = 0;

    common::Json to_dict() const;
};

// Latin-letter runs + Thai-block characters / 3 + digit runs.
std::size_t response_word_count(std::string_view text);
// The two sides a comparison topic names ("A vs B", or the halves of its words).
std::pair<std::string, std::string> comparison_sides(const std::string& topic);

class ResponseGenerator {
  public:
    enum class Kind { SEQUENCE, ADDITION, CONTRAST, CAUSE, RESULT, EXAMPLE, CONCLUSION };

    // Stores that are absent are replaced by new empty ones owned by the generator; given ones must outlive
    // it.
    explicit ResponseGenerator(store::ProcedureStore* procedures = nullptr,
                               store::ContrastMemory* contrasts = nullptr,
                               store::ConnectionGraph* graph = nullptr,
                               store::CompressionEngine* compression = nullptr);

    // Knowledge items are maps with any of "name", "point", "description", "evidence", "example", "source",
    // "confidence", "type" and, for procedures, "params", "steps_count", "domain", for patterns "method".
    GenerationResult generate(const std::string& topic, const std::string& intent_type = "explain",
                              const std::vector<common::Json>& knowledge_items = {}, int target_words = 500,
                              const std::string& structure_type = "auto");
    // What the stores hold on the topic, most confident first.
    std::vector<common::Json> gather_knowledge(const std::string& topic) const;
    common::Json stats() const;

  private:
    std::string draw(Kind kind, std::size_t offset);
    std::string importance(const std::string& topic) const;
    std::vector<TextBlock> essay(const std::string& topic, const std::vector<common::Json>& items);
    std::vector<TextBlock> list(const std::string& topic, const std::vector<common::Json>& items);
    std::vector<TextBlock> comparison(const std::string& topic, const std::vector<common::Json>& items);
    std::vector<TextBlock> step_by_step(const std::string& topic, const std::vector<common::Json>& items);
    std::vector<TextBlock> definition(const std::string& topic, const std::vector<common::Json>& items);
    std::string body_paragraph(const std::string& point, const std::string& evidence,
                               const std::string& example, std::size_t i);
    std::string weave(const std::vector<TextBlock>& blocks);

    BorrowedOrOwned<store::ProcedureStore> procedures_;
    BorrowedOrOwned<store::ContrastMemory> contrasts_;
    BorrowedOrOwned<store::ConnectionGraph> graph_;
    BorrowedOrOwned<store::CompressionEngine> compression_;
    std::size_t generations_ = 0;
    std::size_t total_words_ = 0;
    double total_time_ms_ = 0.0;
    std::array<std::size_t, 7> cursors_{};
};

}  // namespace pipeline::brain::v2::generate
