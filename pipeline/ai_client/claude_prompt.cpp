// Prompt assembly and the static helpers of the coding-assistant client.

#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::ai_client {
namespace {

// Python truthiness of a JSON value: null, false, 0, "", [] and {} are empty.
bool truthy(const common::Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string as_text(const common::Json& v) { return v.is_string() ? v.get<std::string>() : common::dumps(v); }

// Length is counted in code points, so the cut cannot split a UTF-8 character. The notice comes on
// top of the limit: 30001 characters give the first 30000 plus the notice line.
std::string cut_file(const std::string& content) {
    const std::size_t length = common::cp_length(content);
    if (length <= MAX_FILE_CHARS) return content;
    return common::cp_prefix(content, MAX_FILE_CHARS) + "\n... [TRUNCATED — " + std::to_string(length) +
           " chars total, showing first " + std::to_string(MAX_FILE_CHARS) + "]";
}

// A missing, non-object or empty section adds nothing, not even its heading. Each part begins with
// a newline and build_prompt joins with another, which leaves one blank line before each heading
// and file.
void add_files(std::vector<std::string>& parts, const common::Json& context, const char* key, const char* heading) {
    auto it = context.find(key);
    if (it == context.end() || !it->is_object() || it->empty()) return;
    parts.emplace_back(heading);
    for (const auto& [path, content] : it->items()) {
        parts.push_back("\n### " + path + "\n```\n" + cut_file(as_text(content)) + "\n```");
    }
}

void add_json(std::vector<std::string>& parts, const common::Json& context, const char* key, const char* heading) {
    auto it = context.find(key);
    if (it == context.end() || !truthy(*it)) return;
    parts.push_back(std::string(heading) + common::dumps(*it, {.ensure_ascii = true, .indent = 2}));
}

}  // namespace

int64_t ClaudeCLI::estimate_tokens(std::string_view text) {
    return static_cast<int64_t>(common::cp_length(text) / 4);
}

// The order of the parts decides what a cut loses: the task stands first and the conventions last,
// so truncation from the end reaches conventions and stack before any code.
std::string ClaudeCLI::build_prompt(const std::string& prompt, const common::Json& context) {
    std::vector<std::string> parts{prompt};
    if (context.is_object()) {
        add_files(parts, context, "readonly_contents", "\n## Reference Files");
        add_files(parts, context, "related_code", "\n## Existing Code");
        add_json(parts, context, "stack", "\n## Tech Stack\n");
        add_json(parts, context, "conventions", "\n## Conventions\n");
    }
    std::string full = common::join(parts, "\n");
    const std::size_t length = common::cp_length(full);
    auto& log = common::logger("pipeline.claude_cli");
    if (length > MAX_PROMPT_CHARS) {
        log.warn("Prompt too large ({} chars, ~{} tokens). Truncating to {} chars.", length, length / 4,
                 MAX_PROMPT_CHARS);
        full = common::cp_prefix(full, MAX_PROMPT_CHARS) + "\n\n... [PROMPT TRUNCATED — exceeded limit]";
    } else if (length > LARGE_PROMPT_CHARS) {
        log.warn("Prompt is very large: {} chars (~{} tokens). Consider reducing context.", length, length / 4);
    }
    return full;
}

// Walks the lines with one flag. Any line starting with a fence opens a block, but only a bare
// fence closes it, so "```js" inside a block is kept as code. An unclosed block runs to the end.
std::string ClaudeCLI::extract_code(std::string_view response) {
    const std::vector<std::string> lines = common::split(common::strip(response), "\n");
    std::vector<std::string> code;
    bool in_block = false;
    for (const auto& line : lines) {
        const std::string trimmed = common::strip(line);
        if (!in_block) {
            if (trimmed.starts_with("```")) in_block = true;
        } else if (trimmed == "```") {
            in_block = false;
        } else {
            code.push_back(line);
        }
    }
    // The fallback depends on collected lines, not on text: a block holding one blank line returns
    // "", while a block with no lines returns the whole response, unstripped.
    return code.empty() ? std::string(response) : common::join(code, "\n");
}

namespace {

std::optional<common::Json> try_parse(const std::u32string& text, std::size_t begin, std::size_t end) {
    try {
        return common::parse_json(common::from_u32(std::u32string_view(text).substr(begin, end - begin)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool fence_at(const std::u32string& s, std::size_t i) { return s.compare(i, 3, U"```") == 0; }

// The first match of ```(?:json)?\s*(\{.*?\})\s*``` (dot matching newlines), found in one pass: `closes[i]`
// tells whether a "}" at i is followed by blanks and a fence, and `next_close[i]` is the first such "}" at or
// after i, so each candidate opening is settled at once instead of by scanning ahead.
std::optional<std::pair<std::size_t, std::size_t>> first_fenced_object(const std::u32string& s) {
    const std::size_t n = s.size();
    std::vector<std::size_t> next_close(n + 1, std::u32string::npos);
    std::size_t after_blanks = n;  // the first non-blank position at or after i + 1
    for (std::size_t i = n; i-- > 0;) {
        next_close[i] = next_close[i + 1];
        // after_blanks still describes the text after i here, so it must be updated below this
        // test. Its start value n fails the bound, so a "}" with no fence behind it never closes.
        if (s[i] == U'}' && after_blanks + 3 <= n && fence_at(s, after_blanks)) next_close[i] = i;
        if (!common::is_space(s[i])) after_blanks = i;
    }
    for (std::size_t i = 0; i + 3 <= n; ++i) {
        if (!fence_at(s, i)) continue;
        std::size_t j = i + 3;
        if (s.compare(j, 4, U"json") == 0) j += 4;
        while (j < n && common::is_space(s[j])) ++j;
        if (j >= n || s[j] != U'{') continue;
        // j is below n, so j + 1 stays inside the n + 1 entries. For "```json\n{"a": 1}\n```" the
        // "{" is at 8, the "}" at 15 and the fence at 17, which gives the half-open span 8 to 16.
        const std::size_t close = next_close[j + 1];
        if (close != std::u32string::npos) return std::make_pair(j, close + 1);
    }
    return std::nullopt;
}

}  // namespace

// Tries the strictest reading first. Only the whole-response parse can return something other than
// an object, such as an array. If the first fenced object does not parse, later fences are not
// tried; the widest brace span is.
common::Json ClaudeCLI::extract_json(std::string_view response) {
    try {
        return common::parse_json(response);
    } catch (const std::exception&) {
    }
    const std::u32string s = common::to_u32(response);
    if (auto span = first_fenced_object(s)) {
        if (auto value = try_parse(s, span->first, span->second)) return *value;
    }
    const std::size_t open = s.find(U'{');
    const std::size_t close = s.rfind(U'}');
    // The order test rejects text like "} {", where the length end - begin would wrap around.
    if (open != std::u32string::npos && close != std::u32string::npos && close > open) {
        if (auto value = try_parse(s, open, close + 1)) return *value;
    }
    return common::Json::object();
}

}  // namespace pipeline::ai_client
