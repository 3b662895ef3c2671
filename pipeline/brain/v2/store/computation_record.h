#pragma once
// What a computation consumed, noted by the code that reads each operand at the moment it reads it. A
// solver opens a record around one attempt at a message; the number readers it calls note every number they
// read, the solver notes what it did with them and any number it read and set aside on purpose; the record
// then makes the value's provenance. Nothing here reads the reply: what a value was worked out from is what
// its solver read, not what its text restates.
//
// Records are per thread and nest (the innermost open one is noted); a note with no record open is dropped.
// Any thread; a record must be closed on the thread that opened it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::store {

// A number a message writes: as a plain number ("1,000" as "1000", Thai digits as Arabic, "2.50" as "2.5",
// "007" as "7", no sign) and where it stands (the code point of its first digit).
struct MessageNumber {
    std::string text;
    std::size_t place = 0;
};

// Every number the text writes, in order, repeats kept. Superscript digits ("x²") count as digits.
std::vector<MessageNumber> message_number_places(std::string_view text);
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

    ComputationRecord* outer_ = nullptr;
    std::string rest_reason_;  // every number no operand took is set aside for this reason, when given
    std::vector<std::string> operands_;
    std::vector<std::string> operations_;
    std::vector<SetAside> set_aside_;
};

// Notes on the innermost open record of this thread; nothing when none is open.
void note_operand(std::string_view text);
void note_operation(std::string_view op);
// A number the solver read and does not use, with why (never empty).
void note_set_aside(std::string_view text, std::string_view reason);
// The rule uses only the numbers it read and sets every other number of the message aside, for this
// reason ("the worked example the question gives", "the puzzle's fixed step sizes").
void note_rest_set_aside(std::string_view reason);
// restart() on the innermost open record, for a rule loop that does not hold the record itself.
void restart_computation_record();

}  // namespace pipeline::brain::v2::store
