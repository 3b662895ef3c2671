#pragma once
// The reasoning engine's teacher: it asks the answer engine through the process-wide adapter and turns a
// usable answer into a teaching record. Any thread may call it (the adapter serialises the engine).

#include <optional>
#include <string>

#include "common/json.h"

namespace pipeline::brain::v3 {

class RorezE3Adapter;

// Answers shorter than this (in characters, after trimming) teach nothing.
inline constexpr std::size_t TEACHER_MIN_ANSWER_CHARS = 10;

class GPT4oTeacher {
public:
    // Uses `adapter`, which must outlive the teacher; by default the process-wide adapter.
    GPT4oTeacher();
    explicit GPT4oTeacher(RorezE3Adapter& adapter);

    // {"method": "teacher_roreze3", "answer", "explanation" (the same text), "steps" ([the same text])},
    // or nothing when the engine gives no usable answer. Never throws.
    std::optional<common::Json> ask(const std::string& problem, const std::string& context = "");

private:
    RorezE3Adapter& adapter_;
};

}  // namespace pipeline::brain::v3
