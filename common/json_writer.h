#pragma once
// A canonical-JSON writer that builds one hashed text from parts, for records that write their own
// fixed, sorted keys (the text's rules are those of canonical_dumps in common/json.h).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/json.h"

namespace common {

// Builds one canonical text from parts, for records whose keys are a fixed set the caller writes in
// sorted order itself (no map is built, nothing is sorted). The text is laid into this thread's scratch
// buffer, reused by every writer on the thread (a second writer alive at the same time gets a buffer of
// its own), so a hashed text costs no allocation; text() is valid until the writer is destroyed.
class CanonicalWriter {
  public:
    explicit CanonicalWriter(bool ascii, bool compact = false);
    ~CanonicalWriter();
    CanonicalWriter(const CanonicalWriter&) = delete;
    CanonicalWriter& operator=(const CanonicalWriter&) = delete;

    // Written as it stands: braces, quoted keys and separators.
    void raw(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        cur_ += text.size();
    }
    // As a JSON string, with the escapes of canonical_dumps.
    void string(std::string_view text);
    void integer(int64_t value);
    // The canonical text of `value` (keys sorted at every level).
    void value(const Json& value);

    std::string_view text() const { return {begin_, static_cast<std::size_t>(cur_ - begin_)}; }
    bool ascii() const { return ascii_; }
    bool compact() const { return compact_; }

    // Room for `n` more bytes at the returned pointer; commit() what was written there.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void commit(std::size_t n) { cur_ += n; }
    // For writers that keep the cursor in a local while they write many small parts: the end of the
    // room at the cursor, and the cursor set to `at` (between the cursor and limit()).
    char* limit() const { return end_; }
    void seek(char* at) { cur_ = at; }
    std::size_t size() const { return static_cast<std::size_t>(cur_ - begin_); }
    void truncate(std::size_t n) { cur_ = begin_ + n; }

  private:
    void grow(std::size_t n);

    char* begin_;
    char* cur_;
    char* end_;
    bool ascii_;
    bool compact_;
    bool scratch_;  // true: the thread's scratch buffer, else one of its own
};

}  // namespace common
