#pragma once
// The outside services behind the web research engine: DuckDuckGo's HTML results page, Wikipedia's page
// summary and plain-text extract, and the hit pages themselves. Each call throws std::runtime_error with a
// short reason when the service fails; the engine logs it and goes on without that source.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/web_research.h"

namespace tools::sources {

// At most `max_results` hits of one results page for `query` in `region` ("th-th", "wt-wt").
std::vector<SearchResult> duckduckgo(const WebResearchOptions& options, const std::string& query,
                                     const std::string& region, int max_results, const std::string& source);
// The hits of a results page (advertisements skipped, redirect links resolved to their target).
std::vector<SearchResult> parse_duckduckgo(std::string_view html, int max_results, const std::string& source,
                                           double now);

// The page titled exactly `title` on the `lang` ("th", "en") encyclopedia; nullopt when there is none.
std::optional<SearchResult> wikipedia_page(const WebResearchOptions& options, const std::string& lang,
                                           const std::string& title);

// The hit's page fetched and reduced to its main text; nullopt when that text is shorter than 50 characters.
std::optional<SearchResult> extract_page(const WebResearchOptions& options, const SearchResult& hit);


}  // namespace tools::sources
