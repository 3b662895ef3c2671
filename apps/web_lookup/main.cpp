// velk_web_lookup <query> <root>: runs one web research for the query and prints exactly one JSON line,
// {"answer": text, "confidence": number, "domains": count} when the research is confident enough, else
// {"answer": "", "confidence": 0}. The self-thinking engine runs it as a child so that the research's
// network waits and memory stay out of the brain's process. Status 2: wrong arguments.

#include <filesystem>
#include <iostream>
#include <string>
#include <unordered_set>

#include "common/json.h"
#include "common/text.h"
#include "tools/web_research.h"

namespace {

constexpr double MIN_CONFIDENCE = 0.5;

std::string answer_line(const tools::ResearchResult& r) {
    common::Json out;
    if (r.confidence >= MIN_CONFIDENCE && !r.answer.empty()) {
        std::unordered_set<std::string> domains;
        for (const auto& s : r.sources)
            if (!s.domain.empty()) domains.insert(s.domain);
        out = common::Json{{"answer", common::sanitize_utf8(r.answer)},
                           {"confidence", r.confidence},
                           {"domains", static_cast<int64_t>(domains.size())}};
    } else {
        out = common::Json{{"answer", ""}, {"confidence", 0}};
    }
    common::DumpOptions o;
    o.ensure_ascii = false;
    return common::dumps(out, o);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velk_web_lookup <query> <root>\n";
        return 2;
    }
    const std::string query = argv[1];
    const std::filesystem::path root = argv[2];
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        std::cerr << "velk_web_lookup: root is not a folder: " << root.string() << "\n";
        return 2;
    }
    try {
        tools::WebResearchOptions options = tools::WebResearchOptions::from_settings();
        options.timeout = 10.0;
        options.max_results = 5;
        tools::WebResearchEngine engine(options);
        std::cout << answer_line(engine.research(query, "", "th")) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "velk_web_lookup: " << e.what() << "\n";
        std::cout << answer_line(tools::ResearchResult{}) << "\n";
    }
    return 0;
}
