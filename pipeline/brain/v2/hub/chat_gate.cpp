// The chat turn's output quality gate and its record of rejected replies.

#include <algorithm>
#include <mutex>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/chat_tables.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"

namespace pipeline::brain::v2::hub {

using common::Json;
namespace ct = chat_tables;

namespace {

// The file never grows past this many rejected fragments.
constexpr std::size_t MAX_GARBAGE_PATTERNS = 500;

bool has(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

// Keeps the first 60 characters of a rejected reply. Recording is best effort: an exception is
// logged at debug level and goes no further, so the gate's verdict stands even when the file
// cannot be written.
void record_garbage(const std::filesystem::path& file, const std::string& reply, const std::string& message) {
    const std::string fragment = common::strip(common::cp_prefix(reply, 60));
    if (fragment.empty() || file.empty()) return;
    try {
        // Read, append and write whole under the file's own mutex, so two turns never lose each other's
        // entry; a damaged file is moved aside by the reader, never overwritten.
        std::lock_guard lock(knowledge::knowledge_file_mutex(file));
        Json list = common::read_json_or(file, Json::array());
        // Valid JSON of another shape, such as an object, is moved aside too, and a new list is
        // started.
        if (!list.is_array()) {
            common::move_aside(file);
            list = Json::array();
        }
        // When the list is full, new fragments are dropped and the old ones stay.
        if (list.size() >= MAX_GARBAGE_PATTERNS) return;
        // Replies that share their first 60 characters make one entry, which keeps the query and
        // timestamp of the first.
        for (const Json& item : list)
            if (item.is_object() && item.value("pattern", "") == fragment) return;
        list.push_back({{"pattern", fragment},
                        {"source", "output_gate"},
                        {"query", common::cp_prefix(message, 60)},
                        {"timestamp", common::now()}});
        // Mode 0600 limits the file to its owner, as it holds pieces of users' messages.
        common::write_json_atomic(file, list, 2, 0600);
    } catch (const std::exception& e) {
        common::logger("cognara.v2.brain").debug("Garbage pattern record error: {}", e.what());
    }
}

}  // namespace

// Returns the reply unchanged, the reply without a web prefix, or nullopt when it is rejected. The
// tests look only at the opening characters, so the same words further down do no harm. The first
// matching branch wins: a reply with "See Also:" near its start is rejected even if it also has a
// strippable prefix. The message plays no part in the verdict and serves only the record.
std::optional<std::string> output_gate(const std::string& reply, const std::string& message,
                                       const std::filesystem::path& garbage_file) {
    const std::string r200 = common::cp_prefix(reply, 200), r80 = common::cp_prefix(reply, 80);
    // Leading whitespace is removed so that an indented dictionary heading or dashed line still
    // matches at the start.
    const std::string s = common::lstrip(r200);
    bool garbage = false;
    if (has(r200, "See Also:") || has(r80, "Syn.") || has(r80, "Ant.")) {
        garbage = true;
    } else if (has(r200, "LEXiTRON") || has(common::cp_prefix(reply, 100), "ความหมายจาก พจนานุกรม")) {
        garbage = true;
    } else if (const std::string head = common::cp_prefix(s, 5);
               std::any_of(ct::DICTIONARY_HEADS.begin(), ct::DICTIONARY_HEADS.end(),
                           [&](std::string_view h) { return head.starts_with(h); })) {
        garbage = true;
    } else if (has(r80, " · ") && std::any_of(ct::WEB_MARKERS.begin(), ct::WEB_MARKERS.end(),
                                              [&](std::string_view m) { return has(r200, m); })) {
        const std::size_t at = reply.find(" · ");
        // Both the offset and the separator's size are in bytes. In "Site · text" the separator
        // starts at 4 and is 4 bytes long, so the rest starts at byte 8.
        const std::string rest = common::strip(reply.substr(at + std::string_view(" · ").size()));
        // A remainder of 40 characters or more is kept as the answer, while 39 rejects the whole
        // reply. A kept remainder is returned at once, without passing the later checks or being
        // recorded.
        if (common::cp_length(rest) >= 40) {
            common::logger("cognara.v2.brain")
                .info("Output gate: stripped web scrape prefix ({} chars)", common::cp_length(reply.substr(0, at)));
            return rest;
        }
        garbage = true;
    } else if (has(r80, "ChatGPT") || has(r200, "We've trained a model")) {
        garbage = true;
    } else if (has(r200, "WhatsApp Web") || has(r200, "กรุณาเลือก")) {
        garbage = true;
    } else if (s.starts_with("--------")) {
        garbage = true;
    }
    if (!garbage) return reply;
    common::logger("cognara.v2.brain").info("Output quality gate rejected: '{}'", common::cp_prefix(reply, 60));
    record_garbage(garbage_file, reply, message);
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::hub
