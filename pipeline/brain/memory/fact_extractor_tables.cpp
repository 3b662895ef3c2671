/*
 * Defines the pattern table that extract_facts compiles and walks by index.
 */
#include "pipeline/brain/memory/fact_extractor_tables.h"

namespace pipeline::brain::memory::tables {

// The header's extern declaration must come first, or constexpr would give the table internal
// linkage. In the metric pattern the order of units matters: "seconds?" stands before "s", which
// has no word boundary after it, so "3 sources" yields "3 s".
constexpr std::array<FactPattern, 7> FACT_PATTERNS = {{
    {"tech_stack", R"((?i:uses?|using|built\s+with|powered\s+by|running\s+on)\s+([A-Z][A-Za-z0-9_.]+(?:\s+\d[\w.]*)?))",
     0.85, false},
    {"config", R"((?:port|PORT)\s+(\d{2,5}))", 0.95, true},
    {"config", R"((?:host|HOST)\s+([\w.:]+))", 0.9, true},
    {"decision", R"((?:decided\s+to|chose|chosen|selected|picked)\s+(.{5,80}?)(?:\.|,|$))", 0.8, true},
    {"constraint", R"((?:must(?:\s+not)?|should(?:\s+not)?|cannot|can't|shall(?:\s+not)?)\s+(.{5,80}?)(?:\.|,|$))",
     0.75, true},
    {"metric",
     R"((\d+(?:\.\d+)?)\s*(ms|seconds?|s|minutes?|min|hours?|hr|days?|GB|MB|KB|TB|%|users?|requests?|req/s|rps|tps|connections?|threads?|cores?|nodes?|replicas?))",
     0.8, true},
    {"config", R"((?:database|db|language|framework|runtime|engine|backend|frontend)\s+(?:is|=)\s+([A-Z][\w.]+(?:\s+\d[\w.]*)?))",
     0.9, true},
}};

}  // namespace pipeline::brain::memory::tables
