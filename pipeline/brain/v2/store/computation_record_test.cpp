// The computation record's readers: the numbers a message writes (digits or words, either language), the
// working the gate works out again, and the roles a set-aside number must show in the message.

#include "pipeline/brain/v2/store/computation_record.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline/brain/v2/store/computation_record_tables.h"

namespace pipeline::brain::v2::store {
namespace {

// Keeps each number's text and drops its place and role, so a table row judges which numbers are
// read and in what order. The text is the normal form rather than the spelling: "๑,๐๐๐ + 2.50"
// gives "1000" and "2.5".
std::vector<std::string> numbers_of(std::string_view text) {
    std::vector<std::string> out;
    for (const MessageNumber& n : message_number_places(text)) out.push_back(n.text);
    return out;
}

// Number words that build one number are joined and the others stay apart: "two thousand three
// hundred" is 2 × 1000 + 3 × 100 = 2300 and "twenty five" is 25, but "five three" stays 5 and 3,
// and "zero one" stays 0 and 1. The Thai rows with an empty list hold words that merely begin with
// a number word, or contain one, so reading even one number there fails the row.
TEST(MessageNumbersTest, DigitsAndNumberWordsOfEitherLanguageAreNumbers) {
    struct Case {
        const char* text;
        // Compared as a whole vector, so an extra number, a missing one or a changed order fails
        // the row; an empty list demands that nothing is read.
        std::vector<std::string> numbers;
    } cases[] = {
        {"7 × 8", {"7", "8"}},
        {"seven times eight", {"7", "8"}},
        {"What is twenty-one plus one hundred and five?", {"21", "105"}},
        {"two thousand three hundred minus 5", {"2300", "5"}},
        {"เจ็ดคูณแปด", {"7", "8"}},
        {"สามสิบห้า บวก ๑๒", {"35", "12"}},
        {"๑,๐๐๐ + 2.50", {"1000", "2.5"}},
        {"Which one is larger, 5 or 8?", {"5", "8"}},  // "which one" is a pronoun
        {"no numbers here", {}},
        // Words that begin with a number word are no numbers.
        {"พื้นที่สามเหลี่ยม", {}},
        {"สี่เหลี่ยมจัตุรัส", {}},
        {"มุมภายในหกเหลี่ยม", {}},
        {"เก้าอี้ตัวนี้", {}},
        {"สามีของเธอ", {}},
        {"วงกลมรัศมี 7 เส้นผ่านศูนย์กลางเท่าไร", {"7"}},
        {"ไปศูนย์การค้าที่สี่แยก", {}},
        {"ห้างสรรพสินค้าเปิดกี่โมง", {}},
        {"พันธุ์ข้าวหอมมะลิ", {}},
        {"ร้อยละ 20 ของ 50", {"20", "50"}},
        {"สัปดาห์หนึ่งมีเจ็ดวัน", {"1", "7"}},
        {"someone said it", {}},
        // two numbers side by side stay two
        {"five and three", {"5", "3"}},
        {"five - three", {"5", "3"}},
        {"five three", {"5", "3"}},
        {"twenty five", {"25"}},
        {"two thousand and ten", {"2010"}},
        {"zero one", {"0", "1"}},
    };
    // A failed EXPECT lets the loop go on, so one run shows each row that broke, named by its
    // text.
    for (const Case& c : cases) EXPECT_EQ(numbers_of(c.text), c.numbers) << c.text;
}

// A number that belongs to a name, a code, a reference or an instruction is read with that role; a
// quantity beside it has none.
TEST(MessageNumbersTest, NumbersOfNamesCodesReferencesAndInstructionsHaveTheirRole) {
    struct Case {
        const char* text;
        // Written as the reader gives it back, not as the message spells it: "11" for the "Eleven"
        // of "7-Eleven", "101" for "ร้อยเอ็ด".
        const char* number;  // the first number of this value is judged
        // Empty for a plain quantity. Such rows guard against a reader that hands out roles too
        // freely, as with the 60 of "route 66 at 60 km/h".
        std::string_view role;
    } cases[] = {
        {"ร้าน 7-Eleven ขายน้ำ 3 ขวด", "7", NAME_ROLE},
        {"ร้าน 7-Eleven ขายน้ำ 3 ขวด", "11", NAME_ROLE},
        {"ร้าน 7-Eleven ขายน้ำ 3 ขวด", "3", ""},
        {"Seven-Eleven sells 3 cakes", "7", NAME_ROLE},
        {"ขับรถไปร้อยเอ็ด 3 ชั่วโมง", "101", NAME_ROLE},
        {"บ้านอยู่สามพราน", "3", NAME_ROLE},
        {"a sheet of A4 paper", "4", NAME_ROLE},
        {"covid-19 cases", "19", NAME_ROLE},
        {"รถวิ่งบนถนนสาย 1 ระยะ 60 กม.", "1", REFERENCE_ROLE},
        {"a car on route 66 at 60 km/h", "66", REFERENCE_ROLE},
        {"a car on route 66 at 60 km/h", "60", ""},
        {"บ้านเลขที่ 99 หมู่ 4", "99", REFERENCE_ROLE},
        {"บ้านเลขที่ 99 หมู่ 4", "4", REFERENCE_ROLE},
        {"ส่งไปรหัสไปรษณีย์ 10110", "10110", CODE_ROLE},
        {"postcode 10110, 4 boxes", "10110", CODE_ROLE},
        {"10 / 3 to 2 decimal places", "2", INSTRUCTION_ROLE},
        {"10 หาร 3 ทศนิยม 2 ตำแหน่ง", "2", INSTRUCTION_ROLE},
        // Sums keep their numbers: a variable, a product written with x, a count of rooms.
        {"2x - 3 = 7", "3", ""},
        {"3x4", "4", ""},
        {"มี 3 ห้อง", "3", ""},
        {"ห้าบวกสาม", "3", ""},
    };
    for (const Case& c : cases) {
        // Held in a named vector because the iterator found below points into it and is read until
        // the end of the loop body.
        const std::vector<MessageNumber> numbers = message_number_places(c.text);
        const auto it = std::find_if(numbers.begin(), numbers.end(),
                                     [&](const MessageNumber& n) { return n.text == c.number; });
        // Must stop the test here: the next line dereferences the iterator, which is undefined at
        // the end of the vector.
        ASSERT_NE(it, numbers.end()) << c.text;
        EXPECT_EQ(it->role, c.role) << c.text << " / " << c.number;
        // Ties the two readers together: for the name, code, reference and instruction roles,
        // set_aside_role_shown reads the message again and compares the role of the number at
        // exactly this place. A place that drifted between the two would fail here even with the
        // right role. Quantities are skipped because an empty role is not one that can be shown.
        if (!c.role.empty()) EXPECT_TRUE(set_aside_role_shown(c.text, it->place, c.role)) << c.text;
    }
    // A name written in number words is no number for a solver to read.
    EXPECT_EQ(number_words_as_digits("ไปร้อยเอ็ด สามวัน"), "ไปร้อยเอ็ด 3 วัน");
}

// The words of a number are replaced and the text around them is kept, so "twenty-one divided by
// three?" becomes "21 divided by 3?" with its question mark, and a text already in digits comes
// back unchanged.
TEST(MessageNumbersTest, NumberWordsAreWrittenInDigitsAtTheirPlace) {
    EXPECT_EQ(number_words_as_digits("seven times eight"), "7 times 8");
    EXPECT_EQ(number_words_as_digits("what is twenty-one divided by three?"), "what is 21 divided by 3?");
    EXPECT_EQ(number_words_as_digits("12 + 30"), "12 + 30");
    const std::vector<MessageNumber> places = message_number_places("seven times eight");
    // Guards the two index reads below, which would run past the end of a shorter vector.
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].place, 0u);
    // Places count code points of the original message, not of the rewritten one: "eight" starts
    // at 12 in "seven times eight", while its digit stands at 8 in "7 times 8".
    EXPECT_EQ(places[1].place, 12u);
}

// Builds a provenance whose working is given by its formula, with the operation list left empty.
// Slot #k stands for operand k counted from zero, so "#0 * #1" over {"7", "8"} is 7 × 8. Rows that
// want the formula derived from a single operation call ReplyProvenance::computed themselves.
ReplyProvenance worked(std::vector<std::string> operands, std::string formula, std::string value) {
    ReplyProvenance p = ReplyProvenance::computed(std::move(operands), {}, std::move(value));
    p.formula = std::move(formula);
    return p;
}

// The gate's own working: a stated value the formula does not make, or a reply that does not say it, is
// refused; undefined only when the working divides by zero and the reply says so.
TEST(RecomputeTest, TheStatedValueMustBeTheWorkingsAndTheReplyMustSayIt) {
    struct Case {
        const char* name;
        // Carries the operands, the working and the value the solver states. That value may be
        // rounded but not cut: 2 ÷ 3 passes as 0.6667 and fails as 0.6666, and 10 ÷ 3 fails as 3.
        ReplyProvenance p;
        // Checked apart from the solver's value, so a right value with a wrong reply still fails.
        // stated_results takes a number after a result marker, or one that is the whole reply: " 8
        // " states 8, while "8 × 1" states nothing. In "1/2 + 1/3 = 5/6" the 5 and the 6 are
        // joined into one result.
        std::string reply;
        // Disagrees covers a wrong value as well as a reply that states another result or none.
        // NoFormula means there is no working to check, and Unreadable that there is one which
        // cannot be worked out, such as slot #1 with a single operand or 10 ^ 100000.
        Recomputation expected;
    } cases[] = {
        {"product", worked({"7", "8"}, "#0 * #1", "56"), "7 × 8 = 56", Recomputation::Agrees},
        {"wrong product", worked({"7", "8"}, "#0 * #1", "54"), "7 × 8 = 54", Recomputation::Disagrees},
        {"right value, reply says another", worked({"7", "8"}, "#0 * #1", "56"), "7 × 8 = 54",
         Recomputation::Disagrees},
        {"implied by its one operation", ReplyProvenance::computed({"7", "8"}, {"×"}, "54"), "7 × 8 = 54",
         Recomputation::Disagrees},
        {"no working", ReplyProvenance::computed({"7", "8"}, {"word_problem"}, "x"), "x",
         Recomputation::NoFormula},
        {"precedence and brackets", worked({"12", "8", "3"}, "#0 + #1 * #2", "36"), "= 36",
         Recomputation::Agrees},
        {"true division shown rounded", worked({"2", "3"}, "#0 / #1", "0.6667"), "2 ÷ 3 = 0.6667",
         Recomputation::Agrees},
        {"rounded the wrong way", worked({"2", "3"}, "#0 / #1", "0.6666"), "2 ÷ 3 = 0.6666",
         Recomputation::Disagrees},
        {"a half is not its whole part", worked({"7", "2"}, "#0 / #1", "3"), "7 ÷ 2 = 3",
         Recomputation::Disagrees},
        {"negative value", worked({"3", "7"}, "#0 - #1", "-4"), "3 - 7 = -4", Recomputation::Agrees},
        {"negative value said positive", worked({"3", "7"}, "#0 - #1", "4"), "3 - 7 = 4",
         Recomputation::Disagrees},
        {"factorial", worked({"6"}, "#0!", "720"), "6! = 720", Recomputation::Agrees},
        {"big power exactly",
         worked({"3", "100"}, "#0 ^ #1", "515377520732011331036461129765621272702107522001"),
         "3^100 = 515377520732011331036461129765621272702107522001", Recomputation::Agrees},
        {"big power one digit off",
         worked({"3", "100"}, "#0 ^ #1", "515377520732011331036461129765621272702107522002"),
         "3^100 = 515377520732011331036461129765621272702107522002", Recomputation::Disagrees},
        {"circle area with pi", worked({"5"}, "pi * #0 ^ 2", "78.54"), "พื้นที่ = 78.54", Recomputation::Agrees},
        {"division by zero followed by terms", worked({"10", "0", "5"}, "#0 / #1 + #2", "undefined"),
         "10 ÷ 0 + 5 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ", Recomputation::Agrees},
        {"division by zero given a value", worked({"10", "0", "5"}, "#0 / #1 + #2", "5"), "10 ÷ 0 + 5 = 5",
         Recomputation::Disagrees},
        {"undefined where nothing divides by zero", worked({"10", "2"}, "#0 / #1", "undefined"), "undefined",
         Recomputation::Disagrees},
        {"operands written as words", ReplyProvenance::computed({"สอง", "สาม"}, {"**"}, "8"), "2 ^ 3 = 8",
         Recomputation::Agrees},
        {"operands written as words, wrong value", ReplyProvenance::computed({"three", "two"}, {"**"}, "6"),
         "3 ^ 2 = 6", Recomputation::Disagrees},
        {"slot past the operands", worked({"7"}, "#0 * #1", "56"), "56", Recomputation::Unreadable},
        {"a power past the size bound", worked({"10", "100000"}, "#0 ^ #1", "1"), "1",
         Recomputation::Unreadable},
        {"2 ^ 10000 worked out exactly", worked({"2", "10000"}, "#0 ^ #1 - #0 ^ #1", "0"), "= 0",
         Recomputation::Agrees},
        {"text that is no formula", worked({"7"}, "system(#0)", "7"), "7", Recomputation::Unreadable},
        // A whole number never states a fractional value, stated by the solver or by the reply.
        {"a third stated whole", worked({"10", "3"}, "#0 / #1", "3"), "10 ÷ 3 = 3", Recomputation::Disagrees},
        {"a third, reply whole", worked({"10", "3"}, "#0 / #1", "3.3333"), "10 ÷ 3 = 3",
         Recomputation::Disagrees},
        {"a third rounded", worked({"10", "3"}, "#0 / #1", "3.3333"), "10 ÷ 3 = 3.3333",
         Recomputation::Agrees},
        {"under a half stated as 0", worked({"1", "3"}, "#0 / #1", "0"), "1 ÷ 3 = 0",
         Recomputation::Disagrees},
        {"a root stated whole", worked({"2", "0.5"}, "#0 ^ #1", "1"), "2^0.5 = 1", Recomputation::Disagrees},
        {"a root rounded", worked({"2", "0.5"}, "#0 ^ #1", "1.4142"), "2^0.5 = 1.4142",
         Recomputation::Agrees},
        {"a whole value out of doubles", worked({"2"}, "sqrt(#0) * sqrt(#0)", "2"), "= 2",
         Recomputation::Agrees},
        {"a fraction in lowest terms", worked({"1", "2", "1", "3"}, "#0 / #1 + #2 / #3", "5/6"),
         "1/2 + 1/3 = 5/6", Recomputation::Agrees},
        {"another fraction", worked({"1", "2", "1", "3"}, "#0 / #1 + #2 / #3", "5/6"), "1/2 + 1/3 = 5/7",
         Recomputation::Disagrees},
        // The value is read where the reply states its result, never from an operand it restates.
        {"the operand is not the result", worked({"8", "1"}, "#0 * #1", "8"), "8 × 1 = 9",
         Recomputation::Disagrees},
        {"the result equal to an operand", worked({"8", "1"}, "#0 * #1", "8"), "8 × 1 = 8",
         Recomputation::Agrees},
        {"no result stated", worked({"8", "1"}, "#0 * #1", "8"), "8 × 1", Recomputation::Disagrees},
        {"a reply that is the value", worked({"8", "1"}, "#0 * #1", "8"), " 8 ", Recomputation::Agrees},
        {"a step is not the result", worked({"3", "4"}, "sqrt(#0 ^ 2 + #1 ^ 2)", "5"), "√(3² + 4²) = √25 = 6",
         Recomputation::Disagrees},
        {"a year in the other era", worked({"2024"}, "#0 + 543", "2567"), "ปี ค.ศ. 2024 ตรงกับ พ.ศ. 2567",
         Recomputation::Agrees},
        {"the year asked is no result", worked({"2024"}, "#0 + 543", "2024"), "ปี ค.ศ. 2024 ตรงกับ พ.ศ. 2024",
         Recomputation::Disagrees},
        {"a result after a word", worked({"2", "4", "8", "16"}, "#3 * 2", "32"),
         "ลำดับถัดไปคือ 32 (ลำดับเรขาคณิต คูณ 2 ทุกครั้ง)", Recomputation::Agrees},
        // Integers are exact at any size: a product worked out in doubles is wrong in its last digits.
        {"nine-digit product", worked({"123456789", "987654321"}, "#0 * #1", "121932631112635269"),
         "123456789 × 987654321 = 121932631112635269", Recomputation::Agrees},
        {"nine-digit product in doubles", worked({"123456789", "987654321"}, "#0 * #1", "121932631112635264"),
         "123456789 × 987654321 = 121932631112635264", Recomputation::Disagrees},
    };
    // The message is empty, so there is no written operator to hold the formula against, and the
    // table judges just the value and the reply. The comparison with the message has its own test
    // below.
    for (const Case& c : cases) EXPECT_EQ(check_recomputed(c.p, "", c.reply), c.expected) << c.name;
}

// The working's operations are the ones the message writes between its numbers.
TEST(RecomputeTest, TheWorkingDoesWhatTheMessageWritesBetweenItsNumbers) {
    // The refused rows are consistent in themselves: for "8 + 1" the working 8 × 1 does make 8 and
    // the reply says so, yet the message asks for a sum. Just the comparison with the message can
    // refuse them.
    struct Case {
        const char* message;
        std::vector<std::string> operands;
        // Brackets between two slots do not hide their operator. In "10 หาร 2 แล้วคูณ 3" the lead
        // "แล้ว" is dropped and "คูณ" asks for '*', which "((#0) / #1) * #2" writes between #1 and
        // #2; with "+ #2" the join is '+' and the row is refused. For "1-9", "(#1 - #0) / 2 + 1"
        // gives 8 / 2 + 1 = 5 and never writes #0 right before #1, so the dash may be a range,
        // whereas "#0 + #1" joins them by another operator.
        const char* formula;
        const char* value;
        const char* reply;
        Recomputation expected;
    } cases[] = {
        {"8 + 1", {"8", "1"}, "#0 + #1", "9", "8 + 1 = 9", Recomputation::Agrees},
        {"8 + 1", {"8", "1"}, "#0 * #1", "8", "8 × 1 = 8", Recomputation::Disagrees},
        {"8 บวก 1 เท่ากับเท่าไร", {"8", "1"}, "#0 * #1", "8", "8 × 1 = 8", Recomputation::Disagrees},
        {"what is six times seven", {"six", "seven"}, "#0 * #1", "42", "6 × 7 = 42", Recomputation::Agrees},
        {"what is six times seven",
         {"six", "seven"},
         "#0 + #1",
         "13",
         "6 + 7 = 13",
         Recomputation::Disagrees},
        {"2 + 3 * 4", {"2", "3", "4"}, "#0 + #1 * #2", "14", "2 + 3 * 4 = 14", Recomputation::Agrees},
        {"10 หาร 2 แล้วคูณ 3",
         {"10", "2", "3"},
         "((#0) / #1) * #2",
         "15",
         "10 / 2 * 3 = 15",
         Recomputation::Agrees},
        {"10 หาร 2 แล้วคูณ 3",
         {"10", "2", "3"},
         "((#0) / #1) + #2",
         "8",
         "10 / 2 + 3 = 8",
         Recomputation::Disagrees},
        {"3 - -4", {"3", "-4"}, "#0 - #1", "7", "3 - -4 = 7", Recomputation::Agrees},
        {"2 ^ 10", {"2", "10"}, "#0 * #1", "20", "= 20", Recomputation::Disagrees},
        // A dash or a slash may write a range or a date: a working that reads it so does not join them.
        {"จำนวนคี่ 1-9 มีกี่ตัว", {"1", "9"}, "(#1 - #0) / 2 + 1", "5", "มี 5 ตัว", Recomputation::Agrees},
        {"จำนวนคี่ 1-9 มีกี่ตัว", {"1", "9"}, "#0 + #1", "10", "มี 10 ตัว", Recomputation::Disagrees},
    };
    for (const Case& c : cases) {
        // Must exist before the note calls below, which take no record and so reach it without
        // being told which one. A new record for each row keeps one row's operands out of the next
        // row's slots.
        ComputationRecord record;
        // The order of noting fixes the slots: the first operand is #0, so the list must follow
        // the numbering the formula uses.
        for (const std::string& o : c.operands) note_operand(o);
        note_formula(c.formula, c.value);
        const ReplyProvenance p = record.provenance(c.message, c.reply);
        // operations_as_asked returns true without comparing anything when the places and the
        // operands differ in number, so without this check an agreeing row could pass with its
        // operators never looked at.
        ASSERT_EQ(p.operand_places.size(), c.operands.size()) << c.message;
        // Takes the same message the provenance was built from, since the operand places are
        // positions in that text and mean nothing in another.
        EXPECT_EQ(check_recomputed(p, c.message, c.reply), c.expected) << c.message << " / " << c.formula;
    }
}

// A number set aside counts only where the message shows its role at that very number.
TEST(SetAsideRoleTest, TheRoleMustStandInTheMessageAtTheNumber) {
    namespace ct = computation_tables;
    struct Case {
        const char* message;
        const char* number;  // the first occurrence is judged
        // Matched whole against the role names, after which the words beside the number decide. A
        // year also needs three or four digits: "ปี 2567" shows it, and "มี 2567 บาท" has the
        // digits but no year word.
        std::string_view role;
        // For a worked example the place must lie inside an equation that holds. "5! = 120" covers
        // places 0 to 7, so the 5 at 0 and the 120 at 5 count, and the 2 of "6! × 2" at 19 does
        // not.
        bool shown;
    } cases[] = {
        {"5! = 120 แล้ว 6! เท่ากับเท่าไร", "120", ct::WORKED_EXAMPLE_ROLE, true},
        {"5! = 120 แล้ว 6! เท่ากับเท่าไร", "5", ct::WORKED_EXAMPLE_ROLE, true},
        {"5! = 120 แล้ว 6! × 2 เท่ากับเท่าไร", "2", ct::WORKED_EXAMPLE_ROLE, false},
        {"5! = 100 แล้ว 6! เท่ากับเท่าไร", "100", ct::WORKED_EXAMPLE_ROLE, false},  // the example does not hold
        {"ปี 2567 มีกี่วัน", "2567", "year", true},
        {"มี 2567 บาท", "2567", "year", false},
        {"the 3rd number of 4, 8, 12", "3", "ordinal", true},
        {"ครั้งที่ 3 ได้ 5 คะแนน", "3", "ordinal", true},
        {"ครั้งที่ 3 ได้ 5 คะแนน", "5", "ordinal", false},
        {"มีไข่ 10 ฟอง แตก 2 ฟอง ทอด 2 ฟอง", "2", "eggs already broken", false},  // the first 2 is the broken
        {"มีไข่ 10 ฟอง ทอด 3 ฟอง", "3", "eggs already broken", true},
        {"มีไข่ 10 ฟอง ซื้อเพิ่ม 6 ฟอง", "6", "eggs already broken", false},
        {"ปี 2567 มีกี่วัน", "2567", "all the rest", false},  // a role nobody can look for
    };
    for (const Case& c : cases) {
        std::size_t place = 0;
        // A flag of its own is needed because 0 is a real place: the 5 of "5! = 120" stands there.
        bool found = false;
        for (const MessageNumber& n : message_number_places(c.message))
            if (n.text == c.number) {
                place = n.place;
                found = true;
                break;
            }
        // Without this stop a number the reader missed would be judged at place 0, and a row
        // expecting false could pass for the wrong reason.
        ASSERT_TRUE(found) << c.message;
        EXPECT_EQ(set_aside_role_shown(c.message, place, c.role), c.shown) << c.message << " / " << c.number;
    }
}

// Follows one working from the note calls through provenance and its dictionary form to the
// restart that clears it.
TEST(ComputationRecordTest, TheWorkingNotedIsCarriedWithItsValue) {
    ComputationRecord record;
    note_operand("7");
    note_operand("8");
    note_operation("*");
    note_formula("#0 * #1", "56");
    // The operands were noted as digits while the message spells them out, so finding them takes
    // the reader's values and not a text search. The reply and the "word" passed here do not
    // displace what was noted: the value stays 56 and its kind comes back as "number".
    const ReplyProvenance p = record.provenance("seven times eight", "7 × 8 = 56", "word");
    EXPECT_EQ(p.formula, "#0 * #1");
    EXPECT_EQ(p.value, "56");
    EXPECT_EQ(p.value_kind, "number");
    EXPECT_EQ(p.operand_places, (std::vector<std::size_t>{0, 12}));
    // The formula has to survive the trip through the dictionary, or a provenance read back would
    // have lost its working.
    EXPECT_EQ(ReplyProvenance::from_dict(p.to_dict()).formula, "#0 * #1");
    // After a restart the same record must start empty; otherwise the next reply would carry "#0 *
    // #1" from the one before.
    record.restart();
    EXPECT_TRUE(record.provenance("x", "v").formula.empty());
}

}  // namespace
}  // namespace pipeline::brain::v2::store
