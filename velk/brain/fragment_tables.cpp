/*
 * Constant table that pairs intent words with the role, capability and task type a fragment should
 * request.
 */
#include "velk/brain/fragment_tables.h"

namespace velk::brain {

// The header fixes the size at 9, so a new row needs both numbers raised; a dropped row would
// leave an empty-intent entry.
const std::array<IntentRoute, 9> INTENT_ROUTES = {{
    {"search", NodeRole::MEMORY, "search", "keyword_extract"},
    {"explain", NodeRole::THINKING, "compute", "text_stats"},
    {"compare", NodeRole::THINKING, "compute", "similarity_score"},
    {"summarize", NodeRole::THINKING, "compute", "summarize"},
    {"analyze", NodeRole::THINKING, "compute", "content_analysis"},
    {"sentiment", NodeRole::THINKING, "compute", "sentiment_analysis"},
    {"classify", NodeRole::THINKING, "compute", "text_classify"},
    {"validate", NodeRole::THINKING, "compute", "data_validate"},
    {"external", NodeRole::SENSE, "data_fetch", "keyword_extract"},
}};

}  // namespace velk::brain
