#pragma once
// Question understanding: one user message becomes an Understanding (intent, entities, topic, language
// and whether the knowledge store is needed) through a cascade of case-insensitive regular expressions.
// Thai text is matched as it stands, without word cutting. Pure functions; any thread may call them.

#include <string>
#include <vector>

namespace pipeline::brain::v3 {

struct Understanding {
    std::string intent = "factual";
    std::vector<std::string> entities;  // phrases asked about, in order of finding
    std::string topic;                  // first entity, else the conversation's topic
    std::string language = "th";        // "th" or "en"
    std::string question_type = "open";
    bool needs_kb = true;
    std::string raw_text;  // the trimmed message
};

// Reads one message. `context_topic` is the session's current topic, used when the message names no
// entity of its own.
Understanding understand(const std::string& text, const std::string& context_topic = "");

// The pieces of the cascade, exposed for the solvers and the pipeline that route on them.
bool matches_math(const std::string& text);
bool matches_logic(const std::string& text);
// True when the whole message is a question about the system itself ("คุณชื่ออะไร", "who are you"), not
// about anyone or anything else that has a name, an age or an identity.
bool asks_about_self(const std::string& text);
// True when the message asks for advice on the asker's own choice ("should I ...", "ไปเที่ยวญี่ปุ่นดีไหม").
bool asks_for_advice(const std::string& text);
// "th" when the text has at least as many Thai-block characters as ASCII letters (so also for neither).
std::string detect_language(const std::string& text);

}  // namespace pipeline::brain::v3
