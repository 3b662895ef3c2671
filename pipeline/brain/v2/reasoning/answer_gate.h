#pragma once
// The one decision whether a reply answers a question, used wherever a reply is handed out, learned,
// cached or scored. It admits by where the reply came from (its provenance, said by the code that made it)
// and refuses everything else, so a fixed text that nobody described is refused by default:
// - computed: only with the value its solver states, when every operand the solver read is a number of the
//   message (in digits or words) and every number of the message was read or set aside for a role the
//   message shows at it; a record that carries its working is worked out again, and admitted only when
//   the stated value is the one it makes and the reply says it; a number without a working is refused
//   (a value that reads as a number is one, whatever kind its solver gave it), only a word answer stands
//   without one;
// - a knowledge entry: only by what its maker declared of it, its subject, the attribute it states and the
//   scope it holds within (or the text it was kept under, every word of it): the question names the
//   subject, asks that attribute, and every other word of it that carries something is a declared name or
//   an asking word; an entry that declares nothing answers nothing;
// - conversational: only to a greeting, thanks, farewell, feeling or question about the system itself,
//   of the kind the reply names (an opinion or "please say more" names none and answers nothing);
// - creative: only for a request for a creative work, made about every word of the requested subject;
// - the clock: only for a question made of a time or date word with its asking form and nothing more than
//   now, today and polite words ("ตอนนี้กี่โมง", "what day is it today"); a question that names a place, a
//   zone, another day or anything more is not one;
// - composed: by what it was composed from, every source admitted in its own right and its knowledge
//   sources together declaring every word of the question;
// - unknown: never.
// Texts a maker marked generic (store/reply_marks, or a provenance marked generic: a template, whatever was
// filled into it) are refused whatever their provenance; a text marked as
// about now is judged as a reading of the clock. Answers about now are never kept.
//
// Pure apart from the reply marks and the word cutter's shared lock; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::reasoning {

// Why a reply does not answer; Answers when it does.
enum class AnswerVerdict {
    Answers,
    Empty,
    NoData,
    Generic,         // a text its maker marked as answering nothing
    Unknown,         // nobody said where the reply came from
    NoValue,         // computed, but no value in it
    NotFromMessage,  // computed from operands the message does not hold, or leaving some of its numbers out
    OffSubject,      // an entry about something else
    Echo,            // the question's own words handed back
    NotConversational,  // a conversational reply to a message that is no such talk
    NotRequested,       // a creative work nobody asked for, or not about the asked subject
    NotAsked,           // the local clock for a question that does not ask for it
    WrongValue,         // computed, but its own working makes another value, or the reply says another
    NoWorking,          // a computed number that carries no working to make it again
};

AnswerVerdict judge_reply(std::string_view question, std::string_view reply, const store::ReplyProvenance& provenance);
inline bool reply_answers(std::string_view question, std::string_view reply, const store::ReplyProvenance& provenance) {
    return judge_reply(question, reply, provenance) == AnswerVerdict::Answers;
}
inline AnswerVerdict judge_reply(std::string_view question, const store::SourcedReply& reply) {
    return judge_reply(question, reply.text, reply.provenance);
}
// The verdict's name for logs: "answers", "empty", "no_data", "generic", "unknown", "no_value",
// "not_from_message", "off_subject", "echo", "not_conversational", "not_requested", "not_asked",
// "wrong_value", "no_working".
std::string_view verdict_name(AnswerVerdict v);

// True when the reply answers the question and may be kept for another asking: never a reading of the
// clock nor an answer about now (by the question, the provenance or the reply's own mark).
bool storable_answer(std::string_view question, std::string_view reply, const store::ReplyProvenance& provenance);

// True when the question asks for the time of day or a date ("ตอนนี้กี่โมง", "what is today's date");
// a question about a time zone or a timeline does not.
bool asks_for_clock(std::string_view question);
// True when the question asks for the local clock or calendar and nothing else, judged by its parts: a
// time or date word joined to its asking form ("กี่โมง", "what time", "วันอะไร"), and besides it only words
// of now, today, asking and politeness. A place, a zone, another day or a number makes it another question:
// "What time is it in London?" is not one.
bool asks_for_local_clock(std::string_view question);
// True when the answer to the question changes with time: it asks for the clock, or about today, now,
// the latest or the news.
bool asks_about_now(std::string_view question);

// The kind of talk a message is, when it is nothing else: "greeting", "thanks", "farewell", "feeling" (the
// user tells of a feeling) or "self" (a question to the system about itself); nothing for a message that
// asks about something.
std::optional<std::string> conversational_kind(std::string_view message);
// True when the message asks for a creative work (a verb of making and a form: "write a poem").
bool creative_request(std::string_view message);
// What a creative request is about: its words without the request's own ("write", "poem", "short").
std::vector<std::string> creative_subject_words(std::string_view message);

// The numbers a text writes (Arabic or Thai digits, thousands separators dropped, leading and trailing zeros
// normalised), in order, repeats kept.
std::vector<std::string> message_numbers(std::string_view text);

// What the question asks of its subject: the attributes its words ask for ("capital", "population",
// "comparison", ...), or "about" when it names none (what a thing is, means, or how or why it is so).
std::vector<std::string> asked_attributes(std::string_view question);
// The provenance of a stored entry, declared by the text it was kept under (its own question or title as
// its maker wrote it, never the question that found it): about every word of that text, and stating the
// one particular attribute that text asks ("the capital of France" states a capital) when it asks one.
store::ReplyProvenance knowledge_entry(std::string entry_id, std::string kept_under);

// The words that say what the question is about: its whole words (Thai cut into words), lower-cased,
// without question words, stop words, asking words and polite particles ("ชื่อ", "ขอถาม", "ครับ"), bare
// numbers and one-letter words, each once.
std::vector<std::string> subject_words(std::string_view question);

}  // namespace pipeline::brain::v2::reasoning
