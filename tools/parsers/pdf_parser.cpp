// qpdf 11 asks every user to declare which smart-pointer interface it expects.
#define POINTERHOLDER_TRANSITION 4
#include "tools/parsers/pdf_parser.h"

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <stdexcept>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "tools/parsers/pdf_tables.h"

namespace tools::parsers {
namespace {

using common::Json;

// Poppler writes its complaints about damaged files to standard error; they reach our log instead.
void quiet_poppler() {
    // Poppler keeps one error handler for the whole process, so it is installed once even when
    // several threads open their first document together.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function(
            [](const std::string& message, void*) {
                common::logger("tools.parsers.pdf").debug("{}", message);
            },
            nullptr);
    });
}

// to_utf8 returns a byte array without a terminating zero, so its length is passed on explicitly.
std::string utf8_of(const poppler::ustring& text) {
    const auto bytes = text.to_utf8();
    return common::sanitize_utf8(std::string_view(bytes.data(), bytes.size()));
}

// load_from_file hands over a raw pointer, null on failure, and the unique_ptr owns it from here.
// A password-protected file still loads as an object, so the lock test is separate and must follow
// the null test.
std::unique_ptr<poppler::document> open_document(const std::filesystem::path& path) {
    quiet_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
    if (!doc) throw std::runtime_error("Cannot open PDF: " + path.string());
    if (doc->is_locked()) throw std::runtime_error("Cannot open PDF (password protected): " + path.string());
    return doc;
}

// Images drawn on each page, nested forms included. A file poppler reads but qpdf does not gives no counts
// rather than no text.
class ImageCounter {
  public:
    // A std::exception from qpdf ends here as a log warning. pages_ is then empty, and count
    // answers 0 for every page while the text is still read.
    explicit ImageCounter(const std::filesystem::path& path) {
        try {
            // This must come before processFile, which would otherwise print its warnings about
            // damaged files to standard error.
            qpdf_.setSuppressWarnings(true);
            qpdf_.processFile(path.c_str());
            pages_ = QPDFPageDocumentHelper(qpdf_).getAllPages();
        } catch (const std::exception& e) {
            common::logger("tools.parsers.pdf")
                .warn("image count unavailable for {}: {}", path.string(), e.what());
            pages_.clear();
        }
    }
    // Takes a 0-based index. An index beyond the pages qpdf found gives 0, and so does a page
    // whose walk fails halfway, since the partial tally is dropped.
    int64_t count(int page_index) {
        if (page_index < 0 || static_cast<std::size_t>(page_index) >= pages_.size()) return 0;
        int64_t n = 0;
        try {
            // The first argument asks for recursion into form objects. The walk goes through
            // resource entries rather than drawing commands, so an image drawn twice through one
            // entry counts once.
            pages_[page_index].forEachImage(
                true, [&](QPDFObjectHandle&, QPDFObjectHandle&, const std::string&) { ++n; });
        } catch (const std::exception&) {
            return 0;
        }
        return n;
    }

  private:
    // Declared before pages_ so that it is destroyed after it: the page helpers refer to objects
    // belonging to this document.
    QPDF qpdf_;
    std::vector<QPDFPageObjectHelper> pages_;
};

// An empty rectangle asks poppler for the whole page. "Page 1\n\f" comes back as "Page 1";
// trailing spaces are kept.
std::string page_text(const poppler::page& page) {
    auto text = utf8_of(page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    // Poppler ends each page with a line break or form feed; the chunk joins pages itself.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<TableRows> page_tables(const poppler::page& page) {
    std::vector<WordBox> words;
    for (const auto& box : page.text_list()) {
        const auto r = box.bbox();
        auto text = utf8_of(box.text());
        // A blank box between two columns could bridge the gap that find_tables relies on and
        // merge two cells into one.
        if (common::strip(text).empty()) continue;
        words.push_back({std::move(text), r.left(), r.top(), r.right(), r.bottom()});
    }
    return find_tables(std::move(words));
}

}  // namespace

// The size is given unrounded here, whereas to_pipeline_data rounds it to two decimals.
Json PDFEstimate::to_dict() const {
    return Json{{"file_size_mb", file_size_mb},
                {"page_count", page_count},
                {"needs_chunking", needs_chunking},
                {"chunk_count", chunk_count}};
}

Json PDFTable::to_dict() const { return Json{{"page", page}, {"rows", rows}}; }

// chunk_index stays 0-based and "tables" is present even when empty; training_record differs on
// both points.
Json PDFChunk::to_dict() const {
    Json t = Json::array();
    for (const auto& table : tables) t.push_back(table.to_dict());
    return Json{{"chunk_index", chunk_index},
                {"total_chunks", total_chunks},
                {"page_start", page_start},
                {"page_end", page_end},
                {"text", text},
                {"tables", t},
                {"image_count", image_count}};
}

// The check runs in the initialiser, so no parser exists with a page count below 1 and the chunk
// arithmetic can rely on that.
PDFParser::PDFParser(int64_t pages_per_chunk)
    : pages_per_chunk_(checked_per_chunk(pages_per_chunk, "pages_per_chunk")) {}

// The size is checked before poppler opens the file, so an oversized one costs no parsing. With 20
// pages per chunk, 20 pages give one chunk and no chunking, while 21 pages give two chunks.
PDFEstimate PDFParser::estimate(const std::filesystem::path& path) const {
    const double size_mb = file_size_mb(path);
    // A file of exactly the limit passes. The message spells out 500MB itself, here and in
    // pdf_text, so a change of the constant must be repeated in both texts.
    if (size_mb > MAX_FILE_SIZE_MB) {
        throw std::runtime_error(fmt::format(
            "File too large: {:.1f}MB > 500MB limit. Consider splitting the file first.", size_mb));
    }
    const auto doc = open_document(path);
    PDFEstimate e;
    e.file_size_mb = size_mb;
    e.page_count = doc->pages();
    e.needs_chunking = e.page_count > pages_per_chunk_;
    e.chunk_count = chunk_count_for(e.page_count, pages_per_chunk_);
    return e;
}

std::string pdf_text(const std::filesystem::path& path, int max_pages) {
    const double size_mb = file_size_mb(path);
    if (size_mb > PDFParser::MAX_FILE_SIZE_MB)
        throw std::runtime_error(fmt::format(
            "File too large: {:.1f}MB > 500MB limit. Consider splitting the file first.", size_mb));
    const auto doc = open_document(path);
    // A negative max_pages counts as 0, which skips the loop and returns an empty string.
    const int pages = std::min(doc->pages(), std::max(max_pages, 0));
    std::vector<std::string> texts;
    for (int p = 0; p < pages; ++p) {
        std::unique_ptr<poppler::page> page(doc->create_page(p));
        texts.push_back(page ? page_text(*page) : std::string());
    }
    return common::join(texts, "\n");
}

// The sink runs on the caller's thread and gets a reference that is valid only during the call, so
// it must copy what it keeps. An exception from the sink or the progress callback ends the walk.
void PDFParser::for_each_chunk(const std::filesystem::path& path,
                               const std::function<void(const PDFChunk&)>& sink,
                               const ProgressCallback& progress) const {
    // Applies the size limit and reports an unreadable file before qpdf starts on it.
    const auto est = estimate(path);
    const auto doc = open_document(path);
    // One counter serves all chunks, so qpdf parses the file once per walk.
    ImageCounter images(path);
    const int64_t pages = doc->pages();
    for (int64_t c = 0; c < est.chunk_count; ++c) {
        PDFChunk chunk;
        chunk.chunk_index = c;
        chunk.total_chunks = est.chunk_count;
        // With 5 pages and 2 per chunk, c = 2 gives first = 4 and last = min(6, 5) = 5, so the
        // chunk covers page 5 to page 5.
        const int64_t first = c * pages_per_chunk_;
        const int64_t last = std::min(first + pages_per_chunk_, pages);  // exclusive
        chunk.page_start = first + 1;
        // The exclusive 0-based end is the same number as the inclusive 1-based last page, so
        // nothing is added.
        chunk.page_end = last;
        std::vector<std::string> texts;
        for (int64_t p = first; p < last; ++p) {
            std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(p)));
            if (!page) {
                // An unreadable page leaves an empty text in its place and adds no tables or
                // images.
                texts.emplace_back();
                continue;
            }
            texts.push_back(page_text(*page));
            for (auto& rows : page_tables(*page)) chunk.tables.push_back({p + 1, std::move(rows)});
            chunk.image_count += images.count(static_cast<int>(p));
        }
        chunk.text = common::join(texts, "\n\n");
        sink(chunk);
        // Reported after the sink returns, so a chunk counted as done has already been consumed.
        if (progress) progress(c + 1, est.chunk_count);
    }
}

std::vector<PDFChunk> PDFParser::parse(const std::filesystem::path& path,
                                       const ProgressCallback& progress) const {
    std::vector<PDFChunk> chunks;
    // Each chunk is copied, because for_each_chunk destroys its own after the callback.
    for_each_chunk(
        path, [&](const PDFChunk& c) { chunks.push_back(c); }, progress);
    return chunks;
}

// Chunk numbers start at 1 here. A chunk of one page still gets a range, such as "21-21", and the
// "tables" key is left out when there are none.
Json PDFParser::training_record(const std::filesystem::path& path, const PDFChunk& chunk) const {
    Json record{{"source", path.filename().string()},
                {"chunk", chunk.chunk_index + 1},
                {"total_chunks", chunk.total_chunks},
                {"type", "pdf_text"},
                {"pages", fmt::format("{}-{}", chunk.page_start, chunk.page_end)},
                {"content", chunk.text},
                {"metadata", {{"tables_count", chunk.tables.size()}, {"image_count", chunk.image_count}}}};
    if (!chunk.tables.empty()) {
        Json tables = Json::array();
        for (const auto& t : chunk.tables) tables.push_back(t.to_dict());
        record["tables"] = std::move(tables);
    }
    return record;
}

void PDFParser::for_each_training_record(const std::filesystem::path& path,
                                         const std::function<void(const Json&)>& sink) const {
    for_each_chunk(path, [&](const PDFChunk& c) { sink(training_record(path, c)); });
}

std::vector<Json> PDFParser::to_training_records(const std::filesystem::path& path) const {
    std::vector<Json> records;
    for_each_training_record(path, [&](const Json& r) { records.push_back(r); });
    return records;
}

Json PDFParser::to_pipeline_data(const std::filesystem::path& path) const {
    // for_each_chunk makes its own estimate again, so the file is opened more than once; this one
    // supplies the size and chunk fields below.
    const auto est = estimate(path);
    std::vector<std::string> texts;
    Json tables = Json::array();
    int64_t images = 0;
    for_each_chunk(path, [&](const PDFChunk& c) {
        texts.push_back(c.text);
        for (const auto& t : c.tables) tables.push_back(t.to_dict());
        images += c.image_count;
    });
    // Chunks are joined by the same blank line as pages within a chunk, so chunk borders do not
    // show in the text.
    return Json{{"format", "pdf"},
                {"source_file", path.filename().string()},
                {"file_size_mb", common::py_round(est.file_size_mb, 2)},
                {"page_count", est.page_count},
                {"was_chunked", est.needs_chunking},
                {"chunk_count", est.chunk_count},
                {"text", common::join(texts, "\n\n")},
                {"tables", std::move(tables)},
                {"image_count", images}};
}

}  // namespace tools::parsers
