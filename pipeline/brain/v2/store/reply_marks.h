#pragma once
// What an engine says of a text it makes, at the moment it makes it: a fixed fallback that answers no
// question (a verdict template, a persona's prompt, an echo, a stock sentence) is marked generic, and a
// reply computed from the clock (the time, today's date) is marked as about now. Marks follow the text
// itself, exactly as made, so that they hold wherever the text travels (a stage, a world, a fusion) and no
// later step has to recognise such a text by its words.
//
// Thread-safe. The marks are a bounded, process-wide record: the oldest marks go first past the bound.

#include <string>
#include <string_view>

namespace pipeline::brain::v2::store {

enum class ReplyMark { None, Generic, AboutNow };

// Marks `text` and returns it, so that a maker can write `return mark_generic(text);`.
std::string mark_generic(std::string text);
std::string mark_about_now(std::string text);

// The mark of `text`: of the text itself, else of its first paragraph (notes a later step appends after a
// blank line do not unmark it). None for a text nobody marked.
ReplyMark reply_mark(std::string_view text);
inline bool is_generic_text(std::string_view text) { return reply_mark(text) == ReplyMark::Generic; }
inline bool is_about_now_text(std::string_view text) { return reply_mark(text) == ReplyMark::AboutNow; }

}  // namespace pipeline::brain::v2::store
