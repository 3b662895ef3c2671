#pragma once
// Test-only: the set-up the whole-chat tests share. Header-only; include from *_test.cpp files only.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "tests/fakes/fake_web_services.h"

namespace pipeline::brain::v2::hub::testing {

// Points every outside service of the chat at `web` (which knows nothing and records what it is asked), keeps
// the concept-network build and the cloud key out, and gives a fresh adapter over `root`.
inline auto chat_over_fakes(common::testing::TempRoot& root, const tests::fakes::FakeWebServices& web) {
    root.set("VELK_DUCKDUCKGO_URL", web.search_url());
    root.set("VELK_DUCKDUCKGO_NEWS_URL", web.news_url());
    root.set("VELK_GOOGLE_SEARCH_URL", web.google_url());
    root.set("VELK_WIKIPEDIA_URL", web.wikipedia_url());
    root.set("CHROMADB_URL", web.memory_url());
    root.set("BRAIN_NO_CN_BUILD", "1");
    root.unset("OPENAI_API_KEY");
    reset_rerudi2_adapter();
    return get_rerudi2_adapter();
}

// Every file under `dir`, read whole.
inline std::vector<std::pair<std::filesystem::path, std::string>> files_under(const std::filesystem::path& dir) {
    std::vector<std::pair<std::filesystem::path, std::string>> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        if (auto text = common::read_text(it->path())) out.emplace_back(it->path(), *text);
    }
    return out;
}

}  // namespace pipeline::brain::v2::hub::testing
