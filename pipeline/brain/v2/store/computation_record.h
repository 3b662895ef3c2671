#pragma once
// What a computation consumed, noted by the code that reads each operand at the moment it reads it. A
// solver opens a record around one attempt at a message; the number readers it calls note every number they
// read, the solver notes what it did with them and any number it read and set aside on purpose; the record
// then makes the value's provenance, with the working the solver wrote. What a value was worked out from is
// what its solver read, not what its text restates; the reply is read only to see that it says the value
// the working makes (check_recomputed).
//
// Records are per thread and nest (the innermost open one is noted); a note with no record open is dropped.
// Any thread (number words are cut under the word cutter's shared lock); a record must be closed on the
// thread that opened it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::store {

// A number a message writes: as a plain number ("1,000" as "1000", Thai digits as Arabic, "2.50" as "2.5",
// "007" as "7", no sign), where it stands (the code point of its first digit), and the role it has when
// it is no quantity of a sum but part of a name, a code, a reference or an instruction ("7-Eleven",
// "ร้อยเอ็ด", "route 66", "postcode 10110", "to 2 decimal places"): NAME_ROLE, CODE_ROLE, REFERENCE_ROLE
// or INSTRUCTION_ROLE, empty for a quantity.
struct MessageNumber {
    std::string text;
    std::size_t place = 0;
    std::string role;
};
inline constexpr std::string_view NAME_ROLE = "part of a name";
inline constexpr std::string_view CODE_ROLE = "a code";
inline constexpr std::string_view REFERENCE_ROLE = "a reference";
inline constexpr std::string_view INSTRUCTION_ROLE = "an instruction";

// Every number the text writes, in order, repeats kept: in digits (Arabic or Thai; superscript digits,
// "x²", count as digits) or in number words of either language ("seven", "twenty-one", "สามสิบห้า"), a
// run of number words being one number at the place of its first word.
std::vector<MessageNumber> message_number_places(std::string_view text);
// The text with every run of number words that is a quantity written in digits ("seven times eight" ->
// "7 times 8"; "ร้อยเอ็ด" stays a province), so a solver reads the same numbers the gate does.
std::string number_words_as_digits(std::string_view text);
// A number as message_number_places writes it; "" for a text without a digit (a number written as a word).
std::string normal_number(std::string_view text);

class ComputationRecord {
public:
    ComputationRecord();
    ~ComputationRecord();
    ComputationRecord(const ComputationRecord&) = delete;
    ComputationRecord& operator=(const ComputationRecord&) = delete;

    // Forgets what was noted: a rule that read numbers and then did not answer consumed nothing.
    void restart();
    const std::vector<std::string>& operands() const { return operands_; }
    const std::vector<std::string>& operations() const { return operations_; }

    // The provenance of `value` worked out for `message` from what was noted: each operand with its place
    // in the message (the first occurrence not yet taken), the operations, the numbers set aside.
    ReplyProvenance provenance(std::string_view message, std::string value,
                               std::string value_kind = "number") const;

private:
    friend void note_operand(std::string_view);
    friend void note_operation(std::string_view);
    friend void note_set_aside(std::string_view, std::string_view);
    friend void restart_computation_record();
    friend void note_rest_set_aside(std::string_view);
    friend void note_formula(std::string_view, std::string_view);
    friend std::size_t noted_operand_count();
    friend bool formula_noted();
    // True when the innermost open record's solver answered with a word (note_word_answer).
    bool word_answer_noted();
    friend void note_word_answer(std::string_view);
    friend bool word_answer_noted();

    ComputationRecord* outer_ = nullptr;
    std::string formula_;  // the value's working over the operands noted, when the solver wrote it
    std::string value_;    // the value that working states
    std::string word_;     // the word (or list of words) the solver answers with, when it answers no number
    std::string rest_reason_;  // every number no operand took is set aside for this role, when given
    std::vector<std::string> operands_;
    std::vector<std::string> operations_;
    std::vector<SetAside> set_aside_;
};

// Notes on the innermost open record of this thread; nothing when none is open.
void note_operand(std::string_view text);
void note_operation(std::string_view op);
// A number the solver read and does not use, with the role it plays in the message (never empty; see
// set_aside_role_shown).
void note_set_aside(std::string_view text, std::string_view reason);
// The rule uses only the numbers it read and sets every other number of the message aside for this role
// ("worked example", "eggs already broken"); the gate admits the value only where the message shows that
// role at each such number.
void note_rest_set_aside(std::string_view role);
// The value's working over the operands noted so far on this record ("#k" for the k-th of them, in the
// order noted: "#0 × #1", "#0!") and the value it states; the gate works it out again.
void note_formula(std::string_view formula, std::string_view value);

// The solver answers with a word, a name or a list of words (a weekday, the odd one out, an order), not
// with a number: the value is that text, of kind "word", and the gate admits it only where the reply says it.
// A number is never a word answer: the gate asks a value that reads as a number for its working.
void note_word_answer(std::string_view value);

// What a record's working comes to, as the gate works it out from the record alone.
inline constexpr std::string_view UNDEFINED_VALUE = "undefined";
struct RecomputedValue {
    bool undefined = false;  // something in it divides by zero
    bool exact = false;      // `exact_text` holds the value as an exact fraction ("7/2", "56")
    std::string exact_text;
    double approx = 0;
};
// The formula of the record (or the one its single arithmetic operation on two operands makes) worked
// out over its operands; nothing when it has none or it cannot be read.
std::optional<RecomputedValue> recompute(const ReplyProvenance& p);
enum class Recomputation {
    NoFormula,   // the record carries no working
    Unreadable,  // it carries one the gate cannot read
    Agrees,      // the stated value is the working's and the reply states it as its result (or says
                 // "undefined")
    Disagrees,   // the stated value, or the reply's result, says another value, or the working does to
                 // the message's numbers another operation than the message writes between them
};
// `message` is the question the value answers, `reply` the text handed out for it.
Recomputation check_recomputed(const ReplyProvenance& p, std::string_view message, std::string_view reply);
// True when the message shows, at the number standing at `place`, the role it was set aside for: a year
// word before it, an ordinal's ending, an equation of the message that holds for a worked example, or the
// role the number reader itself gives it (a name, a code, a reference, an instruction).
bool set_aside_role_shown(std::string_view message, std::size_t place, std::string_view role);
// How many operands the innermost open record holds (0 when none is open): the slot the next one takes.
std::size_t noted_operand_count();
// True when a record is open on this thread, and when the innermost one carries a working (note_formula).
bool computation_record_open();
bool formula_noted();
// True when the innermost open record's solver answered with a word (note_word_answer).
bool word_answer_noted();
// restart() on the innermost open record, for a rule loop that does not hold the record itself.
void restart_computation_record();

}  // namespace pipeline::brain::v2::store
