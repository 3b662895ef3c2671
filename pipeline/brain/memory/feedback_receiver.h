#pragma once
// Recognises a user's reply as a correction, rejection, preference or approval (Thai and English patterns)
// and stores it in the memory service as a feedback snapshot, so that the same mistake is not made again;
// reads past corrections back. Holds no state between calls; safe from any thread (each call may wait up to
// 5 s on the service).

#include <string>
#include <vector>

#include "pipeline/brain/memory/memory_service.h"

namespace pipeline::brain::memory {

struct Feedback {
    std::string feedback_type;  // "correction", "rejection", "preference", "approval" or "unknown"
    std::string original_output;
    std::string user_feedback;
    std::string context;
    std::string user_id;
    double timestamp = 0.0;  // seconds since the epoch
};

struct FeedbackSnapshot {
    Feedback feedback;
    std::string snapshot_id;  // 12 hex characters
    std::vector<std::string> tags;
    bool saved = false;
};

class FeedbackReceiver {
  public:
    // Texts of a feedback are cut to this many characters before they are stored.
    static constexpr std::size_t MAX_TEXT_CHARS = 500;
    static constexpr std::size_t MAX_TAGS = 10;

    // An empty URL is the setting CHROMADB_URL (default port 7711 on this machine).
    explicit FeedbackReceiver(std::string memory_url = "");

    static bool detect_feedback(const std::string& message);
    static std::string classify_feedback(const std::string& message);
    // "feedback", then the technology tags found in the lower-cased message and context, in table order.
    static std::vector<std::string> extract_tags(const std::string& message, const std::string& context);

    FeedbackSnapshot receive(const std::string& original_output, const std::string& user_message,
                             const std::string& context = "", const std::string& user_id = "") const;
    std::vector<FeedbackSnapshot> get_past_corrections(const std::string& topic,
                                                       const std::string& user_id = "", int limit = 5) const;

  private:
    MemoryServiceClient client_;
};

}  // namespace pipeline::brain::memory
