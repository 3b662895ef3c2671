#pragma once
// The thought network: knowledge-memory entries as CONCEPT nodes of a connection graph, linked by shared
// tags, shared content words, elaboration (an answer that contains another entry's title), subject, cause
// and cross-subject overlap. Each stage is capped so the graph stays sparse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::compose {

// What one build added, so the next build can take it out again before relinking.
struct ThoughtNetworkState {
    std::vector<std::int64_t> node_ids;  // node of entry k is node_ids[k]
    std::vector<std::string> entry_ids;  // in map order
};

struct ThoughtNetworkCounts {
    std::size_t tag = 0, content = 0, elaboration = 0, subject = 0, causal = 0, cross = 0;
    std::size_t total() const { return tag + content + elaboration + subject + causal + cross; }
};

// Adds one node per entry and links them; returns the number of links added (a pair linked both ways
// counts once). The graph may already hold nodes of others (the reasoning engine's procedures): they are
// never replaced, since entries are numbered from the first id above them (from 0 on an empty graph).
// The nodes and edges of the previous build recorded in `state` are removed first, so a rebuild over
// reordered entries keeps no stale link.
std::size_t build_thought_network(store::ConnectionGraph& graph, const EntryMap& entries,
                                  ThoughtNetworkState& state, ThoughtNetworkCounts* counts = nullptr);

// Keywords of an entry: its usable tags, then Thai runs (2 to 15 characters, longer runs in pieces) and
// Latin letter runs (2 to 20) of the lower-cased title and the start of the answer, less stop words.
std::vector<std::string> entry_keywords(const common::Json& entry);

}  // namespace pipeline::brain::v2::compose
