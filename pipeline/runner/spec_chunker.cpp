/*
 * Cuts a long specification into chunks and makes a short outline of it, counting code points
 * rather than bytes. chunk returns a text within the limit whole; a longer one goes through
 * split_sections and its sections are packed in order, or, without headings, it is cut by count.
 * Neighbouring chunks share some text so that a reader of one sees how the one before ended.
 * summarize does not use the sections: it walks the lines itself with a small state of its own.
 */
#include "pipeline/runner/spec_chunker.h"

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"

namespace pipeline::runner {

namespace {

spdlog::logger& chunk_log() { return common::logger("pipeline.spec_chunker"); }

// Built on first use and then shared, so the pattern is compiled once and not for each line.
const common::Regex& section_re() {
    static const common::Regex re(SECTION_PATTERN);
    return re;
}

struct Section {
    std::string title;
    std::string content;  // from its heading line to the next heading
};

// Cuts the text so that the sections, joined again, give it back, except that a blank start before
// the first heading is dropped. any_heading tells the caller whether a "preamble" is just the text
// before a heading or the whole text.
std::vector<Section> split_sections(std::string_view text, bool& any_heading) {
    std::vector<Section> sections;
    Section current{"preamble", ""};
    any_heading = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
        if (const auto m = section_re().match(line)) {
            // Before the first heading this keeps the leading text only if it is not blank; from
            // then on each section is kept. any_heading must therefore be set after this test, not
            // before it.
            if (any_heading || !common::strip(current.content).empty()) sections.push_back(std::move(current));
            current = Section{common::strip(m->str(2)), ""};
            any_heading = true;
        }
        // Runs for heading lines too, so a section's content begins with its own heading, line
        // break included.
        current.content.append(text.substr(pos, end - pos));
        pos = end;
    }
    if (any_heading || !common::strip(current.content).empty()) sections.push_back(std::move(current));
    return sections;
}

std::vector<std::string> heading_titles(std::string_view text) {
    bool any = false;
    std::vector<std::string> titles;
    for (auto& s : split_sections(text, any))
        if (any && s.title != "preamble") titles.push_back(std::move(s.title));
    return titles;
}

// Names a chunk by its range: sections A, B and C give "A ... C", a single one just its own title.
std::string chunk_title(const std::vector<std::string>& sections, const std::string& first_seen) {
    if (sections.empty()) return first_seen.empty() ? "unnamed" : first_seen;
    if (sections.size() == 1) return sections.front();
    return sections.front() + " ... " + sections.back();
}

}  // namespace

std::size_t SpecChunk::chars() const { return common::cp_length(content); }

common::Json SpecChunk::to_dict() const {
    return common::Json{{"index", index}, {"title", title}, {"chars", chars()}, {"sections", sections}};
}

SpecChunker::SpecChunker(std::size_t max_chars, std::size_t overlap_chars)
    : max_chars_(max_chars), overlap_chars_(overlap_chars) {}

std::vector<SpecChunk> SpecChunker::chunk(std::string_view text) const {
    const std::size_t total = common::cp_length(text);
    // The text is returned untrimmed here, unlike the chunks packed from sections, which are
    // stripped when closed.
    if (total <= max_chars_) return {SpecChunk{0, "full", std::string(text), heading_titles(text)}};

    bool any_heading = false;
    auto sections = split_sections(text, any_heading);
    std::vector<SpecChunk> chunks;
    if (!any_heading) {
        // Without headings the text is cut by count, each chunk repeating the end of the one before.
        const std::u32string all = common::to_u32(text);
        // With 100000 and 500 the step is 99500, so chunks start at 0, 99500, 199000. An overlap
        // as large as the limit would make the step zero or wrap around below it, so the overlap
        // is then given up.
        const std::size_t step = max_chars_ > overlap_chars_ ? max_chars_ - overlap_chars_ : max_chars_;
        for (std::size_t start = 0; start < all.size(); start += step) {
            const std::size_t index = chunks.size();
            chunks.push_back(
                {index, "chunk_" + std::to_string(index), common::from_u32(all.substr(start, max_chars_)), {}});
            // Stops once a chunk reaches the end. For 199500 code points the chunk from 99500 is
            // the last; going on would add one from 199000 holding only repeated text.
            if (start + max_chars_ >= all.size()) break;
        }
    } else {
        const std::string first_seen = sections.empty() ? std::string() : sections.front().title;
        std::string current;
        std::size_t current_len = 0;
        std::vector<std::string> titles;
        auto close = [&] {
            chunks.push_back({chunks.size(), chunk_title(titles, first_seen), common::strip(current), titles});
        };
        for (auto& section : sections) {
            std::size_t len = common::cp_length(section.content);
            // The second condition keeps an oversized first section from closing an empty chunk
            // ahead of it.
            if (current_len + len > max_chars_ && current_len > 0) {
                close();
                // The tail is taken from the untrimmed text, after close() has stored the trimmed
                // one, so it may end in a line break that the stored chunk lacks.
                current = common::cp_suffix(current, overlap_chars_) + "\n\n";
                current_len = common::cp_length(current);
                // The repeated tail does not count as a section of the new chunk, so its title is
                // not carried over.
                titles.clear();
            }
            if (len > max_chars_) {
                chunk_log().warn("Section '{}' ({} chars) exceeds chunk limit ({}). It will be truncated within its "
                                 "chunk.",
                                 section.title, len, max_chars_);
                // The rest of the section goes into no chunk: of 120000 code points under a limit
                // of 100000, the last 20000 are left out.
                section.content = common::cp_prefix(section.content, max_chars_);
                len = max_chars_;
            }
            current += section.content;
            current_len += len;
            titles.push_back(section.title);
        }
        if (!common::strip(current).empty()) close();
    }
    chunk_log().info("Spec chunked: {} chars → {} chunks (max {} chars each)", total, chunks.size(), max_chars_);
    return chunks;
}

// Keeps each line starting with "#" and, below it, at most two lines of text joined into one.
// collecting is true from a heading until its text has been written, so later paragraphs are
// passed over.
std::string SpecChunker::summarize(std::string_view text, std::size_t max_summary_chars) const {
    std::vector<std::string> out;
    std::vector<std::string> paragraph;
    std::size_t size = 0;
    bool collecting = false;
    auto write = [&] {
        if (paragraph.empty()) return;
        const std::string line = "  → " + common::cp_prefix(common::join(paragraph, " "), 200);
        size += common::cp_length(line);
        out.push_back(line);
        paragraph.clear();
    };
    for (const auto& line : common::split(text, "\n")) {
        if (line.starts_with("#")) {
            write();
            out.push_back(line);
            size += common::cp_length(line) + 1;
            collecting = true;
            continue;
        }
        if (collecting) {
            const std::string plain = common::strip(line);
            if (plain.empty()) {
                // A blank line ends the paragraph only once it has text; blank lines directly
                // below a heading are skipped.
                if (!paragraph.empty()) {
                    write();
                    collecting = false;
                }
            } else if (!plain.starts_with("```") && !plain.starts_with("|")) {
                // Fence marks and table rows are passed over, but the lines between two fence
                // marks count as ordinary text.
                paragraph.push_back(plain);
                if (paragraph.size() >= 2) {
                    write();
                    collecting = false;
                }
            }
        }
        // Heading lines skip this test through the continue above, so a run of headings is not
        // cut, whatever the limit.
        if (size >= max_summary_chars) {
            out.push_back("\n... [summary truncated] ...");
            // Otherwise the write() after the loop would put a half-collected paragraph behind the
            // notice.
            paragraph.clear();
            break;
        }
    }
    // Text that ends without a blank line may leave one collected line, which is written here.
    write();
    return common::join(out, "\n");
}

}  // namespace pipeline::runner
