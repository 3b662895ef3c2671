// Vocabulary of the conversation memory, one entry per line.

#include "pipeline/brain/v3/conversation_memory_tables.h"

#include <cstddef>

namespace pipeline::brain::v3::tables {

namespace {

// Giving a std::array fewer initialisers than its size still compiles and leaves empty views at
// the end, so every entry is looked at.
template <std::size_t N>
constexpr bool filled(const std::array<std::string_view, N>& a) {
    for (const auto& x : a) {
        if (x.empty()) return false;
    }
    return true;
}

}  // namespace

constexpr std::array<std::string_view, 3> PRONOUNS = {
    "มัน",
    "ตัวนั้น",
    "สิ่งนั้น",
};

constexpr std::array<std::string_view, 22> PRONOUN_COMPOUNDS = {
    "น้ำมัน",
    "ไขมัน",
    "มันฝรั่ง",
    "มันสำปะหลัง",
    "มันเทศ",
    "มันแกว",
    "มันม่วง",
    "มันเผา",
    "มันต้ม",
    "มันสมอง",
    "มันวาว",
    "มันเงา",
    "มันปู",
    "มันหมู",
    "ข้าวมัน",
    "ผิวมัน",
    "มันส์",
    "เยอรมัน",
    "โรมัน",
    "ออตโตมัน",
    "นอร์มัน",
    "ชูมัน",
};

// A size raised to 4 with only three words listed would stop the build here, before an empty entry
// could reach the pronoun search.
static_assert(filled(PRONOUNS));
static_assert(filled(PRONOUN_COMPOUNDS));

}  // namespace pipeline::brain::v3::tables
