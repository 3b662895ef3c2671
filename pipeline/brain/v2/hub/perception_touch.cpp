// The touch sense: facts and text of a file, the text of a web page, and the machine's memory and disk.

#include <sys/statvfs.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/http_client.h"
#include "common/log.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/perception.h"
#include "tools/parsers/pdf_parser.h"

namespace pipeline::brain::v2::hub {
namespace {

constexpr std::array<std::string_view, 23> TEXT_EXTS = {".bash", ".cfg",  ".jsx", ".tsx", ".toml", ".js",
                                                        ".dockerfile", ".txt", ".py", ".ts", ".json", ".xml",
                                                        ".sql",  ".log",  ".css", ".yaml", ".csv", ".ini",
                                                        ".sh",   ".env",  ".yml", ".md", ".html"};
// None of these four is read as plain text. In perceive_file only ".pdf" yields content; the other
// three stop at the metadata signal with is_doc set.
constexpr std::array<std::string_view, 4> DOC_EXTS = {".docx", ".pptx", ".pdf", ".xlsx"};
constexpr std::array<std::string_view, 7> IMAGE_EXTS = {".jpeg", ".jpg", ".png", ".bmp", ".gif", ".webp", ".svg"};
constexpr std::array<std::string_view, 6> AUDIO_EXTS = {".mp3", ".wav", ".m4a", ".ogg", ".webm", ".flac"};

// The size N is deduced from the array, so one helper serves all four extension lists. Entries are
// lower case with a leading dot, and only the argument is lowered, so a new entry must keep that
// form or it can't match.
template <std::size_t N>
bool in_set(const std::array<std::string_view, N>& set, const std::string& ext) {
    const std::string e = common::lower(ext);
    for (std::string_view s : set)
        if (s == e) return true;
    return false;
}

// Maps an extension to a language label after lowering it. An extension outside the table,
// including accepted text types such as ".bash" or ".toml", gets "text".
std::string code_language(const std::string& ext) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".jsx", "react"},
        {".tsx", "react-ts"}, {".html", "html"},  {".css", "css"},       {".json", "json"},
        {".yaml", "yaml"},  {".yml", "yaml"},     {".sql", "sql"},       {".sh", "shell"},
        {".md", "markdown"}, {".xml", "xml"}};
    const std::string e = common::lower(ext);
    for (const auto& [k, v] : table)
        if (k == e) return std::string(v);
    return "text";
}

// A file that can't be opened gives an empty string, the same result as an empty file, so callers
// can't tell the two apart. Binary mode keeps carriage returns, which mask_env_values relies on to
// restore line endings.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Prints with a fixed number of decimals for the readable signal text; fixed(7.25, 0) gives "7".
// The JSON fields use round_to instead, so they stay numbers.
std::string fixed(double v, int places) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, v);
    return buf;
}

// Shifts the wanted decimals in front of the point, rounds, and shifts back: round_to(3.14159, 2)
// goes through 314.159 and 314 to 3.14.
double round_to(double v, int places) {
    const double scale = std::pow(10.0, places);
    return std::round(v * scale) / scale;
}

// Text of a PDF from pdftotext, else from poppler's library over the first 20 pages; empty when neither
// reads anything.
std::string pdf_text(const std::string& path) {
    // A relative name that starts with "-" would be taken by pdftotext as an option, so "-a.pdf"
    // becomes "./-a.pdf". The library call below takes the path as a plain argument and needs no
    // such prefix.
    const std::string arg = path.starts_with("-") ? "./" + path : path;
    common::ProcessOptions options;
    options.timeout_s = 15.0;
    const common::ProcessResult r = common::run(common::Sandbox::own, {"pdftotext", "-layout", arg, "-"}, options);
    // Success alone isn't enough: a PDF of scanned pages can make pdftotext succeed with nothing
    // but whitespace, and that also goes on to the library.
    if (r.ok() && !common::strip(r.out).empty()) return common::sanitize_utf8(r.out);
    try {
        return tools::parsers::pdf_text(path, 20);
    } catch (const std::exception& e) {
        // A PDF that the library rejects is logged at debug level and becomes an empty string, so
        // perceive_file still returns the file's metadata.
        common::logger("cognara.v2.perception").debug("PDF text unreadable for {}: {}", path, e.what());
        return {};
    }
}

// The first number after the colon of the first line containing `label`.
std::optional<double> page_count(const std::string& text, std::string_view label) {
    // A line that has the label but no colon, or no digit after the colon, is skipped and the
    // search goes on. With "Pages free:   65536." the result is 65536, since stod accepts the
    // closing dot. A number too large for a double makes stod throw, which perceive_system
    // catches.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(label) == std::string::npos) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto digit = line.find_first_of("0123456789", colon);
        if (digit == std::string::npos) continue;
        return std::stod(line.substr(digit));
    }
    return std::nullopt;
}

}  // namespace

bool TouchSense::is_text_ext(const std::string& ext) { return in_set(TEXT_EXTS, ext); }

// Works on the whole file name because std::filesystem gives ".env" an empty extension and
// ".env.local" the extension ".local". The three tests accept ".env", "prod.env" and ".env.local",
// in any letter case.
bool TouchSense::is_env_file(const std::string& file_name) {
    const std::string name = common::lower(file_name);
    return name == ".env" || name.ends_with(".env") || name.starts_with(".env.");
}

// Replaces the value of each line that looks like an assignment with "***", keeping the name, an
// optional "export" and the spacing before the equals sign. "export KEY=abc" becomes "export
// KEY=***"; comments and blank lines are copied as they are.
std::string TouchSense::mask_env_values(const std::string& text) {
    static const common::Regex assignment(R"(^(\s*(?:export\s+)?[A-Za-z_][A-Za-z0-9_.\-]*\s*=).*$)");
    std::string out;
    std::size_t start = 0;
    // The comparison includes text.size() so that the empty piece after a final newline gets its
    // own pass. That pass adds nothing and ends at the break, so the output has as many newlines
    // as the input.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const bool cr = !line.empty() && line.back() == '\r';
        // The carriage return is cut off before matching and put back after the mask; otherwise
        // the pattern's tail would swallow it and a CRLF file would come out with mixed line
        // endings.
        if (const auto m = assignment.match(cr ? line.substr(0, line.size() - 1) : line))
            out += m->str(1) + "***" + (cr ? "\r" : "");
        else
            out += line;
        if (end == text.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}
bool TouchSense::is_doc_ext(const std::string& ext) { return in_set(DOC_EXTS, ext); }
bool TouchSense::is_image_ext(const std::string& ext) { return in_set(IMAGE_EXTS, ext); }
bool TouchSense::is_audio_ext(const std::string& ext) { return in_set(AUDIO_EXTS, ext); }

// Both platform branches return text in the style of vm_stat, with "Pages free:" and "Pages
// active:" lines, so perceive_system needs one parser. An injected reader must use the same labels
// and count in 16384-byte pages.
MemoryStatReader default_memory_stat_reader() {
    return []() -> std::optional<std::string> {
#ifdef __APPLE__
        common::ProcessOptions options;
        options.timeout_s = 5.0;
        const common::ProcessResult r = common::run(common::Sandbox::own, {"vm_stat"}, options);
        if (!r.ok()) return std::nullopt;
        return r.out;
#else
        // The same picture from /proc/meminfo, in 16384-byte pages.
        std::ifstream in("/proc/meminfo");
        if (!in) return std::nullopt;
        // Minus one marks a value not yet seen, which keeps a missing line apart from a real zero.
        // If either is still negative after the loop, there is no reading at all.
        double active_kb = -1, free_kb = -1;
        for (std::string line; std::getline(in, line);) {
            std::istringstream ls(line);
            std::string name;
            double kb = 0;
            ls >> name >> kb;
            // The name is compared whole, colon included, so "Active(anon):" and "Active(file):"
            // don't overwrite the total.
            if (name == "Active:") active_kb = kb;
            if (name == "MemFree:") free_kb = kb;
        }
        if (active_kb < 0 || free_kb < 0) return std::nullopt;
        // The kernel reports kibibytes, so this amounts to dividing by 16: 1048576 kB becomes
        // 65536 pages. The cast drops a partial page.
        const auto pages = [](double kb) { return std::to_string(static_cast<long long>(kb * 1024 / 16384)); };
        return "Pages free: " + pages(free_kb) + ".\nPages active: " + pages(active_kb) + ".\n";
#endif
    };
}

TouchSense::TouchSense(MemoryStatReader memory) : memory_(std::move(memory)) {}

// Gives one metadata signal for a regular file and, for text and PDF files that yield text, a
// second one with the content. An empty path, a directory or a missing file gives an empty list.
std::vector<SensorySignal> TouchSense::perceive_file(const std::string& file_path) {
    std::error_code ec;
    const std::filesystem::path path(file_path);
    if (file_path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
    const std::string ext = common::lower(path.extension().string());
    const auto size = std::filesystem::file_size(path, ec);
    const auto mtime = std::filesystem::last_write_time(path, ec);
    // The file clock's epoch is up to the implementation, so the time is converted to the system
    // clock first; the stored value is then seconds since the Unix epoch, with fractions.
    const double modified = std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    const double now = perception_now();
    std::vector<SensorySignal> out;
    // The size in the readable text uses integer division, so a file under 1024 bytes shows as
    // 0KB; size_bytes holds the exact figure.
    out.push_back({SenseType::TOUCH, TouchFeatureType::FILE_META,
                   "ไฟล์ " + path.filename().string() + " (" + std::to_string(size / 1024) + "KB)", 1.0,
                   common::Json{{"name", path.filename().string()},
                                {"extension", ext},
                                {"size_bytes", size},
                                {"modified", modified},
                                {"is_text", is_text_ext(ext)},
                                {"is_doc", is_doc_ext(ext)},
                                {"is_image", is_image_ext(ext)},
                                {"is_audio", is_audio_ext(ext)}},
                   file_path, now});
    const bool secrets = is_env_file(path.filename().string());
    // The name test is needed beside the extension test because ".env" and ".env.local" have no
    // extension from the text list. Masking comes before the cut to 5000 characters, so the length
    // in the notice is that of the masked text.
    if (is_text_ext(ext) || secrets) {
        std::string text = common::sanitize_utf8(read_bytes(path));
        // Secrets never reach the chat context, and through it a teacher on the web.
        if (secrets) text = mask_env_values(text);
        const std::size_t length = common::cp_length(text);
        if (length > 5000)
            text = common::cp_prefix(text, 5000) + "\n... (ตัดเหลือ 5000 ตัวอักษรจาก " + std::to_string(length) + ")";
        // Both counts are taken after the cut, so they describe the text that is sent, notice
        // included. They must be computed before the push, which moves the text away. A final
        // newline counts as starting one more line: "a\n" has a line_count of 2.
        const std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
        const std::size_t chars = common::cp_length(text);
        out.push_back({SenseType::TOUCH, TouchFeatureType::FILE_CONTENT, std::move(text), 1.0,
                       common::Json{{"line_count", lines}, {"char_count", chars}, {"language", code_language(ext)}},
                       file_path, now});
    } else if (ext == ".pdf") {
        const std::string text = pdf_text(file_path);
        // Here char_count is the length of all the extracted text, while the content holds at most
        // its first 5000 characters.
        if (!text.empty())
            out.push_back({SenseType::TOUCH, TouchFeatureType::FILE_CONTENT, common::cp_prefix(text, 5000), 0.8,
                           common::Json{{"type", "pdf"}, {"char_count", common::cp_length(text)}}, file_path, now});
    }
    return out;
}

// A refused scheme, a transport error or a status outside 200 to 299 gives one signal with the
// error text and a low 0.1. A page that loads but is neither HTML nor plain text gives an empty
// list.
std::vector<SensorySignal> TouchSense::perceive_url(const std::string& url) {
    const auto failed = [&](const std::string& error) {
        return std::vector<SensorySignal>{{SenseType::TOUCH, TouchFeatureType::WEB_CONTENT,
                                           "ไม่สามารถเข้าถึง " + url + ": " + error, 0.1,
                                           common::Json{{"url", url}, {"error", error}}, url, perception_now()}};
    };
    const std::string scheme = common::lower(url.substr(0, url.find("://") == std::string::npos ? 0 : url.find("://")));
    if (scheme != "http" && scheme != "https") return failed("only http and https addresses are read");
    common::HttpRequest request;
    request.url = url;
    request.headers["User-Agent"] = "PLOVEX-Perception/1.0";
    request.timeout_s = 10.0;
    // A redirect isn't followed, so a 301 reaches the status test below and is reported as "HTTP
    // 301".
    request.follow_redirects = false;
    request.max_body_bytes = 50000;
    const common::HttpResponse r = common::http_request(request);
    if (!r.error.empty()) return failed(r.error);
    if (r.status < 200 || r.status >= 300) return failed("HTTP " + std::to_string(r.status));
    const auto ct = r.headers.find("content-type");
    const std::string content_type = ct == r.headers.end() ? "" : ct->second;
    if (content_type.find("text/html") == std::string::npos && content_type.find("text/plain") == std::string::npos)
        return {};
    // The cut is made in bytes and may split a multi-byte character, so the UTF-8 cleaning has to
    // come after it.
    std::string text = common::sanitize_utf8(r.body.substr(0, 50000));
    // Tags and whitespace by hand: a regex over a 50 KB page could exhaust the stack.
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            const auto close = text.find('>', i + 1);
            // Each tag becomes one space so that words on either side don't run together: "a<br>b"
            // gives "a b". An unclosed "<" and an empty "<>" are kept as text.
            if (close != std::string::npos && close > i + 1) {
                plain += ' ';
                i = close;
                continue;
            }
        }
        plain += text[i];
    }
    // Splitting and joining again reduces each run of whitespace, including the spaces left by
    // tags, to one space. The 3000-character cut follows, so markup doesn't use up the allowance.
    const std::string collapsed = common::join(common::split(plain), " ");
    return {{SenseType::TOUCH, TouchFeatureType::WEB_CONTENT, common::cp_prefix(collapsed, 3000), 0.7,
             common::Json{{"url", url}, {"content_type", content_type}, {"char_count", common::cp_length(collapsed)}},
             url, perception_now()}};
}

// Memory comes first, and disk is reached only after a complete memory reading; without one the
// list is empty. If statvfs fails or something throws later, the memory signal already added is
// still returned.
std::vector<SensorySignal> TouchSense::perceive_system() {
    std::vector<SensorySignal> out;
    constexpr double GB = 1073741824.0;
    try {
        const std::optional<std::string> stat = memory_ ? memory_() : std::nullopt;
        if (!stat) return out;
        const auto free_pages = page_count(*stat, "Pages free");
        const auto active_pages = page_count(*stat, "Pages active");
        if (!free_pages || !active_pages) return out;
        // Pages times 16384 bytes, divided by 2^30: 65536 pages are exactly 1 GB.
        const double active = *active_pages * 16384 / GB, free = *free_pages * 16384 / GB;
        out.push_back({SenseType::TOUCH, TouchFeatureType::SYSTEM_STATE,
                       "RAM: active " + fixed(active, 1) + "GB, free " + fixed(free, 1) + "GB", 1.0,
                       common::Json{{"active_gb", round_to(active, 2)}, {"free_gb", round_to(free, 2)}}, "system",
                       perception_now()});
        struct statvfs fs {};
        if (statvfs("/", &fs) != 0) return out;
        // f_bavail counts the blocks open to unprivileged users, which can be fewer than all free
        // blocks. Both counts are in units of f_frsize, and the cast makes the product a double,
        // so it can't overflow an integer.
        const double disk_free = static_cast<double>(fs.f_bavail) * fs.f_frsize / GB;
        const double disk_total = static_cast<double>(fs.f_blocks) * fs.f_frsize / GB;
        out.push_back({SenseType::TOUCH, TouchFeatureType::SYSTEM_STATE,
                       "Disk: " + fixed(disk_free, 0) + "GB free / " + fixed(disk_total, 0) + "GB total", 1.0,
                       common::Json{{"disk_free_gb", round_to(disk_free, 1)}, {"disk_total_gb", round_to(disk_total, 1)}},
                       "system", perception_now()});
    } catch (const std::exception& e) {
        common::logger("cognara.v2.perception").debug("Perception system error: {}", e.what());
    }
    return out;
}

}  // namespace pipeline::brain::v2::hub
