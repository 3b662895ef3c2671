#include "pipeline/brain/v2/store/reply_marks.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/text.h"

namespace pipeline::brain::v2::store {

namespace {

// Enough for every text the turns of a busy hour make; a mark older than that has done its work.
constexpr std::size_t MAX_REPLY_MARKS = 20000;

struct ReplyMarkEntry {
    ReplyMark mark;
    std::uint64_t made;  // when the text was last made; its newest place in `order`
};

struct ReplyMarkBook {
    std::mutex mu;  // guards marks, order and made
    std::unordered_map<std::string, ReplyMarkEntry> marks;
    // Every making, oldest first. A text made again gets a new place, so a fixed template that every turn
    // makes stays marked however many other texts come and go; its older places are skipped.
    std::deque<std::pair<std::string, std::uint64_t>> order;
    std::uint64_t made = 0;
};

ReplyMarkBook& reply_mark_book() {
    static auto* book = new ReplyMarkBook();  // never destroyed: turns may still run at exit
    return *book;
}

std::string reply_mark_key(std::string_view text) { return common::strip(std::string(text)); }

std::string reply_mark_put(std::string text, ReplyMark mark) {
    std::string key = reply_mark_key(text);
    if (key.empty()) return text;
    ReplyMarkBook& book = reply_mark_book();
    std::lock_guard lock(book.mu);
    const std::uint64_t made = ++book.made;
    book.marks.insert_or_assign(key, ReplyMarkEntry{mark, made});
    book.order.emplace_back(std::move(key), made);
    while (book.order.size() > MAX_REPLY_MARKS) {
        const auto& [oldest, when] = book.order.front();
        if (const auto it = book.marks.find(oldest); it != book.marks.end() && it->second.made == when)
            book.marks.erase(it);
        book.order.pop_front();
    }
    return text;
}

ReplyMark reply_mark_of(const std::string& key) {
    ReplyMarkBook& book = reply_mark_book();
    std::lock_guard lock(book.mu);
    const auto it = book.marks.find(key);
    return it == book.marks.end() ? ReplyMark::None : it->second.mark;
}

}  // namespace

std::string mark_generic(std::string text) { return reply_mark_put(std::move(text), ReplyMark::Generic); }
std::string mark_about_now(std::string text) { return reply_mark_put(std::move(text), ReplyMark::AboutNow); }

ReplyMark reply_mark(std::string_view text) {
    const std::string whole = reply_mark_key(text);
    if (whole.empty()) return ReplyMark::None;
    if (const ReplyMark m = reply_mark_of(whole); m != ReplyMark::None) return m;
    const std::size_t blank = whole.find("\n\n");
    if (blank == std::string::npos) return ReplyMark::None;
    return reply_mark_of(reply_mark_key(std::string_view(whole).substr(0, blank)));
}

}  // namespace pipeline::brain::v2::store
