/*
 * Turns /proc entries into process records, stores them as JSON pid files and later compares the
 * two. A caller takes a record with read_started_process and saves it with write_pid_file;
 * proven_process then loads it and reads /proc afresh for the same id. Failed reads come back as
 * nothing rather than as exceptions, and no state is kept between calls.
 */
#include "common/process_record.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/text.h"

namespace common {

namespace {

// Reads to the end of the stream, since /proc files report no useful size. A file that opens but
// holds nothing gives an empty string, which callers must tell apart from nothing.
std::optional<std::string> read_proc_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<ProcessRecord> read_process(int pid) {
    if (pid <= 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto stat = read_proc_file(dir + "/stat");
    if (!stat) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself: the fields
    // after it start past the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    fields >> state;
    // A zombie keeps its /proc entry until its parent collects it, so a readable stat file alone
    // does not mean the process still runs.
    if (state.empty() || state == "Z" || state == "X") return std::nullopt;
    std::string field;
    // Fields 4 to 21 lie between the state (3) and the start time (22).
    for (int i = 4; i <= 21 && fields >> field; ++i) {
    }
    ProcessRecord record;
    record.pid = pid;
    // If the line ended early, the loop above left the stream failed, so this read fails too and
    // no half-filled record gets out.
    if (!(fields >> record.start_time)) return std::nullopt;
    const auto cmdline = read_proc_file(dir + "/cmdline");
    if (!cmdline) return std::nullopt;
    std::string word;
    // Each NUL ends one argument, so empty ones survive: "sh\0-c\0\0" gives "sh", "-c" and "".
    for (const char c : *cmdline) {
        if (c != '\0') {
            word += c;
            continue;
        }
        record.argv.push_back(std::move(word));
        word.clear();
    }
    if (!word.empty()) record.argv.push_back(std::move(word));
    return record;
}

std::optional<ProcessRecord> read_started_process(int pid) {
    for (int i = 0; i < 2000; ++i) {
        auto record = read_process(pid);
        // Nothing ends the wait at once; only a live process with an empty argv is tried again.
        if (!record || !record->argv.empty()) return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

void write_pid_file(const std::filesystem::path& pid_file, const ProcessRecord& record) {
    Json j = Json::object();
    j["pid"] = record.pid;
    j["start_time"] = record.start_time;
    j["argv"] = record.argv;
    write_atomic(pid_file, j.dump() + "\n", 0600);
}

std::optional<ProcessRecord> read_pid_file(const std::filesystem::path& pid_file) {
    const auto text = read_text(pid_file);
    if (!text) return std::nullopt;
    try {
        const Json j = parse_json(*text);
        if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer() ||
            !j.contains("start_time") || !j["start_time"].is_number_unsigned() || !j.contains("argv") ||
            !j["argv"].is_array())
            return std::nullopt;
        ProcessRecord record;
        record.pid = j["pid"].get<int>();
        record.start_time = j["start_time"].get<unsigned long long>();
        for (const auto& a : j["argv"]) {
            if (!a.is_string()) return std::nullopt;
            record.argv.push_back(a.get<std::string>());
        }
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ProcessRecord> proven_process(const std::filesystem::path& pid_file) {
    const auto recorded = read_pid_file(pid_file);
    if (!recorded) return std::nullopt;
    const auto now = read_process(recorded->pid);
    // The id needs no comparison, as the fresh record was read by it.
    if (!now || now->start_time != recorded->start_time || now->argv != recorded->argv) return std::nullopt;
    return now;
}

std::filesystem::path service_pid_file(const std::filesystem::path& root, const std::string& name) {
    // A service's name comes from a definitions file: only a plain file name of it is used.
    std::string file;
    for (const char c : lower(name)) {
        // std::isalnum is undefined for negative values, which a plain char may hold.
        const auto u = static_cast<unsigned char>(c);
        // Dots and slashes become underscores, so "../x" yields "___x.pid" and stays inside the
        // services folder.
        file += std::isalnum(u) || c == '-' || c == '_' ? c : '_';
    }
    return root / "data" / "services" / (file + ".pid");
}

}  // namespace common
