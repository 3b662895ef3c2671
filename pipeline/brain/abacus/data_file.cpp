/*
 * Reads and replaces one file on disk, splits JSON Lines text and checks stored values strictly. A
 * loader reads the bytes, walks the lines and pulls out fields with the stored_ readers, which
 * throw on a bad value. The loader answers such a throw with mark_damaged, and that flag makes the
 * next write move the old file aside first.
 */
#include "pipeline/brain/abacus/data_file.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"

namespace pipeline::brain::abacus {

spdlog::logger& abacus_log() { return common::logger("cognara.v2.abacus"); }

std::optional<std::string> DataFile::read() const { return common::read_text(path_); }

void DataFile::mark_damaged(std::string_view reason) {
    // The warning depends on the flag, so only the first reason is logged until a write clears it.
    if (!damaged_) abacus_log().warn("damaged abacus file {}: {}", path_.string(), reason);
    damaged_ = true;
}

void DataFile::write(std::string_view bytes) {
    if (damaged_) {
        std::error_code ec;
        if (std::filesystem::exists(path_, ec)) {
            const auto aside = common::move_aside(path_);
            abacus_log().warn("damaged abacus file {} kept as {}", path_.string(), aside.string());
        }
        // Cleared once the damaged copy is out of the way and before the new bytes are written: if
        // write_atomic throws, a later attempt has no damaged file left to move.
        damaged_ = false;
    }
    common::write_atomic(path_, bytes, 0600);  // the brain's files are its owner's alone
}

// The returned views point into `text`, so its buffer must outlive them. For "a\n\nb" the loop
// sees "a", an empty line and "b", and returns "a" and "b".
std::vector<std::string_view> jsonl_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // `start` may equal the size when the text ends in a line feed; the last line is then empty
    // and is dropped as blank.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const bool blank =
            std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        if (!blank) out.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

namespace {

// Returns a reference into `object`, which must stay alive while the value is read.
const common::Json& value_at(const common::Json& object, std::string_view key) {
    if (!object.is_object()) throw std::invalid_argument("not an object");
    auto it = object.find(std::string(key));
    if (it == object.end()) throw std::invalid_argument("missing \"" + std::string(key) + "\"");
    return *it;
}

[[noreturn]] void bad(std::string_view key, std::string_view what) {
    throw std::invalid_argument("\"" + std::string(key) + "\" " + std::string(what));
}

}  // namespace

int64_t stored_int(const common::Json& object, std::string_view key, int64_t min, int64_t max) {
    const auto& v = value_at(object, key);
    int64_t n = 0;
    // Unsigned values are handled first because they also count as integers. 9223372036854775808,
    // one above INT64_MAX, is refused here instead of turning negative in the cast and passing a
    // range check.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) bad(key, "out of range");
        n = static_cast<int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<int64_t>();
    } else {
        bad(key, "is not an integer");
    }
    if (n < min || n > max) bad(key, "out of range");
    return n;
}

double stored_number(const common::Json& object, std::string_view key, double min, double max) {
    const auto& v = value_at(object, key);
    if (!v.is_number()) bad(key, "is not a number");
    const double x = v.get<double>();
    // The finite check is needed beside the range: NaN compares false with both limits and would
    // get through.
    if (!std::isfinite(x) || x < min || x > max) bad(key, "out of range");
    return x;
}

std::string stored_text(const common::Json& object, std::string_view key) {
    const auto& v = value_at(object, key);
    if (!v.is_string()) bad(key, "is not a text");
    return v.get<std::string>();
}

bool stored_bool(const common::Json& object, std::string_view key) {
    const auto& v = value_at(object, key);
    if (!v.is_boolean()) bad(key, "is not a boolean");
    return v.get<bool>();
}

void require_known_keys(const common::Json& object, const std::vector<std::string_view>& allowed) {
    if (!object.is_object()) throw std::invalid_argument("not an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A linear search is enough for the short key lists.
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) {
            throw std::invalid_argument("unknown key \"" + it.key() + "\"");
        }
    }
}

}  // namespace pipeline::brain::abacus
