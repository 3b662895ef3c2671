#pragma once
// The words of secret_scan (defined in secret_scan_tables.cpp), one entry per line. English words are compared
// lower-cased and whole; Thai words are found inside a run of Thai text.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::store::secret_scan_tables {

// Words that name a secret on their own: the value beside them is masked in almost any shape.
extern const std::array<std::string_view, 25> STRONG_WORDS;
// The strong words that name a password: after "is" any value is taken ("my password is sunshine"), while
// after another strong word it must look chosen ("the secret to happiness is kindness" stays).
extern const std::array<std::string_view, 10> PASSWORD_WORDS;
extern const std::array<std::string_view, 6> THAI_PASSWORD_WORDS;
// Words that name a secret only sometimes ("key", "pass", "pin", "code"): only an opaque value beside
// them, or one given after "is" / ":" / "=", is masked.
extern const std::array<std::string_view, 8> WEAK_WORDS;
// Words before "key" that make it an API key rather than a keyboard key or a key point.
extern const std::array<std::string_view, 12> KEY_QUALIFIERS;
// Thai words that name a secret, strong and weak.
extern const std::array<std::string_view, 12> THAI_STRONG_WORDS;
extern const std::array<std::string_view, 4> THAI_WEAK_WORDS;
// Thai compounds that hold a weak word but name no secret (a postal code, a product code, a keyboard,
// to encrypt).
extern const std::array<std::string_view, 22> THAI_NOT_SECRET;
// What gives a value after a secret's name: "my password is X", "it's X" (spoken), "password - X" (written).
extern const std::array<std::string_view, 5> SPOKEN_MARKERS;
extern const std::array<std::string_view, 2> WRITTEN_MARKERS;
// Thai copulas that end a run naming a secret and give the value after it ("รหัสผ่านคือ X").
extern const std::array<std::string_view, 7> THAI_MARKERS;
// Words about a secret rather than its value ("password length is 12", "token limit is 4096", "the
// --password flag"): after one, nothing is taken as the value.
extern const std::array<std::string_view, 38> ATTRIBUTE_WORDS;
// Words that follow a marker and are no value ("the password is wrong", "token is required"): these, which
// describe, and PHRASE_BREAKS, which build the sentence.
extern const std::array<std::string_view, 60> STOP_VALUES;
// Words after a number that make it a count ("is 12 characters long").
extern const std::array<std::string_view, 12> UNIT_WORDS;
// Parts of an option's name after the secret part that make its value no secret ("--key-file path").
extern const std::array<std::string_view, 12> NOT_VALUE_PARTS;
// Long options whose value is a secret though no part names one ("--user admin:pw" keeps the name).
extern const std::array<std::string_view, 4> USER_OPTIONS;

// Words that end a value of several words and are never its first word: pronouns, auxiliaries, requests and the joints of a sentence ("my password is blue sky forever can you keep it").
extern const std::array<std::string_view, 61> FUNCTION_WORDS;
// Digits spelled out, one by one ("four eight two one").
extern const std::array<std::string_view, 11> NUMBER_WORDS;
// Thai digits spelled out, written together or apart ("สี่แปดสองหนึ่ง").
extern const std::array<std::string_view, 10> THAI_NUMBER_WORDS;
// Words between a value and the name after it ("hunter2 is my password", "use X as the token").
extern const std::array<std::string_view, 3> BEFORE_MARKERS;
// Words that ask someone for a secret's value ("what is your password?", "enter your PIN"): the next message of the conversation is its answer.
extern const std::array<std::string_view, 11> ASK_WORDS;
// Words that make the "name:value" after them a login and its password ("login admin:toor").
extern const std::array<std::string_view, 10> LOGIN_WORDS;
// The same in Thai.
extern const std::array<std::string_view, 8> THAI_LOGIN_WORDS;
// Thai words that make a secret someone's own ("รหัสผ่านของผม"): a value of Thai words after it is taken.
extern const std::array<std::string_view, 17> THAI_POSSESSIVES;
// Thai words for the one asked ("รหัสผ่านของคุณคืออะไร").
extern const std::array<std::string_view, 7> THAI_SECOND_PERSON;
// Thai words that ask for a secret's value when they stand just before its name ("ขอรหัสผ่านหน่อย", "กรุณาใส่รหัสผ่าน").
extern const std::array<std::string_view, 8> THAI_ASK_WORDS;
// Thai words that ask how or why rather than for the value ("ใส่รหัสผ่านยังไง").
extern const std::array<std::string_view, 12> THAI_NOT_ASKING;
// Polite particles and question tags that end a Thai sentence, never part of the value before them.
extern const std::array<std::string_view, 23> THAI_PARTICLES;
// Thai words that begin the next part of a sentence, where a value written together with it ends ("แมวดำช่วยจำไว้").
extern const std::array<std::string_view, 15> THAI_CLAUSE_WORDS;
// Thai words that, first after a secret's name, say something about it rather than give it ("รหัสผ่านคือผิด", "รหัสผ่านเป็นตัวเลข 6 หลัก").
extern const std::array<std::string_view, 48> THAI_VALUE_STOPS;

// The words after a marker that are no value and build a sentence rather than describe (articles,
// negations, question words, prepositions): a passphrase goes on over "correct" or "simple", never these.
extern const std::array<std::string_view, 43> PHRASE_BREAKS;
// Verbs that make "to" give a password's value ("I changed my password to sunshine").
extern const std::array<std::string_view, 8> SET_VERBS;
// Words before "phrase" that make it a passphrase ("seed phrase", "recovery phrase").
extern const std::array<std::string_view, 7> PHRASE_QUALIFIERS;
// Thai copulas between a value and the name after it ("hunter2 คือรหัสผ่าน", "ใช้ X เป็นรหัสผ่าน").
extern const std::array<std::string_view, 2> THAI_BEFORE_MARKERS;
// The Thai word that asks what something is; after "คือ" (THAI_DEFINING) it asks what the word means.
extern const std::array<std::string_view, 1> THAI_WHAT;
extern const std::array<std::string_view, 1> THAI_DEFINING;
// Words that may close a request for a secret after its name ("password please").
extern const std::array<std::string_view, 3> ASK_ENDINGS;
// The only words that may stand before a secret's name asked for without an asking word ("your password?").
extern const std::array<std::string_view, 3> BARE_ASK_WORDS;
// Words before a secret's name that make a question about the word, not a request for its value ("what is a password?").
extern const std::array<std::string_view, 3> ABOUT_WORDS;
// Words before a secret's name that make it someone's own ("my password").
extern const std::array<std::string_view, 2> OWN_WORDS;
// Names of a phrase of many words whose value is every word of its clause (a wallet's seed phrase).
extern const std::array<std::string_view, 3> PHRASE_NAMES;
// Names of a passphrase, whose words before "is my passphrase" go with it.
extern const std::array<std::string_view, 2> PASSPHRASE_NAMES;
// Words before "pass" that make it a password ("wifi pass"), not a ticket ("bus pass").
extern const std::array<std::string_view, 12> PASS_QUALIFIERS;
// Words before a secret's name that make the value a part of it ("the second half of my key is"), which
// need not look like a key on its own.
extern const std::array<std::string_view, 9> PART_WORDS;
extern const std::array<std::string_view, 5> THAI_PART_WORDS;
// Words before a part word that give the first of several parts ("the first half of my token: ..."), and
// the Thai words for it ("ส่วนแรก"): the next message of the conversation may bring the rest.
extern const std::array<std::string_view, 4> FIRST_PART_WORDS;
// Words before a part word that number it ("the second part"): after a secret was named, its value follows.
extern const std::array<std::string_view, 10> ORDINAL_WORDS;
extern const std::array<std::string_view, 4> THAI_FIRST_PARTS;
}  // namespace pipeline::brain::v2::store::secret_scan_tables
