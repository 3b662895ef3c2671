/*
 * Cuts a Markdown text into sections at its headings and hands these out as chunks, training
 * records or one JSON object. The methods that take a path all get their text from read_checked;
 * parse_sections then strips the front matter and gathers lines up to the next heading, and
 * chunks_of groups the finished sections by line count before it builds the first chunk. estimate
 * scans the raw text line by line without building sections, so its counts can differ from what
 * parsing yields. The helpers pass views into the caller's text, which must outlive them.
 */
#include "tools/parsers/md_parser.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "tools/parsers/md_parser_tables.h"
#include "tools/parsers/yaml_json.h"

namespace tools::parsers {
namespace {

using common::Json;

const common::Regex& heading_re() {
    static const common::Regex re(MD_HEADING_PATTERN);
    return re;
}
const common::Regex& table_row_re() {
    static const common::Regex re(MD_TABLE_ROW_PATTERN);
    return re;
}
const common::Regex& fence_header_re() {
    static const common::Regex re(MD_CODE_FENCE_HEADER_PATTERN);
    return re;
}

struct FrontMatter {
    std::string_view text;
    std::size_t end;  // just past the closing "---"
};

std::optional<FrontMatter> find_frontmatter(std::string_view text) {
    if (text.substr(0, MD_FRONTMATTER_OPEN.size()) != MD_FRONTMATTER_OPEN) return std::nullopt;
    const auto start = MD_FRONTMATTER_OPEN.size();
    // The search starts after the opening line's break, so that break cannot serve as part of the
    // close. For "---\na: 1\n---\n" it starts at 4, finds the close at 8 and gives "a: 1" with end
    // 12.
    const auto close = text.find(MD_FRONTMATTER_CLOSE, start);
    if (close == std::string_view::npos) return std::nullopt;
    return FrontMatter{text.substr(start, close - start), close + MD_FRONTMATTER_CLOSE.size()};
}

// Every code block, left to right, as the pattern "```(\w*)\n(.*?)```" with "." matching line breaks finds
// them: a fence whose header does not match is skipped, and the shortest body up to the next fence wins.
std::vector<MDCodeBlock> find_code_blocks(std::string_view text) {
    std::vector<MDCodeBlock> blocks;
    std::size_t pos = text.find(MD_CODE_FENCE);
    while (pos != std::string_view::npos) {
        const auto header = fence_header_re().search(text, pos);
        if (!header || header->start() != pos) {
            // One step on, not three, so a longer run of backticks gets another try: in "````\n"
            // the header fails at the first backtick and matches at the second.
            pos = text.find(MD_CODE_FENCE, pos + 1);
            continue;
        }
        const auto body = header->end();
        const auto close = text.find(MD_CODE_FENCE, body);
        // No closing fence after this header means none after any later one either.
        if (close == std::string_view::npos) break;
        blocks.push_back({header->str(1), std::string(text.substr(body, close - body))});
        pos = text.find(MD_CODE_FENCE, close + MD_CODE_FENCE.size());
    }
    return blocks;
}

// Lines of the text split at "\n" only, as views into it.
std::vector<std::string_view> split_lines(std::string_view text) {
    // There is at least one piece: an empty text gives one empty line, and "a\n" gives "a" and an
    // empty line after it.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::optional<common::Match> heading_of(std::string_view line) {
    if (line.empty() || line.front() != '#') return std::nullopt;  // cheap test before the pattern
    return heading_re().match(line);
}

// The cells of a table row, or nothing when the line is not one.
std::optional<std::vector<std::string>> row_cells(std::string_view line) {
    const auto trimmed = common::strip(line);
    // The shortest row is "|a|"; a lone "|" would otherwise pass both end tests with the same
    // character.
    if (trimmed.size() < 3 || trimmed.front() != '|' || trimmed.back() != '|') return std::nullopt;
    const auto m = table_row_re().match(trimmed);
    if (!m) return std::nullopt;
    std::vector<std::string> cells;
    for (const auto& c : common::split(m->str(1), "|")) cells.push_back(common::strip(c));
    return cells;
}

// Takes the line under a table's header, such as "|:---|---:|". Empty cells pass as well, so a row
// with nothing but blanks is treated as a separator.
bool is_separator_row(const std::vector<std::string>& cells) {
    for (const auto& c : cells) {
        if (c.find_first_not_of("-:") != std::string::npos) return false;
    }
    return true;
}

std::vector<MDTable> tables_of(std::string_view content) {
    std::vector<MDTable> tables;
    std::optional<MDTable> current;
    for (auto line : split_lines(content)) {
        auto cells = row_cells(line);
        if (!cells) {
            if (current && !current->empty()) tables.push_back(std::move(*current));
            current.reset();
            continue;
        }
        if (!current) current.emplace();
        // A separator is dropped but keeps the table open, so the header and the rows below it end
        // up together; a run of separators alone stays empty and is not returned.
        if (!is_separator_row(*cells)) current->push_back(std::move(*cells));
    }
    if (current && !current->empty()) tables.push_back(std::move(*current));
    return tables;
}

std::vector<MDCodeBlock> code_blocks_of(std::string_view content) {
    std::vector<MDCodeBlock> blocks;
    for (auto& b : find_code_blocks(content)) blocks.push_back({std::move(b.lang), common::strip(b.code)});
    return blocks;
}

// The text after the front matter and the line breaks that follow it.
std::string_view body_of(std::string_view text) {
    const auto fm = find_frontmatter(text);
    if (!fm) return text;
    auto body = text.substr(fm->end);
    while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
    return body;
}

std::string hashes(int64_t level) { return std::string(static_cast<std::size_t>(level), '#'); }

}  // namespace

Json MDEstimate::to_dict() const {
    return Json{{"file_size_mb", file_size_mb},   {"line_count", line_count},
                {"section_count", section_count}, {"code_block_count", code_block_count},
                {"table_count", table_count},     {"needs_chunking", needs_chunking},
                {"chunk_count", chunk_count},     {"has_frontmatter", has_frontmatter}};
}

Json MDSection::to_dict() const {
    Json blocks = Json::array();
    for (const auto& b : code_blocks) blocks.push_back({{"lang", b.lang}, {"code", b.code}});
    return Json{{"level", level},
                {"title", title},
                {"content", content},
                {"code_blocks", blocks},
                {"tables", tables}};
}

// Here chunk_index counts from 0, unlike the "chunk" field of a training record, which counts from
// 1.
Json MDChunk::to_dict() const {
    Json s = Json::array();
    for (const auto& [level, title] : sections) s.push_back({{"level", level}, {"title", title}});
    return Json{{"chunk_index", chunk_index},
                {"total_chunks", total_chunks},
                {"sections", s},
                {"text", text},
                {"code_block_count", code_block_count},
                {"table_count", table_count}};
}

MDParser::MDParser(int64_t lines_per_chunk)
    : lines_per_chunk_(checked_per_chunk(lines_per_chunk, "lines_per_chunk")) {}

std::string MDParser::read_checked(const std::filesystem::path& path, double* size_mb) const {
    const double mb = file_size_mb(path);
    // Tested before the file is opened, so an oversized one is never loaded; exactly 100 MB still
    // passes.
    if (mb > MAX_FILE_SIZE_MB) throw std::runtime_error(fmt::format("File too large: {:.1f}MB > 100MB", mb));
    if (size_mb) *size_mb = mb;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path.string());
    std::ostringstream buffer;
    // An empty file makes this insertion set the failbit, but str() still returns the empty text.
    buffer << in.rdbuf();
    auto text = std::move(buffer).str();
    if (!common::is_valid_utf8(text)) text = common::sanitize_utf8(text);
    return text;
}

// Works on the raw text, front matter included: a "# note" line in the YAML counts as a section
// here, though parse_sections skips it. Code blocks are likewise sought across headings, where a
// section sees only its own content.
MDEstimate MDParser::estimate(const std::filesystem::path& path) const {
    MDEstimate e;
    const auto text = read_checked(path, &e.file_size_mb);
    bool in_table = false;
    for (auto line : split_lines(text)) {
        ++e.line_count;
        if (heading_of(line)) ++e.section_count;
        const bool row = row_cells(line).has_value();
        // Only the step from a non-row to a row counts, so "| a |", "| b |", "text", "| c |" are
        // two tables.
        if (row && !in_table) ++e.table_count;
        in_table = row;
    }
    e.code_block_count = static_cast<int64_t>(find_code_blocks(text).size());
    e.has_frontmatter = find_frontmatter(text).has_value();
    e.needs_chunking = e.line_count > lines_per_chunk_;
    // Derived from the line total alone; chunks_of keeps sections whole, so it may hand out
    // another number of chunks.
    e.chunk_count = chunk_count_for(e.line_count, lines_per_chunk_);
    return e;
}

std::optional<Json> MDParser::parse_frontmatter(std::string_view text) const {
    const auto fm = find_frontmatter(text);
    if (!fm) return std::nullopt;
    const std::string raw(fm->text);
    try {
        return parse_yaml(raw);
    } catch (const std::exception&) {
        return Json{{"raw", raw}};
    }
}

std::vector<MDSection> MDParser::parse_sections(std::string_view text) const {
    std::vector<MDSection> sections;
    MDSection current{0, "(root)", "", {}, {}};
    std::vector<std::string_view> lines;
    auto close = [&] {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) joined += '\n';
            joined.append(lines[i]);
        }
        current.content = common::strip(joined);
        // A root with no content is dropped, while a heading such as "### Empty" is kept with
        // empty content.
        if (!current.content.empty() || current.title != "(root)") {
            current.code_blocks = code_blocks_of(current.content);
            current.tables = tables_of(current.content);
            // current is moved from here, so the loop must assign it anew before more lines are
            // gathered for it.
            sections.push_back(std::move(current));
        }
        lines.clear();
    };
    for (auto line : split_lines(body_of(text))) {
        if (auto h = heading_of(line)) {
            close();
            current = MDSection{static_cast<int64_t>(h->str(1).size()), common::strip(h->str(2)), "", {}, {}};
            continue;
        }
        lines.push_back(line);
    }
    close();
    return sections;
}

// sink gets each chunk by reference to a local that ends with the loop step, so it has to copy
// what it wants to keep. progress runs after sink and thus counts chunks already handed over.
void MDParser::chunks_of(std::string_view text, const std::function<void(const MDChunk&)>& sink,
                         const ProgressCallback& progress) const {
    const auto sections = parse_sections(text);
    // Happens when nothing but blanks follows the front matter, or the text is empty. The single
    // chunk then carries the text as given, front matter included.
    if (sections.empty()) {
        MDChunk only;
        only.text = std::string(text);
        sink(only);
        if (progress) progress(1, 1);
        return;
    }
    // Group whole sections first (indexes only), so every chunk knows the final total when it is built.
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, last) section indexes
    int64_t lines_in_chunk = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // Counts content lines only: the heading and the blank lines added by the join are left
        // out, and empty content counts as 1.
        const int64_t n = static_cast<int64_t>(common::count_of(sections[i].content, "\n")) + 1;
        // A new group starts only when the current one already holds a section, so a section above
        // the limit is never split. With a limit of 500, sections of 200, 200 and 200 lines give
        // 400 in the first group, and the third would make 600, so it opens the second.
        if (!groups.empty() && groups.back().second > groups.back().first &&
            lines_in_chunk + n > lines_per_chunk_) {
            groups.emplace_back(i, i);
            lines_in_chunk = 0;
        } else if (groups.empty()) {
            groups.emplace_back(i, i);
        }
        groups.back().second = i + 1;
        lines_in_chunk += n;
    }
    const auto total = static_cast<int64_t>(groups.size());
    for (int64_t c = 0; c < total; ++c) {
        MDChunk chunk;
        chunk.chunk_index = c;
        chunk.total_chunks = total;
        std::vector<std::string> parts;
        for (auto i = groups[c].first; i < groups[c].second; ++i) {
            const auto& s = sections[i];
            chunk.sections.emplace_back(s.level, s.title);
            // Level 0 has no heading line in the source, so its "(root)" title stays out of the
            // text.
            if (s.level > 0) parts.push_back(hashes(s.level) + " " + s.title);
            if (!s.content.empty()) parts.push_back(s.content);
            chunk.code_block_count += static_cast<int64_t>(s.code_blocks.size());
            chunk.table_count += static_cast<int64_t>(s.tables.size());
        }
        chunk.text = common::join(parts, "\n\n");
        sink(chunk);
        if (progress) progress(c + 1, total);
    }
}

void MDParser::for_each_chunk(const std::filesystem::path& path,
                              const std::function<void(const MDChunk&)>& sink,
                              const ProgressCallback& progress) const {
    // The temporary string lives until the end of this full expression, so the views taken into it
    // hold for the whole call.
    chunks_of(read_checked(path, nullptr), sink, progress);
}

std::vector<MDChunk> MDParser::parse(const std::filesystem::path& path,
                                     const ProgressCallback& progress) const {
    std::vector<MDChunk> chunks;
    for_each_chunk(
        path, [&](const MDChunk& c) { chunks.push_back(c); }, progress);
    return chunks;
}

// The file is read once, and front matter and chunks come from that same text. The front matter is
// repeated in each record, since the sections leave it out.
void MDParser::for_each_training_record(const std::filesystem::path& path,
                                        const std::function<void(const Json&)>& sink) const {
    const auto text = read_checked(path, nullptr);
    const auto frontmatter = parse_frontmatter(text);
    const auto source = path.filename().string();
    chunks_of(text, [&](const MDChunk& c) {
        Json sections = Json::array();
        for (const auto& [level, title] : c.sections)
            sections.push_back({{"level", level}, {"title", title}});
        Json record{{"source", source},
                    {"chunk", c.chunk_index + 1},
                    {"total_chunks", c.total_chunks},
                    {"type", "markdown"},
                    {"sections", std::move(sections)},
                    {"content", c.text},
                    {"metadata", {{"code_block_count", c.code_block_count}, {"table_count", c.table_count}}}};
        // An absent, empty or null front matter leaves the key out; to_pipeline_data writes the
        // key in any case, with null when there is none.
        if (frontmatter && !frontmatter->empty() && !frontmatter->is_null())
            record["frontmatter"] = *frontmatter;
        sink(record);
    });
}

std::vector<Json> MDParser::to_training_records(const std::filesystem::path& path) const {
    std::vector<Json> records;
    for_each_training_record(path, [&](const Json& r) { records.push_back(r); });
    return records;
}

// The chunk fields come from estimate, not from a real grouping, and the sections are listed in
// full whatever was_chunked says. The file is read twice, so the counts match the text only if it
// does not change in between.
Json MDParser::to_pipeline_data(const std::filesystem::path& path) const {
    const auto est = estimate(path);
    const auto text = read_checked(path, nullptr);
    const auto frontmatter = parse_frontmatter(text);
    Json sections = Json::array();
    for (const auto& s : parse_sections(text)) sections.push_back(s.to_dict());
    return Json{{"format", "markdown"},
                {"source_file", path.filename().string()},
                {"file_size_mb", common::py_round(est.file_size_mb, 2)},
                {"line_count", est.line_count},
                {"was_chunked", est.needs_chunking},
                {"chunk_count", est.chunk_count},
                {"has_frontmatter", est.has_frontmatter},
                {"frontmatter", frontmatter ? *frontmatter : Json(nullptr)},
                {"sections", std::move(sections)},
                {"full_text", text}};
}

}  // namespace tools::parsers
