#include "pipeline/brain/v2/store/reply_marks.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/text.h"

namespace pipeline::brain::v2::store {

namespace {

// Enough for every text the turns of a busy hour make; a mark older than that has done its work.
constexpr std::size_t MAX_REPLY_MARKS = 20000;

struct ReplyMarkBook {
    std::mutex mu;  // guards marks and order
    std::unordered_map<std::string, ReplyMark> marks;
    std::deque<std::string> order;  // oldest first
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
    auto [it, fresh] = book.marks.insert_or_assign(key, mark);
    if (fresh) {
        book.order.push_back(std::move(key));
        if (book.order.size() > MAX_REPLY_MARKS) {
            book.marks.erase(book.order.front());
            book.order.pop_front();
        }
    }
    return text;
}

ReplyMark reply_mark_of(const std::string& key) {
    ReplyMarkBook& book = reply_mark_book();
    std::lock_guard lock(book.mu);
    const auto it = book.marks.find(key);
    return it == book.marks.end() ? ReplyMark::None : it->second;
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
