#pragma once
// User memory: short ConversationSummary records per user across sessions, one JSON file per user in
// `$VELK_ROOT/pipeline/data/user_memory`, and a Thai context block of the user's recent conversations.
//
// File names keep their historic form (the id with "/", "\" and ".." replaced by "_"), so two ids may
// share one file; every read, trim and save works only on the summaries whose `user_id` is the user asked
// for and keeps the others. A damaged file is moved aside before it is replaced; saves are atomic.
// The user id is trusted as given: authenticating users is the hub's work.
//
// Threads: one process-wide memory is shared by all sessions; its mutex guards the cache and the files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/knowledge/conversation.h"

namespace pipeline::brain::v2::knowledge {

struct ConversationSummary {
    std::string session_id;
    std::string user_id;
    double timestamp = 0.0;
    std::vector<std::string> topics;
    std::string summary;
    common::Json key_entities = common::Json::object();
    int64_t turn_count = 0;
    std::string last_question;
    std::string last_answer;

    common::Json to_dict() const;
    // Missing keys take the file defaults (empty texts, 0.0, [] and {}).
    static ConversationSummary from_dict(const common::Json& d);
};

class UserMemory {
  public:
    // Default folder: common::pipeline_data_dir() / "user_memory" (created now, with its parents).
    explicit UserMemory(std::optional<std::filesystem::path> directory = {},
                        common::Clock clock = common::system_clock());

    // False when the file could not be written (the console line says why; the summary is still served).
    bool save_summary(const ConversationSummary& summary);
    std::vector<ConversationSummary> get_summaries(const std::string& user_id, std::size_t limit = 10);
    std::string get_context(const std::string& user_id, std::size_t limit = 5);
    std::vector<std::string> get_user_topics(const std::string& user_id);
    common::Json get_user_entities(const std::string& user_id);
    std::vector<ConversationSummary> search(const std::string& user_id, std::string_view query,
                                            std::size_t limit = 5);
    common::Json stats() const;
    bool clear_user(const std::string& user_id);

    const std::filesystem::path& directory() const { return dir_; }
    // The file of a user id: the safe id + ".json".
    std::filesystem::path user_file(const std::string& user_id) const;

  private:
    // All summaries of a file (every id that maps to it), cached by file name.
    std::vector<ConversationSummary>& file_list(const std::string& file_name);
    std::vector<ConversationSummary> user_list(const std::string& user_id);

    std::filesystem::path dir_;
    common::Clock clock_;
    mutable std::mutex mu_;  // guards cache_ and the files
    std::map<std::string, std::vector<ConversationSummary>> cache_;
};

// The process-wide memory with the default folder, made on first use and never destroyed.
UserMemory& get_user_memory();

// "หัวข้อ: ... | เริ่มจาก: ... | จบที่: ..." without any model; empty without user messages.
std::string summarize_session(const std::vector<Message>& messages, const std::vector<std::string>& topics);

// The safe id of a user: "/", then "\", then ".." replaced by "_".
std::string safe_user_id(std::string_view user_id);

}  // namespace pipeline::brain::v2::knowledge
