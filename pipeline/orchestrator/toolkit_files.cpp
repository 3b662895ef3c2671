#include "pipeline/orchestrator/toolkit_files.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "common/settings.h"
#include "common/text.h"

namespace pipeline::orchestrator {

using common::Json;

std::filesystem::path toolkit_data_dir() { return common::velk_root() / "data"; }

namespace {

// The file's text with surrounding white space removed, split into lines (as the toolkit's readers do).
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    const std::string text = common::strip(std::string(std::istreambuf_iterator<char>(in), {}));
    if (text.empty()) return out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

bool parse_object(const std::string& line, Json& out) {
    try {
        out = common::parse_json(line);
        return out.is_object();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::vector<Json> read_jsonl(const std::filesystem::path& path) {
    std::vector<Json> out;
    for (const auto& line : lines_of(path)) {
        Json j;
        if (parse_object(line, j)) out.push_back(std::move(j));
    }
    return out;
}

std::vector<Json> read_jsonl_tail(const std::filesystem::path& path, std::size_t n) {
    const auto lines = lines_of(path);
    // The last n lines are taken first and only then parsed, so a bad line among them shortens the list.
    const std::size_t start = lines.size() > n ? lines.size() - n : 0;
    std::vector<Json> out;
    for (std::size_t i = lines.size(); i > start; --i) {
        Json j;
        if (parse_object(lines[i - 1], j)) out.push_back(std::move(j));
    }
    return out;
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

}  // namespace pipeline::orchestrator
