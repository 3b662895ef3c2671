/*
 * Reads and rewrites the learned-answers JSON. A read narrows the file step by step, from text to
 * parsed JSON to entry list, then turns the items into structs one at a time; the state it returns
 * tells how far it got. An append works on the parsed document itself, adding to its list in place
 * and writing the whole document back. It is a read followed by a write, which is why callers must
 * serialise it.
 */
#include "pipeline/brain/v3/learned_file.h"

#include <exception>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"

namespace pipeline::brain::v3 {

namespace {
spdlog::logger& learned_file_log() { return common::logger("pipeline.brain.v3.learned"); }

// The entry list of either file form, or null for any other shape.
const common::Json* entry_list(const common::Json& doc) {
    // The result points into doc, so doc must outlive it and must not be reassigned while it is in
    // use.
    if (doc.is_array()) return &doc;
    if (doc.is_object()) {
        const auto it = doc.find("entries");
        if (it != doc.end() && it->is_array()) return &*it;
    }
    return nullptr;
}

// The other key is tried only when the first is absent: {"q": "x"} gives x, but {"question": 5,
// "q": "x"} gives null, because the first key is there with a value that is not text.
const common::Json* text_field(const common::Json& j, const char* key, const char* other) {
    auto it = j.find(key);
    if (it == j.end()) it = j.find(other);
    return (it != j.end() && it->is_string()) ? &*it : nullptr;
}

}  // namespace

common::Json LearnedAnswer::to_dict() const {
    common::Json j = common::Json::object();
    j["question"] = question;
    j["answer"] = answer;
    j["source"] = source;
    j["timestamp"] = timestamp;
    return j;
}

LearnedAnswer LearnedAnswer::from_dict(const common::Json& j) {
    if (!j.is_object()) throw std::invalid_argument("learned answer is not an object");
    const common::Json* question = text_field(j, "question", "q");
    const common::Json* answer = text_field(j, "answer", "a");
    if (!question) throw std::invalid_argument("question missing");
    if (!answer) throw std::invalid_argument("answer missing");
    LearnedAnswer a;
    a.question = question->get<std::string>();
    a.answer = answer->get<std::string>();
    // A source or timestamp that is absent or of the wrong type keeps the struct's default instead
    // of rejecting the entry.
    if (j.contains("source") && j["source"].is_string()) a.source = j["source"].get<std::string>();
    if (j.contains("timestamp") && j["timestamp"].is_number()) a.timestamp = j["timestamp"].get<double>();
    return a;
}

std::filesystem::path learned_file_path() { return common::brain_data_dir() / "self_thinking_learned.json"; }

LearnedFileRead read_learned_file(const std::filesystem::path& path) {
    LearnedFileRead out;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return out;
    // Set before the read, so each early return below reports damage; it becomes read once an
    // entry list is found.
    out.state = LearnedFileState::damaged;
    const auto text = common::read_text(path);
    if (!text) {
        learned_file_log().warn("{} could not be read and was skipped", path.string());
        return out;
    }
    common::Json doc;
    try {
        doc = common::parse_json(*text);
    } catch (const std::exception& e) {
        learned_file_log().warn("{} is damaged and was skipped: {}", path.string(), e.what());
        return out;
    }
    const common::Json* list = entry_list(doc);
    if (!list) {
        learned_file_log().warn("{} is not a list of entries and was skipped", path.string());
        return out;
    }
    out.state = LearnedFileState::read;
    for (const auto& item : *list) {
        try {
            out.entries.push_back(LearnedAnswer::from_dict(item));
        } catch (const std::invalid_argument&) {
            // One bad entry does not cost the others.
        }
    }
    return out;
}

std::vector<LearnedAnswer> read_learned_answers(const std::filesystem::path& path) {
    return read_learned_file(path).entries;
}

void append_learned_answers(const std::filesystem::path& path, const std::vector<LearnedAnswer>& entries) {
    common::Json doc = common::read_json_or(path, common::Json::array());
    // Catches JSON that parses but holds no entry list, such as {"pairs": []}. It is set aside
    // because the write below replaces the path.
    if (!entry_list(doc)) {
        common::move_aside(path);
        doc = common::Json::array();
    }
    // A file in the "entries" form keeps that form and its other keys.
    common::Json& list = doc.is_array() ? doc : doc["entries"];
    for (const auto& e : entries) list.push_back(e.to_dict());
    if (list.size() > LEARNED_FILE_MAX_ENTRIES) {
        // The oldest entries sit at the front: 5003 entries give 5003 - 5000 = 3, so the first
        // three go. Malformed entries already in the list count towards the limit too.
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - LEARNED_FILE_MAX_ENTRIES));
    }
    common::write_atomic(path, common::dumps(doc, {.ensure_ascii = false, .indent = 2}), 0600);
}

}  // namespace pipeline::brain::v3
