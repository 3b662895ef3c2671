// Captures after the fact: memories from the memory tool, old JSONL exports, and both at once.

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/interaction_bridge.h"
#include "tools/interaction_bridge_process.h"
#include "tools/interaction_bridge_tables.h"

namespace tools {

namespace bridge_detail {

// The program is searched for here before the launch, so a missing tool comes back as a result
// with just err set, and callers can treat it like a failed run. argv must hold the tool name:
// at(0) throws on an empty list.
common::ProcessResult run_companion_tool(const std::vector<std::string>& argv, double timeout_s) {
    const std::string local_bin = (common::home_dir() / ".local" / "bin").string();
    const std::string path = local_bin + ":" + common::setting("PATH");
    std::string program;
    for (const auto& dir : common::split(path, ":")) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + argv.at(0);
        if (::access(candidate.c_str(), X_OK) == 0) {
            program = candidate;
            break;
        }
    }
    if (program.empty()) {
        common::ProcessResult r;
        r.err = "not found: " + argv.at(0);
        return r;
    }
    std::vector<std::string> args = argv;
    // The found path replaces the bare name, so the file that passed the access check is the one
    // to be started.
    args[0] = program;
    common::ProcessOptions o;
    o.timeout_s = timeout_s;
    o.extra_env["PATH"] = path;
    return common::run(common::Sandbox::own, args, o);
}

}  // namespace bridge_detail

namespace {

using common::Json;

// Takes the first key whose value gives non-empty text; missing, null and empty values fall
// through to the next key, then to the fallback. With an empty "instruction" and "prompt": "p1"
// the result is p1. Values other than strings are written as JSON, so the number 5 becomes "5".
// fallback_key may be nullptr.
std::string value_text(const Json& rec, const char* key, const char* fallback_key,
                       const std::string& fallback) {
    for (const char* k : {key, fallback_key}) {
        if (!k) continue;
        auto it = rec.find(k);
        if (it == rec.end() || it->is_null()) continue;
        const std::string v =
            it->is_string() ? it->get<std::string>() : common::dumps(*it, {.ensure_ascii = false});
        if (!v.empty()) return v;
    }
    return fallback;
}

}  // namespace

int capture_from_memory(const std::string& query, const std::string& source_tag) {
    try {
        const auto r = bridge_detail::run_companion_tool({"zumo", "prompt", query}, 15.0);
        if (!r.ok()) return 0;
        const auto lines = common::split(common::strip(r.out), "\n");
        const bool complete = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return common::strip(l) == "=== END MEMORY ===";
        });
        // A listing without its closing line is dropped whole, since its last entry could be
        // incomplete.
        if (!complete) return 0;
        std::vector<std::string> entries;
        std::string current;
        for (const auto& line : lines) {
            // A line that starts with [ and also holds ] and (source= opens a new entry; other
            // lines belong to the entry before them. Text ahead of the first header collects in
            // current as well and is pushed like an entry.
            if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos &&
                line.find("(source=") != std::string::npos) {
                if (!current.empty()) entries.push_back(current);
                current = line;
            } else {
                current += "\n" + line;
            }
        }
        if (!current.empty()) entries.push_back(current);
        int count = 0;
        for (const auto& entry : entries) {
            const std::string text = common::strip(entry);
            // Drops fragments: the 14 characters of "=== MEMORY ===" and the 20 of "[2] short
            // (source=x)" are both under 30.
            if (common::cp_length(text) < 30) continue;
            CaptureOptions o;
            o.tags = {"retroactive", "from_memory"};
            // The text came out of zumo, so a note would feed it back to where it was read.
            o.skip_zumo = true;
            o.skip_logger = true;
            capture("retroactive", source_tag, query, text, o);
            ++count;
        }
        return count;
    } catch (const std::exception& e) {
        common::logger("tools.bridge").debug("capture from memory failed: {}", e.what());
        return 0;
    }
}

int capture_from_existing_jsonl(const std::filesystem::path& filepath) {
    std::ifstream in(filepath, std::ios::binary);
    if (!in) return 0;
    const std::string tag = "from_" + filepath.filename().string();
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        Json rec;
        try {
            rec = common::parse_json(line);
        } catch (const std::exception&) {
            continue;
        }
        if (!rec.is_object()) continue;
        const std::string instruction = value_text(rec, "instruction", "prompt", "");
        const std::string output = value_text(rec, "output", "response", "");
        // One of the two texts is enough for a capture; a line with neither, such as {"other": 1},
        // is not counted.
        if (instruction.empty() && output.empty()) continue;
        CaptureOptions o;
        o.tags = {"retroactive", tag};
        o.skip_zumo = true;
        o.skip_logger = true;
        capture("retroactive", value_text(rec, "source", nullptr, "retroactive"),
                common::cp_prefix(instruction, 3000), common::cp_prefix(output, 5000), o);
        ++count;
    }
    return count;
}

Json retroactive_capture_all() {
    Json counts = Json::object();
    const auto dir = bridge_training_dir();
    // These two get a key in the result only when the file exists, unlike the queries below, which
    // are listed even with a count of 0.
    for (const auto& [file, key] :
         {std::pair<const char*, const char*>{"interactions_202601.jsonl", "interactions"},
          {"code_examples_202601.jsonl", "code_examples"}}) {
        std::error_code ec;
        if (std::filesystem::exists(dir / file, ec)) counts[key] = capture_from_existing_jsonl(dir / file);
    }
    std::vector<std::filesystem::path> exports;
    std::error_code ec;
    // The paths are gathered before the captures start because capture appends pair files to this
    // same folder. A missing folder sets ec and gives no exports.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("finetune_export_", 0) == 0 && name.size() > 6 &&
            name.substr(name.size() - 6) == ".jsonl") {
            exports.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting fixes the order of the captures and of the keys.
    std::sort(exports.begin(), exports.end());
    for (const auto& p : exports) counts[p.filename().string()] = capture_from_existing_jsonl(p);
    for (auto q : bridge_tables::MEMORY_QUERIES) {
        counts["memory:" + common::cp_prefix(q, 30)] = capture_from_memory(std::string(q));
    }
    return counts;
}

}  // namespace tools
