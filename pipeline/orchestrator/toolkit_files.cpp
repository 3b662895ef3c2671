#include "pipeline/orchestrator/toolkit_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ios>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::orchestrator {

using common::Json;

std::filesystem::path toolkit_data_dir() { return common::velk_root() / "data"; }

StateFileError::StateFileError(const std::filesystem::path& path, const std::string& message)
    : std::runtime_error(message), path_(path) {}

namespace {

[[noreturn]] void unreadable(const std::filesystem::path& path, const std::string& why) {
    throw StateFileError(path, "cannot read " + path.string() + ": " + why);
}

// What stands at the path: false when nothing does; throws for anything that is not a file one can open.
bool state_file_present(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        if (errno == ENOTDIR) unreadable(path, "a part of its folder path is a file, not a folder");
        unreadable(path, std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(path, ec);
        if (::stat(path.c_str(), &st) != 0) {
            const std::string why = errno == ENOENT ? "it does not exist" : std::strerror(errno);
            unreadable(path, "it is a link to " + (ec ? std::string("a place") : target.string()) +
                                 " that cannot be reached (" + why + ")");
        }
    }
    if (S_ISDIR(st.st_mode)) unreadable(path, "it is a folder, not a file");
    if (!S_ISREG(st.st_mode)) unreadable(path, "it is not a regular file");
    return true;
}

bool is_blank(const std::string& line) { return common::strip(line).empty(); }

// The raw lines of a text, numbered from 1 as an editor shows them.
std::vector<std::string> raw_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// Parses one line as a JSON object; false when it is anything else.
bool parse_object(const std::string& line, Json& out) {
    try {
        out = common::parse_json(line);
        return out.is_object();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> read_state_file(const std::filesystem::path& path) {
    if (!state_file_present(path)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) unreadable(path, std::strerror(errno));
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            unreadable(path, std::strerror(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<Json> read_state_json(const std::filesystem::path& path) {
    const auto text = read_state_file(path);
    if (!text) return std::nullopt;
    try {
        return common::parse_json(*text);
    } catch (const std::exception&) {
        unreadable(path, "it is not valid JSON (damaged, cut short or not UTF-8 text)");
    }
}

JsonlFile load_jsonl(const std::filesystem::path& path) {
    JsonlFile file;
    const auto text = read_state_file(path);
    if (!text) return file;
    const auto lines = raw_lines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_blank(lines[i])) continue;
        Json j;
        if (!parse_object(lines[i], j)) {
            unreadable(
                path, "line " + std::to_string(i + 1) +
                          " is not a JSON record (damaged, cut short or not UTF-8 text); mend or remove that "
                          "line, nothing else was read or changed");
        }
        file.records.push_back(std::move(j));
    }
    return file;
}

std::vector<Json> read_jsonl(const std::filesystem::path& path) { return load_jsonl(path).records; }

namespace {

// The code point of the UTF-8 sequence s[at, at + len); U+FFFD when it is not one.
char32_t code_point_at(const std::string& s, std::size_t at, std::size_t len) {
    const std::u32string u = common::to_u32(std::string_view(s).substr(at, len));
    return u.size() == 1 ? u[0] : U'\uFFFD';
}

// Where the text ends once trailing white space (as str.strip counts it) is removed. Walks back one
// character at a time, so a large buffer costs only its white space.
std::size_t end_without_space(const std::string& s, std::size_t begin = 0) {
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const unsigned char lead = static_cast<unsigned char>(s[start]);
        const char32_t c = lead < 0x80 ? lead : code_point_at(s, start, end - start);
        if (!common::is_space(c)) break;
        end = start;
    }
    return end;
}

// Where the text starts once leading white space is removed.
std::size_t begin_without_space(const std::string& s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const unsigned char lead = static_cast<unsigned char>(s[pos]);
        const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const char32_t c = lead < 0x80 ? lead : code_point_at(s, pos, std::min(len, s.size() - pos));
        if (!common::is_space(c)) break;
        pos += std::min(len, s.size() - pos);
    }
    return pos;
}

// The text at the end of the file that holds its last `n` lines (after trailing white space), read
// backwards in blocks that grow with what was read, so the cost follows the lines wanted, not the file.
// `whole` tells whether the start of the file was reached.
std::string tail_text(const std::filesystem::path& path, std::size_t n, bool& whole) {
    whole = true;
    if (!state_file_present(path)) return {};
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) unreadable(path, std::strerror(errno));
    std::streamoff pos = in.tellg();
    if (pos <= 0) return {};
    std::string buf;
    constexpr std::size_t BLOCK = 64 * 1024;
    while (pos > 0) {
        const std::size_t want = std::min<std::size_t>(std::max(BLOCK, buf.size()), static_cast<std::size_t>(pos));
        pos -= static_cast<std::streamoff>(want);
        std::string block(want, '\0');
        in.seekg(pos);
        if (!in.read(block.data(), static_cast<std::streamsize>(want))) unreadable(path, "a read error");
        buf.insert(0, block);
        const std::size_t end = end_without_space(buf);
        if (static_cast<std::size_t>(std::count(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(end), '\n')) >= n)
            break;
    }
    whole = pos == 0;
    return buf;
}

}  // namespace

std::vector<Json> read_jsonl_tail(const std::filesystem::path& path, std::size_t n, bool strict) {
    if (n == 0) return {};
    bool whole = true;
    const std::string buf = tail_text(path, n, whole);
    const std::size_t begin = whole ? begin_without_space(buf) : 0;
    const std::size_t end = end_without_space(buf, begin);
    if (end <= begin) return {};
    const std::string_view text = std::string_view(buf).substr(begin, end - begin);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        lines.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // Without the file's start the first piece may be the cut end of an earlier line.
    if (!whole && !lines.empty()) lines.erase(lines.begin());
    // The last n lines are taken first and only then parsed, so a bad line among them shortens the list.
    const std::size_t start = lines.size() > n ? lines.size() - n : 0;
    std::vector<Json> out;
    for (std::size_t i = lines.size(); i > start; --i) {
        if (is_blank(lines[i - 1])) continue;
        Json j;
        if (parse_object(lines[i - 1], j)) {
            out.push_back(std::move(j));
        } else if (strict) {
            unreadable(path,
                       "line " + std::to_string(lines.size() - i + 1) +
                           " from the end is not a JSON record (damaged, cut short or not UTF-8 text); mend "
                           "or remove that line, nothing was changed");
        } else {
            // Counted from the end: the line's number from the start is not known without reading it all.
            common::logger("pipeline.orchestrator")
                .warn("Skipping line {} from the end of {}: not a JSON object", lines.size() - i + 1,
                      path.string());
        }
    }
    return out;
}

std::string jsonl_line(const Json& record) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    return common::dumps(record, options);
}

void check_appendable(const std::filesystem::path& path) {
    // Every line decides: one damaged line anywhere is a record the file has lost, and a file is mended
    // before it grows. Blank lines are harmless, as the readers skip them.
    if (!state_file_present(path)) return;
    load_jsonl(path);
}

namespace {

// Whether the file's last byte ends a line (true for an empty or missing file).
bool ends_with_newline(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char last = '\n';
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1) last = '\n';
    ::close(fd);
    return last == '\n';
}

}  // namespace

namespace {

std::filesystem::path record_lock_file(const std::filesystem::path& file) {
    const std::filesystem::path dir =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    return dir / ("." + file.filename().string() + ".lock");
}

// The file as the last toolkit writer left it: which file (device, inode), its size and its change times.
// Any write outside the toolkit changes one of them.
std::string write_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    return "v1 " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + "\n";
}

// The stamp kept in the record lock's file, which only the holder of the lock reads or writes. It is a
// hint: a missing, damaged or stale one only means the whole file is checked again.
std::string kept_stamp(const std::filesystem::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    char buf[256];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

void keep_stamp(const std::filesystem::path& lock_file, const std::string& stamp) {
    const int fd = ::open(lock_file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::ftruncate(fd, 0) == 0 && !stamp.empty()) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, stamp.data(), stamp.size(), 0);
    }
    ::close(fd);
}

}  // namespace

void append_jsonl(const std::filesystem::path& path, const Json& record) {
    common::ensure_dir(path.parent_path());
    RecordLock lock(path);
    // Every line was checked when it was written, under this lock: only a file changed since the last
    // toolkit write (by hand, by another program, replaced, cut short) is checked whole again.
    const std::filesystem::path lock_file = record_lock_file(path);
    if (!state_file_present(path) || write_stamp(path) != kept_stamp(lock_file)) check_appendable(path);
    // A last record written without its newline gets one first, so the new record starts a line of its own.
    common::append_line(path, (ends_with_newline(path) ? "" : "\n") + jsonl_line(record));
    keep_stamp(lock_file, write_stamp(path));
}

void rewrite_jsonl(const std::filesystem::path& path, const std::vector<Json>& records) {
    RecordLock lock(path);
    std::string text;
    for (const auto& r : records) {
        text += jsonl_line(r);
        text += '\n';
    }
    common::write_atomic(path, text);
    keep_stamp(record_lock_file(path), write_stamp(path));
}

std::string toolkit_error_text(const std::exception& e) {
    if (dynamic_cast<const StateFileError*>(&e)) return e.what();
    if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        const std::string where = fe->path1().empty() ? std::string("a toolkit file") : fe->path1().string();
        return "cannot use " + where + ": " + fe->code().message();
    }
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) {
        return "a record of the toolkit's files holds a value of the wrong kind";
    }
    if (dynamic_cast<const std::ios_base::failure*>(&e)) return "a toolkit file could not be read or written";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
    const std::string what = e.what();
    // std::stoi and its kin say only their own name.
    if (what.rfind("sto", 0) == 0 && what.find(' ') == std::string::npos) return "a number could not be read";
    return what;
}

Json text_array(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

std::vector<std::string> text_items(const Json& record, const char* key) {
    std::vector<std::string> out;
    auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::string short_id(std::string_view prefix) {
    return std::string(prefix) + "_" + common::uuid4().substr(0, 8);
}

std::string hex12_id() {
    const std::string u = common::uuid4();
    return u.substr(0, 8) + u.substr(9, 4);
}

std::string local_iso_now() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    ::localtime_r(&tv.tv_sec, &tm);
    char buf[96];  // room for any int the fields could hold, so the text is never cut
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
    return buf;
}

std::string iso_utc_micro(double epoch_seconds, std::string_view suffix) {
    double whole = std::floor(epoch_seconds);
    long micros = std::lround((epoch_seconds - whole) * 1e6);
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    return std::string(buf) + std::string(suffix);
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<double> parse_iso_time(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (s.size() < 19 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0.0;
    if (pos < s.size() && s[pos] == '.') {
        std::size_t start = ++pos;
        double scale = 0.1;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start || pos - start > 6) return std::nullopt;
    }
    long offset = 0;
    if (pos < s.size()) {
        if (s.substr(pos) == "Z") {
            pos = s.size();
        } else if (s[pos] == '+' || s[pos] == '-') {
            int oh, om;
            if (s.size() != pos + 6 || !digits(s, pos + 1, 2, oh) || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
                return std::nullopt;
            offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
            pos = s.size();
        } else {
            return std::nullopt;
        }
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t t = ::timegm(&tm);
    std::tm check{};
    ::gmtime_r(&t, &check);
    if (check.tm_mday != day) return std::nullopt;  // 31 April and the like
    return static_cast<double>(t - offset) + fraction;
}

std::vector<std::string> comma_list(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& item : common::split(text, ",")) {
        std::string t = common::strip(item);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

FileLock::FileLock(const std::filesystem::path& lock_file) {
    common::ensure_dir(lock_file.parent_path());
    // Never through a link: one planted in the lock's place would have the toolkit create its target.
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const int e = errno;
        if (e == ELOOP)
            throw StateFileError(lock_file, "cannot open lock file " + lock_file.string() +
                                                ": it is a link, not a file; remove it, nothing was changed");
        throw std::runtime_error("cannot open lock file " + lock_file.string() + ": " + std::strerror(e));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int e = errno;
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error("cannot lock " + lock_file.string() + ": " + std::strerror(e));
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

namespace {

// The record locks this thread holds, by lock file, with how often each was taken.
thread_local std::map<std::string, int> held_record_locks;

// Whether the folder takes a new file: one is made and removed at once. Throws StateFileError when not.
void check_folder_writable(const std::filesystem::path& dir) {
    std::string name = (dir / ".write-check-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int e = errno;
        throw StateFileError(dir, "cannot write in " + dir.string() + ": " + std::strerror(e));
    }
    ::close(fd);
    ::unlink(name.c_str());
}

}  // namespace

RecordLock::RecordLock(const std::filesystem::path& file) {
    const std::filesystem::path lock_file = record_lock_file(file);
    const std::filesystem::path dir = lock_file.parent_path();
    key_ = std::filesystem::absolute(lock_file).lexically_normal().string();
    if (held_record_locks[key_]++ > 0) return;
    try {
        common::ensure_dir(dir);
        check_folder_writable(dir);
        lock_ = std::make_unique<FileLock>(lock_file);
    } catch (...) {
        if (--held_record_locks[key_] == 0) held_record_locks.erase(key_);
        throw;
    }
}

RecordLock::~RecordLock() {
    lock_.reset();
    if (--held_record_locks[key_] == 0) held_record_locks.erase(key_);
}

}  // namespace pipeline::orchestrator
