#pragma once
// Helpers shared by the knowledge memory's load, savers and search.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"

namespace pipeline::brain::v2::hub {

inline constexpr const char* KM_LOGGER = "cognara.v2.brain";

// A field used as text ("" when absent or null).
inline std::string knowledge_text_field(const common::Json& entry, std::string_view key) {
    return knowledge::entry_text(entry, key);
}
// A value used as text.
inline std::string knowledge_text(const common::Json& value) {
    return value.is_string() ? value.get<std::string>() : common::dumps(value, common::DumpOptions{false, false});
}
// True for a stored entry that is no answer to keep: the answer gate refuses its answer to its own question
// by the provenance kept beside it ("provenance"), or would not keep it (an answer about now). An entry
// without one (the shipped knowledge files) is a knowledge entry about its own question.
bool refused_knowledge_entry(const common::Json& entry);
// True for an entry of a learned store (teacher memory, distilled knowledge) kept without a provenance:
// dropped at load.
bool unsourced_knowledge_entry(const common::Json& entry);
// Tags as a list; one text of tags is split on blanks.
std::vector<std::string> entry_tags(const common::Json& entry);
// The Thai word cutter's words of `text` longer than one character, lower-cased; none when the cutter fails.
std::vector<std::string> cut_words(const std::string& text);

}  // namespace pipeline::brain::v2::hub
