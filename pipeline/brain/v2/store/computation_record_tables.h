#pragma once
// Vocabulary of the computation record: the number words a message may write its numbers with, the words
// that say a value is undefined, and the words that show the role of a number a solver set aside.

#include <array>
#include <cstdint>
#include <string_view>

#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::store::computation_tables {

// A number word and its value; a multiplier ("hundred", "ร้อย") scales what stands before it.
struct NumberWord {
    std::string_view word;
    std::int64_t value;
    bool multiplier;
};
extern const std::array<NumberWord, 32> ENGLISH_NUMBER_WORDS;
extern const std::array<NumberWord, 17> THAI_NUMBER_WORDS;
// What makes a Thai number word before it part of another word ("หกเหลี่ยม" a hexagon, "ศูนย์กลาง" a
// centre, "ร้อยละ" per cent, "ห้าง" a store, "พันธุ์" a breed), not a number; the word cutter does not
// always keep these whole. A vowel or tone mark right after the number word does the same ("สามี").
extern const std::array<std::string_view, 17> THAI_NUMBER_NAME_ENDS;
// English words after which "one" is a pronoun ("which one"), not a number.
extern const std::array<std::string_view, 12> ONE_AS_PRONOUN_AFTER;

// What a reply writes just before the number it states as a result ("= 56", "คือ 32", "ทอน 20"); a
// marker of letters stands as a whole word.
extern const std::array<std::string_view, 22> RESULT_MARKERS;
// What, right after a number, makes it a term of an expression rather than a result ("8 × 1", "2π", "10%").
inline constexpr std::u32string_view EXPRESSION_CONTINUES = U"×*+-−/÷^%²³!π√.";

// An operator as a message writes it between two numbers ("+", "×", "คูณ", "divided by"), and the one it
// is in a working ('+', '-', '*', '/', '^', '%').
struct MessageOperator {
    std::string_view text;
    char op;
};
extern const std::array<MessageOperator, 28> MESSAGE_OPERATORS;
// Words a message may write before an operator word that change nothing ("แล้วบวก").
extern const std::array<std::string_view, 2> OPERATOR_LEADS;

// Words that give the number beside them a role other than a quantity: `before` it ("ถนน 4", "route 66",
// "รหัสไปรษณีย์ 10110", "ทศนิยม 2") or `after` it ("2 decimal places", "2 ตำแหน่ง"). A word of letters stands
// as a whole word.
struct NumberRoleWord {
    std::string_view word;
    std::string_view role;
};
extern const std::array<NumberRoleWord, 38> ROLE_BEFORE;
extern const std::array<NumberRoleWord, 6> ROLE_AFTER;
// Names that begin with number words ("ร้อยเอ็ด" is a province, "สามพราน" a district, "Seven-Eleven" a
// shop): written so, no number stands there.
extern const std::array<std::string_view, 14> NUMBER_WORD_NAMES;

// Words a reply says an undefined value with ("ไม่นิยาม", "undefined").
extern const std::array<std::string_view, 6> UNDEFINED_WORDS;

// A role a number may be set aside for, and the words that show it next to the number: `before` stand
// just before it ("ปี 2567", "ครั้งที่ 3"), `after` just after it ("3rd", "2024 AD").
struct SetAsideRole {
    std::string_view role;
    std::array<std::string_view, 10> before;
    std::array<std::string_view, 10> after;
};
extern const std::array<SetAsideRole, 4> SET_ASIDE_ROLES;
// The role of a number a classic puzzle's own form fixes ("ก้าวทีละ 1 หรือ 2", "x²"): a superscript
// digit shows it too.
inline constexpr std::string_view PUZZLE_FORM_ROLE = "the puzzle's own form";
// The role of the numbers of a worked example the message quotes ("5! = 120"): shown by the example
// itself, an equation of the message that holds.
inline constexpr std::string_view WORKED_EXAMPLE_ROLE = "worked example";

}  // namespace pipeline::brain::v2::store::computation_tables
