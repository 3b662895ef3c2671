#pragma once
// The memory gate: before the user is asked, it looks for an answer in the conversation so far, then in the
// memory service, then in the uploaded files, and says where it found one and how sure it is. Holds no state
// between calls; safe from any thread (each call may wait up to 5 s on the service).

#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/memory/memory_service.h"

namespace pipeline::brain::memory {

struct DataGateResult {
    bool found = false;
    std::string source = "not_found";  // "conversation", "memory", "file" or "not_found"
    std::string data;
    double confidence = 0.0;
    std::string suggestion = "ask_user";  // "use_found_data", "search_more" or "ask_user"
};

class DataGate {
  public:
    static constexpr double KEYWORD_MATCH_THRESHOLD = 0.3;
    static constexpr double MEMORY_SIMILARITY_THRESHOLD = 0.6;

    // An empty URL is the setting CHROMADB_URL (default port 7711 on this machine).
    explicit DataGate(std::string memory_url = "");

    DataGateResult check(const std::string& question,
                         const std::optional<std::vector<std::string>>& conversation_history = std::nullopt,
                         const std::optional<std::vector<std::string>>& uploaded_files = std::nullopt,
                         const std::string& user_id = "") const;

    // The lines of `content` holding a keyword with 3 lines either side, at most 1000 characters; the first
    // 500 characters when no line holds one.
    static std::string relevant_section(const std::string& content, const std::vector<std::string>& keywords);

  private:
    MemoryServiceClient client_;
};

}  // namespace pipeline::brain::memory
