#pragma once
// Vocabulary of the answer gate: what asks for the clock, what asks about now, the words that say nothing
// of a question's subject, and the words that ask each attribute.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::answer_gate_tables {

// Phrases (lower case) of a question that asks for the time or the date.
extern const std::array<std::string_view, 25> CLOCK_PHRASES;
// Words (whole words, lower case) of a question whose answer changes with time.
extern const std::array<std::string_view, 16> NOW_WORDS;
// Question words, stop words and fillers that are no subject.
extern const std::array<std::string_view, 145> NON_SUBJECT_WORDS;
// Words (whole words, lower case; Thai ones as the word cutter cuts them) that ask about something without
// naming it: asking verbs, greetings, polite particles ("ชื่อ", "ขอถาม", "ครับผม"). They are never a subject.
extern const std::array<std::string_view, 60> ASKING_WORDS;

// A question for the local clock by its parts: the asking forms that join a time or date word to what asks
// for it ("กี่โมง", "วันอะไร", "what time"; Thai ones as written without blanks, English ones as whole
// words), and the only other words such a question may hold (now, today, asking and polite words).
extern const std::array<std::string_view, 47> CLOCK_ASKING_FORMS;
extern const std::array<std::string_view, 84> CLOCK_ALLOWED_WORDS;
// A time or date word that asks alone ("time?"), and the only words that may stand beside it then.
extern const std::array<std::string_view, 3> CLOCK_BARE_WORDS;
extern const std::array<std::string_view, 13> CLOCK_BARE_COMPANIONS;

// What a question asks of its subject: an attribute and a word (whole word, lower case; Thai ones as
// written) that asks for it. A question that names none asks what its subject is ("about"). Each attribute
// is its own: "largest" is not "area", and "highest" is not "height".
struct AttributeWord {
    std::string_view attribute;
    std::string_view word;
};
extern const std::array<AttributeWord, 272> ATTRIBUTE_WORDS;
// Attributes that answer a question asking "about" its subject (what it is, what it means, how or why).
extern const std::array<std::string_view, 4> ABOUT_ATTRIBUTES;
// Words that are no subject yet change what is asked: a negation, a count or an amount, who, where, when,
// a comparison, a reason (whole words, lower case; Thai ones as written). An entry answers a question
// holding one only when it declares it: its attribute's words or answered words, or its own names.
extern const std::array<std::string_view, 28> ASKED_MODIFIERS;
// The modifiers each attribute answers besides its own words: a capital is asked with "where", an amount
// with "how many" or "เท่าไร", an origin with "who". What a thing is answers none of them.
extern const std::array<AttributeWord, 66> ANSWERED_MODIFIERS;
// Asking forms that hold a modifier without asking it ("หรือไม่": whether or not; "ไม่ทราบว่า": may I ask).
extern const std::array<std::string_view, 3> NEUTRAL_FORMS;
// What a message of each conversational kind is made of: its signal words, and the words that may stand
// beside them (particles, fillers, the system addressed) without making it a question about something else.
extern const std::array<std::string_view, 14> GREETING_WORDS;
extern const std::array<std::string_view, 8> THANKS_WORDS;
extern const std::array<std::string_view, 9> FAREWELL_WORDS;
extern const std::array<std::string_view, 36> CONVERSATION_FILLERS;
// Words by which a message addresses the system (whole words; Thai ones as the word cutter cuts them).
extern const std::array<std::string_view, 14> SYSTEM_ADDRESS_WORDS;
// Words a question about the system itself holds besides the address: its name, age, maker, abilities.
extern const std::array<std::string_view, 34> SELF_QUESTION_WORDS;
// Words of a feeling the user tells of, and the first-person words such a message has.
extern const std::array<std::string_view, 34> FEELING_WORDS;
extern const std::array<std::string_view, 11> FIRST_PERSON_WORDS;

// A request for a creative work: one of the verbs and one of the forms (whole words, lower case).
extern const std::array<std::string_view, 8> CREATIVE_VERBS;
extern const std::array<std::string_view, 24> CREATIVE_FORMS;
// Words of such a request that are no part of its subject.
extern const std::array<std::string_view, 17> CREATIVE_REQUEST_WORDS;

}  // namespace pipeline::brain::v2::reasoning::answer_gate_tables
