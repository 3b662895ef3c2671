/*
 * Holds the table that ties each category name to its description and to the memory program's
 * collection. Lookups, the error text of `learn` and the names of the fallback files rest on it.
 */
#include "pipeline/modules/docs/knowledge_base.h"

namespace pipeline::modules::docs {

// The size must match the rows: a missing row would leave an entry with an empty name, which a
// lookup of "" would then find. The included header's `extern` gives this constant external
// linkage.
const std::array<KnowledgeCategory, 8> KNOWLEDGE_CATEGORIES = {{
    {"architecture", "Architecture decisions, patterns, and system design", "kb_architecture"},
    {"patterns", "Code patterns, idioms, and best practices", "kb_patterns"},
    {"bugs", "Bug reports, fixes, and workaround patterns", "kb_bugs"},
    {"decisions", "Technical decisions and their rationale", "kb_decisions"},
    {"dependencies", "Dependency notes, compatibility, and upgrade paths", "kb_dependencies"},
    {"deployment", "Deployment procedures, configurations, and environments", "kb_deployment"},
    {"performance", "Performance insights, benchmarks, and optimizations", "kb_performance"},
    {"security", "Security considerations, audit findings, and policies", "kb_security"},
}};

}  // namespace pipeline::modules::docs
