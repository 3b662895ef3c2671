/*
 * Puts a problem to the answer engine and wraps the trimmed reply in a teaching record. A reply
 * that is too short and a std::exception thrown on the way both come back as nothing, so the
 * caller cannot tell them apart; the exception alone leaves a debug line.
 */
#include "pipeline/brain/v3/teacher.h"

#include <exception>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v3/adapter.h"

namespace pipeline::brain::v3 {

GPT4oTeacher::GPT4oTeacher() : adapter_(get_roreze3_adapter()) {}
GPT4oTeacher::GPT4oTeacher(RorezE3Adapter& adapter) : adapter_(adapter) {}

std::optional<common::Json> GPT4oTeacher::ask(const std::string& problem, const std::string& context) {
    try {
        const std::string question = context.empty() ? problem : problem + "\n\nContext: " + context;
        const common::Json record = adapter_.ask(question);
        std::string text;
        if (record.contains("text") && record["text"].is_string()) text = record["text"].get<std::string>();
        // "answer" is tried when "text" is absent, not a string or empty. Trimming comes later, so
        // a text of blanks does not fall back.
        if (text.empty() && record.contains("answer") && record["answer"].is_string()) {
            text = record["answer"].get<std::string>();
        }
        text = common::strip(text);
        if (common::cp_length(text) < TEACHER_MIN_ANSWER_CHARS) return std::nullopt;
        common::Json out = common::Json::object();
        out["method"] = "teacher_roreze3";
        out["answer"] = text;
        out["explanation"] = text;
        out["steps"] = common::Json::array({text});
        return out;
    } catch (const std::exception& e) {
        common::logger("pipeline.brain.v3.teacher").debug("teacher ask failed: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace pipeline::brain::v3
