/*
 * Finds CAD converter programs on the machine and turns a DWG drawing into a DXF by running one of
 * them. The constructor does the lookup once, and the other methods work from the paths it stored.
 * convert() checks its input and the converter before it creates a folder, runs the ODA program
 * and then looks in the output folder for the result. Problems come back through failure(), or,
 * once a temporary folder may exist, through the local fail(), which also removes it.
 */
#include "tools/parsers/dwg_converter.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/parsers/dwg_converter_tables.h"

namespace tools::parsers {
namespace {

namespace fs = std::filesystem;
using common::Json;

bool is_executable_file(const fs::path& p) {
    // access() with X_OK also succeeds on a searchable directory, hence the regular-file test.
    // stat() follows symbolic links, so a link to a program counts.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> on_search_path(const std::string& name) {
    const std::optional<std::string> path = common::setting("PATH");
    if (!path) return std::nullopt;
    for (const auto& dir : common::split(*path, ":")) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

fs::path expand_home(std::string_view place) {
    // "~/.local/bin/x" becomes ".local/bin/x" under the home folder. The slash goes too, since
    // appending a path that starts with "/" would discard the home folder.
    if (place.rfind("~/", 0) == 0) return common::home_dir() / std::string(place.substr(2));
    return fs::path(std::string(place));
}

template <std::size_t N>
std::optional<fs::path> find_program(const std::string& name, const std::array<std::string_view, N>& places) {
    // A program on the search path wins over the fixed places, which are tried in table order.
    if (auto p = on_search_path(name)) return p;
    for (auto place : places) {
        if (place.empty()) continue;
        auto p = expand_home(place);
        if (is_executable_file(p)) return p;
    }
    return std::nullopt;
}

bool is_thai_mark(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// Columns a line takes on a terminal: Thai vowel and tone marks sit on their base letter.
std::size_t display_width(std::string_view s) {
    std::size_t n = 0;
    for (char32_t c : common::to_u32(s)) {
        // "วิธี" has four code points, two of them marks, so it counts as 2 columns.
        if (!is_thai_mark(c)) ++n;
    }
    return n;
}

std::string limit_text(double seconds) { return fmt::format("{}", seconds); }

fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "yarlo_dwg_XXXXXX").string();
    // mkdtemp() overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
    return fs::path(tmpl);
}

ConversionResult failure(std::string error, std::optional<std::string> converter = std::nullopt) {
    ConversionResult r;
    r.error = std::move(error);
    r.converter_used = std::move(converter);
    return r;
}

}  // namespace

Json ConversionResult::to_dict() const {
    // Absent values become null, so the four keys are present in every result.
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    return Json{{"success", success},
                {"dxf_path", opt(dxf_path)},
                {"error", opt(error)},
                {"converter_used", opt(converter_used)}};
}

std::string oda_download_url() { return common::setting("VELK_ODA_DOWNLOAD_URL"); }

std::string online_converter_url() {
    return common::setting("VELK_DWG_ONLINE_CONVERTER_URL");
}

// An explicit path that is no executable file leaves oda_ empty; the search is not tried as a
// fallback. A PATH changed after construction has no effect on this object.
DWGConverter::DWGConverter(std::optional<fs::path> oda_path, double timeout_s) : timeout_s_(timeout_s) {
    if (oda_path) {
        if (is_executable_file(*oda_path)) oda_ = *oda_path;
    } else {
        oda_ = find_program("ODAFileConverter", ODA_PLACES);
    }
    librecad_ = find_program("librecad", LIBRECAD_PLACES);
    qcad_ = find_program("qcad", QCAD_PLACES);
}

// True for LibreCAD or QCAD alone too, although convert() then still fails.
bool DWGConverter::is_available() const { return oda_ || librecad_ || qcad_; }

std::vector<std::string> DWGConverter::get_available_converters() const {
    std::vector<std::string> out;
    if (oda_) out.emplace_back("ODA");
    if (librecad_) out.emplace_back("LibreCAD");
    if (qcad_) out.emplace_back("QCAD");
    return out;
}

std::string DWGConverter::get_install_instructions() const {
    std::vector<std::string> lines;
    for (auto line : INSTALL_NOTICE_LINES) {
        auto text = common::replace_all(line, "{oda_url}", oda_download_url());
        lines.push_back(common::replace_all(text, "{online_url}", online_converter_url()));
    }
    std::size_t width = 0;
    for (const auto& l : lines) width = std::max(width, display_width(l));
    std::string rule;
    // "═" takes several bytes in UTF-8, so the string constructor that repeats one char cannot
    // build the rule. The extra 2 covers the space on each side of the text.
    for (std::size_t i = 0; i < width + 2; ++i) rule += "═";
    std::string out = "╔" + rule + "╗\n";
    for (const auto& l : lines) out += "║ " + l + std::string(width - display_width(l), ' ') + " ║\n";
    out += "╚" + rule + "╝";
    return out;
}

ConversionResult DWGConverter::convert(const fs::path& dwg_path, std::optional<fs::path> output_dir) const {
    std::error_code ec;
    if (!fs::exists(dwg_path, ec)) return failure("File not found: " + dwg_path.string());
    if (common::lower(dwg_path.extension().string()) != ".dwg")
        return failure("Not a DWG file: " + dwg_path.string());
    if (!is_available()) return failure(get_install_instructions());
    if (!oda_) {
        // LibreCAD and QCAD open DWG files interactively but offer no batch conversion to call.
        const auto found = get_available_converters();
        // The list has at least one entry here: is_available() held while oda_ was empty, so
        // front() is valid.
        return failure("Only the ODA File Converter converts DWG files unattended; found " +
                           common::join(found, ", ") + ". Install it from: " + oda_download_url(),
                       found.front());
    }
    fs::path out_dir;
    std::optional<std::string> temp_dir;
    try {
        if (output_dir) {
            out_dir = *output_dir;
            fs::create_directories(out_dir);
        } else {
            out_dir = make_temp_dir();
            temp_dir = out_dir.string();
        }
    } catch (const std::exception& e) {
        return failure(std::string("Conversion error: ") + e.what(), "ODA");
    }
    // For failures from here on: a folder made by this call is removed, while one named by the
    // caller stays.
    auto fail = [&](std::string error) {
        if (temp_dir) fs::remove_all(*temp_dir, ec);
        return failure(std::move(error), "ODA");
    };

    // The converter takes folder and file name as separate arguments. A bare "plan.dwg" has an
    // empty parent path, so the path is made absolute first.
    const auto absolute = fs::absolute(dwg_path, ec);
    const fs::path source = ec ? dwg_path : absolute;
    common::ProcessOptions options;
    options.timeout_s = timeout_s_;
    const auto run = common::run(common::Sandbox::own, {oda_->string(), source.parent_path().string(), out_dir.string(), "ACAD2018",
                                  "DXF", "0", "1", source.filename().string()},
                                 options);
    if (run.timed_out) return fail("Conversion timed out (" + limit_text(timeout_s_) + "s limit)");
    if (!run.started) return fail("Conversion error: " + run.err);

    fs::path found;
    // For "plan.DWG" this is "plan.dxf"; under another name, the scan below has to find the
    // result.
    const auto expected = out_dir / (dwg_path.stem().string() + ".dxf");
    if (fs::is_regular_file(expected, ec)) {
        found = expected;
    } else {
        std::vector<fs::path> dxfs;
        for (const auto& entry : fs::directory_iterator(out_dir, ec)) {
            if (entry.is_regular_file(ec) && common::lower(entry.path().extension().string()) == ".dxf") {
                dxfs.push_back(entry.path());
            }
        }
        // Directory order is unspecified; sorting makes the choice among several DXF files
        // repeatable.
        std::sort(dxfs.begin(), dxfs.end());
        if (!dxfs.empty()) found = dxfs.front();
    }
    if (found.empty()) {
        const auto err = common::strip(run.err);
        return fail("Conversion produced no DXF. stderr: " + (err.empty() ? std::string("No output") : err));
    }
    ConversionResult r;
    r.success = true;
    r.dxf_path = found.string();
    r.converter_used = "ODA";
    r.temp_dir = temp_dir;
    return r;
}

}  // namespace tools::parsers
