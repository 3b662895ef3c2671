/*
 * Turns one document into a JSONL training file or a structured value and reports failures inside
 * the result. ingest fixes the format from the extension, has a DWG converted first, and passes
 * the document to ingest_document, which records the parser's estimate and then produces the
 * output. estimate makes the same choice of format but writes nothing. Two small owner classes
 * clean up on every way out: TrainingFile for the half-written output and TempFolder for the
 * converter's folder.
 */
#include "tools/file_ingestor.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/parsers/parsers.h"
#include "tools/parsers/yaml_json.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Structured files are read whole; the same bound as Markdown keeps one file from taking all memory.
constexpr double MAX_STRUCTURED_FILE_MB = 100.0;

spdlog::logger& file_ingestor_log() { return common::logger("tools.file_ingestor"); }

// Keeps the order of SUPPORTED_FORMATS, so reordering that array changes the error text of
// detect_format.
std::string supported_list() {
    std::vector<std::string> exts(SUPPORTED_FORMATS.begin(), SUPPORTED_FORMATS.end());
    return common::join(exts, ", ");
}

// The stamp has 15 characters: eight date digits, an underscore and six time digits. gmtime_r
// fills a local struct, so concurrent ingestions do not share the static buffer that gmtime uses.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// A training file that is written line by line and appears under its name only once it is complete.
// A file of the same name from an ingestion in the same second is kept: the new one gets a counter.
class TrainingFile {
  public:
    // The source name keeps its extension: "my plan.json" becomes
    // "file_ingestion_my_plan.json_{stamp}.jsonl". Slashes are replaced too, because one left in
    // the name would be read as a folder separator.
    explicit TrainingFile(const std::string& source_name) {
        std::string name = common::replace_all(common::replace_all(source_name, " ", "_"), "/", "_");
        const auto dir = training_data_dir();
        const std::string base = "file_ingestion_" + name + "_" + utc_stamp();
        final_ = dir / (base + ".jsonl");
        std::error_code ec;
        // The first clash gets "_2", the next "_3". With an error code, exists answers false on
        // failure, so an unreadable folder ends the loop and the problem shows when the file is
        // opened.
        for (int n = 2; fs::exists(final_, ec); ++n)
            final_ = dir / (base + "_" + std::to_string(n) + ".jsonl");
        // The partial file sits in the same folder as the final one, so the rename in finish stays
        // within one file system and needs no copy.
        temp_ = final_;
        temp_ += ".partial";
        out_.open(temp_, std::ios::binary | std::ios::trunc);
        if (!out_) throw std::runtime_error("Cannot write " + temp_.string() + ": " + std::strerror(errno));
    }
    // Runs during unwinding as well: when a parser throws halfway, done_ is still false and the
    // partial file goes. The error code keeps a failed removal from throwing out of the
    // destructor.
    ~TrainingFile() {
        if (!done_) {
            out_.close();
            std::error_code ec;
            fs::remove(temp_, ec);
        }
    }
    // A copy would have a second destructor removing the same partial file.
    TrainingFile(const TrainingFile&) = delete;
    TrainingFile& operator=(const TrainingFile&) = delete;

    void write(const Json& record) {
        common::DumpOptions options;
        options.ensure_ascii = false;
        out_ << common::dumps(record, options) << '\n';
        // Checked after each record and again in finish, because the stream buffers and a failed
        // write may show only later.
        if (!out_) throw std::runtime_error("Cannot write " + temp_.string());
    }
    // Flushes, syncs and renames the file into place; answers its path.
    std::string finish() {
        out_.flush();
        out_.close();
        if (out_.fail()) throw std::runtime_error("Cannot write " + temp_.string());
        // The stream offers no file descriptor for fsync, so the closed file is opened again just
        // for that. Syncing comes before the rename so that the final name is not given to data
        // still waiting in memory.
        if (FILE* f = std::fopen(temp_.c_str(), "rb")) {
            ::fsync(fileno(f));
            std::fclose(f);
        }
        fs::rename(temp_, final_);
        // Set only after the rename. If the rename throws, the destructor still treats the file as
        // unfinished and removes it.
        done_ = true;
        return final_.string();
    }

  private:
    fs::path temp_, final_;
    std::ofstream out_;
    bool done_ = false;
};

// Removes the converter's temporary folder once its DXF has been read, whatever happens in between.
class TempFolder {
  public:
    // An empty optional means there is no folder to remove.
    explicit TempFolder(std::optional<std::string> dir) : dir_(std::move(dir)) {}
    ~TempFolder() {
        if (!dir_) return;
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        // A destructor has no result to report through, so a folder that stays behind is only
        // logged.
        if (ec) file_ingestor_log().warn("could not remove {}: {}", *dir_, ec.message());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

  private:
    std::optional<std::string> dir_;
};

std::string read_structured_text(const fs::path& path) {
    // The size is checked before reading, so an oversized file is refused without being loaded.
    const double mb = parsers::file_size_mb(path);
    if (mb > MAX_STRUCTURED_FILE_MB)
        throw std::runtime_error(fmt::format("File too large: {:.1f}MB > 100MB", mb));
    auto text = common::read_text(path);
    if (!text) throw std::runtime_error("Cannot read " + path.string());
    // A repaired text would be parsed and stored as if it were the file: a file in another encoding is
    // refused instead.
    if (!common::is_valid_utf8(*text))
        throw std::runtime_error("Not UTF-8 text: " + path.filename().string());
    // Dereferencing the optional gives an lvalue, so without the move up to 100 MB of text would
    // be copied.
    return std::move(*text);
}

// Both "yml" and "yaml" take the YAML path. JSON errors get a prefix here because the message ends
// up in the result as it stands.
Json parse_structured(const std::string& format, const std::string& text) {
    if (format == "json") {
        try {
            return common::parse_json(text);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Invalid JSON: ") + e.what());
        }
    }
    return parsers::parse_yaml(text);
}

template <class Parser>
void write_training(IngestResult& r, const Parser& parser, const fs::path& path) {
    // The parser hands over one record at a time and each is written at once, so the records are
    // not collected here. output_file is set only when finish has succeeded.
    TrainingFile file(r.source_file);
    parser.for_each_training_record(path, [&](const Json& record) { file.write(record); });
    r.output_file = file.finish();
}

// For 30 pages in 2 chunks the warning reads "Large file: 30 pages → 2 chunks". Whether a file
// needs chunking is the parser's decision.
void large_file_warning(IngestResult& r, bool needs, int64_t units, const char* unit, int64_t chunks) {
    if (needs) r.warnings.push_back(fmt::format("Large file: {} {} → {} chunks", units, unit, chunks));
}

// Training records into the JSONL file, or the parser's structured data.
template <typename Parser>
void produce(IngestResult& r, const Parser& parser, const fs::path& path, bool training) {
    if (training)
        write_training(r, parser, path);
    else
        r.data = parser.to_pipeline_data(path);
}

// Expects "dxf" for a converted drawing: a plain "dwg" would fall through to the last branch and
// be read as structured text. The estimate comes before the output, so the chunk count and
// warnings are already in the result if producing the output fails.
void ingest_document(IngestResult& r, const fs::path& path, const std::string& format, bool training) {
    if (format == "pdf") {
        const parsers::PDFParser parser;
        const auto est = parser.estimate(path);
        r.chunk_count = est.chunk_count;
        large_file_warning(r, est.needs_chunking, est.page_count, "pages", est.chunk_count);
        produce(r, parser, path, training);
    } else if (format == "dxf") {
        const parsers::DXFParser parser;
        const auto est = parser.estimate(path);
        r.chunk_count = est.chunk_count;
        r.total_entities = est.entity_count;
        large_file_warning(r, est.needs_chunking, est.entity_count, "entities", est.chunk_count);
        produce(r, parser, path, training);
    } else if (format == "md") {
        const parsers::MDParser parser;
        const auto est = parser.estimate(path);
        r.chunk_count = est.chunk_count;
        large_file_warning(r, est.needs_chunking, est.line_count, "lines", est.chunk_count);
        produce(r, parser, path, training);
    } else {
        const auto text = read_structured_text(path);
        // The training record stores the original text. Parsing still comes first, to reject
        // malformed input and to supply the keys and the item count.
        auto value = parse_structured(format, text);
        r.chunk_count = 1;
        if (training) {
            Json keys = Json::array();
            // The default of 1 covers scalars: 42 counts as one item without keys. [1, 2, 3]
            // counts as three items without keys, an object with two keys as two items, and an
            // empty object or array as 0.
            int64_t items = 1;
            if (value.is_object()) {
                for (const auto& [key, _] : value.items()) keys.push_back(key);
                items = static_cast<int64_t>(value.size());
            } else if (value.is_array()) {
                items = static_cast<int64_t>(value.size());
            }
            TrainingFile file(r.source_file);
            file.write(Json{{"source", r.source_file},
                            {"chunk", 1},
                            {"total_chunks", 1},
                            {"type", "structured_" + format},
                            {"content", text},
                            {"metadata", {{"keys", std::move(keys)}, {"item_count", items}}}});
            r.output_file = file.finish();
        } else {
            r.data = std::move(value);
        }
    }
}

}  // namespace

const std::array<std::string_view, 7> SUPPORTED_FORMATS = {".dwg", ".pdf",  ".dxf", ".yml",
                                                           ".md",  ".json", ".yaml"};

// The plain fields are written even when they are empty or zero, so a failed result still shows
// its counts and warnings.
Json IngestResult::to_dict() const {
    Json d{{"status", status},    {"format", format},           {"source_file", source_file},
           {"mode", mode},        {"chunk_count", chunk_count}, {"total_entities", total_entities},
           {"warnings", warnings}};
    if (data) d["data"] = *data;
    if (output_file) d["output_file"] = *output_file;
    if (error) d["error"] = *error;
    return d;
}

// Calling this touches the disk. Within this file only TrainingFile calls it, so pipeline mode
// does not create the folder.
fs::path training_data_dir() {
    const auto dir = common::home_dir() / "ai_brain" / "training_data";
    common::ensure_dir(dir);
    return dir;
}

std::string detect_format(const fs::path& path) {
    // Only the last extension counts, and a name such as ".pdf" has none, since a leading dot
    // starts a file name. In both the empty and the unknown case the search below fails and
    // throws.
    const auto ext = common::lower(path.extension().string());
    if (std::find(SUPPORTED_FORMATS.begin(), SUPPORTED_FORMATS.end(), ext) == SUPPORTED_FORMATS.end()) {
        throw std::invalid_argument("Unsupported format: " + ext + ". Supported: " + supported_list());
    }
    // A match begins with a dot, so dropping one character is within bounds: "report.PDF" gives
    // ".pdf" and then "pdf".
    return ext.substr(1);
}

Json estimate(const fs::path& path) {
    // Runs first, so an unsupported extension throws before the file is opened or measured.
    const auto format = detect_format(path);
    Json e{{"file", path.filename().string()},
           {"format", format},
           {"file_size_mb", common::py_round(parsers::file_size_mb(path), 2)}};
    if (format == "pdf") {
        const auto est = parsers::PDFParser().estimate(path);
        e["page_count"] = est.page_count;
        e["needs_chunking"] = est.needs_chunking;
        e["chunk_count"] = est.chunk_count;
    } else if (format == "dxf") {
        const auto est = parsers::DXFParser().estimate(path);
        e["entity_count"] = est.entity_count;
        e["layer_count"] = est.layer_count;
        e["block_count"] = est.block_count;
        e["needs_chunking"] = est.needs_chunking;
        e["chunk_count"] = est.chunk_count;
    } else if (format == "dwg") {
        // The drawing is not converted for an estimate, so the map has no counts for it, only
        // whether a conversion could be tried.
        const bool available = parsers::DWGConverter().is_available();
        e["dwg_converter_available"] = available;
        if (!available) e["warning"] = "ODA File Converter not installed — cannot estimate DWG";
    } else if (format == "md") {
        const auto est = parsers::MDParser().estimate(path);
        e["line_count"] = est.line_count;
        e["section_count"] = est.section_count;
        e["code_block_count"] = est.code_block_count;
        e["table_count"] = est.table_count;
        e["has_frontmatter"] = est.has_frontmatter;
        e["needs_chunking"] = est.needs_chunking;
        e["chunk_count"] = est.chunk_count;
    } else {
        // Structured files become a single record whatever their size, so nothing is parsed here.
        // A malformed file still gets an estimate.
        e["needs_chunking"] = false;
        e["chunk_count"] = 1;
    }
    return e;
}

IngestResult ingest(const fs::path& path, const std::string& mode) {
    IngestResult r;
    r.mode = mode;
    r.format = "unknown";
    std::error_code ec;
    // With the error code this does not throw; a path whose status cannot be read is reported as
    // not found.
    if (!fs::exists(path, ec)) {
        r.status = "ERROR";
        r.source_file = path.string();
        r.error = "File not found: " + path.string();
        return r;
    }
    r.source_file = path.filename().string();
    std::string format;
    try {
        format = detect_format(path);
    } catch (const std::exception& e) {
        r.status = "ERROR";
        r.error = e.what();
        return r;
    }
    r.format = format;

    fs::path document = path;
    // Declared outside the DWG branch so that it lives until the function returns. Inside the
    // branch, the folder would be gone before ingest_document reads the DXF.
    std::optional<TempFolder> converted_folder;
    if (format == "dwg") {
        const parsers::DWGConverter converter;
        if (!converter.is_available()) {
            r.status = "ERROR";
            r.error = "ODA File Converter not installed. Install from: " + parsers::oda_download_url();
            return r;
        }
        const auto conv = converter.convert(path);
        // Takes over the folder before success is checked, so a failed conversion is cleaned up as
        // well.
        converted_folder.emplace(conv.temp_dir);
        if (!conv.success) {
            r.status = "ERROR";
            r.error = "DWG conversion failed: " + conv.error.value_or("");
            return r;
        }
        r.warnings.push_back("DWG converted to DXF via " + conv.converter_used.value_or("ODA"));
        document = *conv.dxf_path;
        // From here on the drawing counts as a DXF. The training file's name and the structured
        // output's source therefore carry the converted file's name, for example "plan.dxf" for
        // "plan.dwg". A failed conversion returned above and still reports "dwg".
        format = "dxf";
        r.format = format;
        r.source_file = document.filename().string();
    }

    try {
        ingest_document(r, document, format, mode == "training");
        r.status = "OK";
    } catch (const std::exception& e) {
        // The result carries the failure; the log line is for whoever turns the debug level on, not
        // a second report on the console of the command line.
        file_ingestor_log().debug("ingest of {} failed: {}", path.string(), e.what());
        r.status = "ERROR";
        r.error = e.what();
        // An error result carries no payload. The format, estimate counts and warnings gathered
        // before the failure stay.
        r.data.reset();
        r.output_file.reset();
    }
    return r;
}

}  // namespace tools
