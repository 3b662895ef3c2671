#pragma once
// The one decision whether a reply answers a question, used wherever a reply is handed out, learned,
// cached or scored. A reply answers when it is no no-data reply, no text its maker marked generic, a
// computed value for arithmetic, a reading of the clock only for a question that asks for one, and,
// when it was learned or retrieved rather than worked out for this question, a text that holds the
// question's subject words. Answers about now are never kept: they are true only when computed.
//
// Pure apart from the reply marks and the word cutter's shared lock; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::reasoning {

// What the caller knows of where a reply came from.
struct ReplyOrigin {
    bool math = false;     // the turn is arithmetic: the reply must carry a computed value
    bool learned = false;  // the text was found in a store or a search, not worked out for this question
};

// Why a reply does not answer; Answers when it does.
enum class AnswerVerdict { Answers, Empty, NoData, Generic, NoValue, NotAsked, OffSubject };

AnswerVerdict judge_reply(std::string_view question, std::string_view reply, const ReplyOrigin& origin = {});
inline bool reply_answers(std::string_view question, std::string_view reply, const ReplyOrigin& origin = {}) {
    return judge_reply(question, reply, origin) == AnswerVerdict::Answers;
}
// The verdict's name for logs: "answers", "empty", "no_data", "generic", "no_value", "not_asked",
// "off_subject".
std::string_view verdict_name(AnswerVerdict v);

// True when the question asks for the time of day or a date ("ตอนนี้กี่โมง", "what is today's date");
// a question about a time zone or a timeline does not.
bool asks_for_clock(std::string_view question);
// True when the answer to the question changes with time: it asks for the clock, or about today, now,
// the latest or the news.
bool asks_about_now(std::string_view question);

// True when the reply answers the question and may be kept for another asking: never an answer about now
// (by the question or by the reply's own mark).
bool storable_answer(std::string_view question, std::string_view reply, const ReplyOrigin& origin = {});

// The words that say what the question is about: its whole words (Thai cut into words), lower-cased,
// without question words, stop words, bare numbers and one-letter words, each once.
std::vector<std::string> subject_words(std::string_view question);
// True when the text holds more than half of the question's subject words (whole words, an English plural also
// by its singular); false for a question with none.
bool holds_subject(std::string_view question, std::string_view text);

}  // namespace pipeline::brain::v2::reasoning
