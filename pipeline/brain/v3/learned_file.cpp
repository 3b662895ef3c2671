#include "pipeline/brain/v3/learned_file.h"

#include <exception>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"

namespace pipeline::brain::v3 {

namespace {
spdlog::logger& log() { return common::logger("pipeline.brain.v3.learned"); }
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
    if (!j.contains("question") || !j["question"].is_string()) throw std::invalid_argument("question missing");
    if (!j.contains("answer") || !j["answer"].is_string()) throw std::invalid_argument("answer missing");
    LearnedAnswer a;
    a.question = j["question"].get<std::string>();
    a.answer = j["answer"].get<std::string>();
    if (j.contains("source") && j["source"].is_string()) a.source = j["source"].get<std::string>();
    if (j.contains("timestamp") && j["timestamp"].is_number()) a.timestamp = j["timestamp"].get<double>();
    return a;
}

std::filesystem::path learned_file_path() { return common::brain_data_dir() / "self_thinking_learned.json"; }

std::vector<LearnedAnswer> read_learned_answers(const std::filesystem::path& path) {
    std::vector<LearnedAnswer> out;
    const auto text = common::read_text(path);
    if (!text) return out;
    common::Json doc;
    try {
        doc = common::parse_json(*text);
    } catch (const std::exception& e) {
        log().warn("{} is damaged and was skipped: {}", path.string(), e.what());
        return out;
    }
    if (!doc.is_array()) {
        log().warn("{} is not a list and was skipped", path.string());
        return out;
    }
    for (const auto& item : doc) {
        try {
            out.push_back(LearnedAnswer::from_dict(item));
        } catch (const std::invalid_argument&) {
            // One bad entry does not cost the others.
        }
    }
    return out;
}

void append_learned_answers(const std::filesystem::path& path, const std::vector<LearnedAnswer>& entries) {
    common::Json doc = common::read_json_or(path, common::Json::array());
    if (!doc.is_array()) {
        common::move_aside(path);
        doc = common::Json::array();
    }
    for (const auto& e : entries) doc.push_back(e.to_dict());
    if (doc.size() > LEARNED_FILE_MAX_ENTRIES) {
        doc.erase(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(doc.size() - LEARNED_FILE_MAX_ENTRIES));
    }
    common::write_atomic(path, common::dumps(doc, {.ensure_ascii = false, .indent = 2}));
}

}  // namespace pipeline::brain::v3
