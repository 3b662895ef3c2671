/*
 * Turns the alternating code and value lines of a DXF text file into a summary and a stream of
 * entities. PairStream yields one pair at a time with its text in UTF-8, and Reader is a state
 * machine over those pairs. A code 0 ends the object in progress and starts the next, so an object
 * is recorded only once the following code 0 or the end of input is reached. The section decides
 * an object's kind, and the kind decides which of its codes are kept.
 */
#include "tools/parsers/dxf_reader.h"

#include <unicode/unistr.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/text.h"

namespace tools::parsers {
namespace {

constexpr std::string_view BINARY_SENTINEL = "AutoCAD Binary DXF";

// Entities that belong to the entity before them (polyline vertices, block attributes) rather than
// standing on their own.
bool is_sub_entity(std::string_view type) { return type == "VERTEX" || type == "SEQEND" || type == "ATTRIB"; }

// Strips the padding writers put before group codes, and the CR that getline leaves in CRLF files.
// The result points into the caller's string and must not outlive it.
std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// from_chars stops at the first non-digit, so "4.0" already gives 4. The fallback handles what it
// rejects outright: "+4" gives 4, and empty or non-numeric text gives 0.
int64_t to_int(std::string_view s) {
    s = trim_view(s);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc()) {
        // Some writers put a float where an integer belongs.
        return static_cast<int64_t>(std::strtod(std::string(s).c_str(), nullptr));
    }
    return v;
}

// Pairs are known only by position, so one lost or extra line would swap codes and values from
// there on. For that reason a bad line throws and is not skipped.
class PairStream {
  public:
    explicit PairStream(const std::filesystem::path& path) : path_(path) {
        in_.rdbuf()->pubsetbuf(buffer_, sizeof buffer_);  // before open, or the stream ignores it
        in_.open(path, std::ios::binary);
        if (!in_) throw std::runtime_error("Cannot open DXF file: " + path.string());
    }
    // Next (code, value) pair; false at the end of the file.
    bool next(int& code, std::string& value) {
        if (!std::getline(in_, code_line_)) return false;
        ++line_;
        const auto c = trim_view(code_line_);
        // Has to come before the number check, which would refuse the same line with the less
        // helpful "bad group code" message. A prefix match is used because a CR may follow the
        // sentinel.
        if (line_ == 1 && code_line_.rfind(BINARY_SENTINEL, 0) == 0) {
            throw std::runtime_error("Binary DXF is not supported: " + path_.string() +
                                     ". Save the drawing as ASCII DXF.");
        }
        // The whole trimmed line must be a number: "10x" parses as 10 but leaves r.ptr short of
        // the end, and is refused.
        const auto r = std::from_chars(c.data(), c.data() + c.size(), code);
        if (r.ec != std::errc() || r.ptr != c.data() + c.size()) {
            throw std::runtime_error("Invalid DXF file: " + path_.string() + ": bad group code at line " +
                                     std::to_string(line_));
        }
        if (!std::getline(in_, value)) {
            throw std::runtime_error("Invalid DXF file: " + path_.string() +
                                     ": group code without a value at line " + std::to_string(line_));
        }
        ++line_;
        if (!value.empty() && value.back() == '\r') value.pop_back();
        // Valid UTF-8 is kept even if a code page is set. Only the CR was removed before this,
        // since spaces may belong to the text.
        if (!common::is_valid_utf8(value)) value = decode(value);
        return true;
    }

    // Drawings older than AutoCAD 2007 store text in the code page named by $DWGCODEPAGE ("ANSI_874" for
    // Thai); text that is not UTF-8 is read in that code page.
    void set_codepage(std::string_view header_value) {
        // "ANSI_874" becomes "cp874", the name ICU is asked for. Values without the ANSI_ prefix
        // leave the setting unchanged.
        auto v = common::upper(trim_view(header_value));
        if (v.rfind("ANSI_", 0) == 0) codepage_ = "cp" + v.substr(5);
    }

  private:
    std::string decode(const std::string& raw) const {
        if (!codepage_.empty()) {
            // ICU marks the string bogus when it cannot build it, for example for an unknown code
            // page name; the text then falls through to the UTF-8 clean-up below.
            icu::UnicodeString u(raw.data(), static_cast<int32_t>(raw.size()), codepage_.c_str());
            if (!u.isBogus()) {
                std::string out;
                u.toUTF8String(out);
                return out;
            }
        }
        return common::sanitize_utf8(raw);
    }

    std::ifstream in_;
    std::filesystem::path path_;
    std::string code_line_;
    int64_t line_ = 0;
    std::string codepage_;
    char buffer_[1 << 16];
};

// Good for one run: run() moves the summary out at the end, and the state is not reset.
class Reader {
  public:
    Reader(const std::filesystem::path& path, const DxfReadOptions& options)
        : stream_(path), opt_(options), path_(path) {}

    DxfSummary run() {
        int code = 0;
        std::string value;
        bool seen_section = false;
        while (stream_.next(code, value)) {
            if (code == 999) continue;  // comment
            if (code == 0) {
                // Must come before start_object, which overwrites the type, kind and entity still
                // waiting to be recorded.
                finish_object();
                if (value == "EOF") break;
                if (value == "SECTION") {
                    seen_section = true;
                    expect_section_name_ = true;
                    continue;
                }
                if (value == "ENDSEC") {
                    section_.clear();
                    continue;
                }
                // The first object is not a section, so reading stops at once and the check after
                // the loop throws "no sections".
                if (!seen_section) break;
                start_object(value);
                continue;
            }
            if (expect_section_name_ && code == 2) {
                section_ = value;
                expect_section_name_ = false;
                continue;
            }
            group(code, value);
        }
        // Records the last object of a file that ends without an EOF marker. After a marker it
        // does nothing, because the kind is already None.
        finish_object();
        if (!seen_section) throw std::runtime_error("Invalid DXF file: " + path_.string() + ": no sections");
        if (summary_.version.empty()) summary_.version = "AC1009";
        return std::move(summary_);
    }

  private:
    // BlockEntity is kept apart from Block so that an entity's code 2, such as the block name in
    // an INSERT, does not overwrite the name of the block around it.
    enum class Kind { None, Layer, Block, BlockEntity, ModelEntity, Other };

    void start_object(const std::string& type) {
        type_ = type;
        if (section_ == "TABLES") {
            if (type == "TABLE") {
                kind_ = Kind::Other;
                in_table_head_ = true;
            } else if (type == "LAYER" && table_ == "LAYER") {
                kind_ = Kind::Layer;
                layer_ = DxfLayer{};
            } else {
                kind_ = Kind::Other;
            }
        } else if (section_ == "BLOCKS") {
            if (type == "BLOCK") {
                kind_ = Kind::Block;
                summary_.blocks.push_back(DxfBlock{});
                in_block_ = true;
            } else if (type == "ENDBLK") {
                kind_ = Kind::Other;
                in_block_ = false;
            } else if (in_block_ && !summary_.blocks.empty()) {
                kind_ = Kind::BlockEntity;
                if (!is_sub_entity(type)) ++summary_.blocks.back().entity_count;
            } else {
                kind_ = Kind::Other;
            }
        } else if (section_ == "ENTITIES") {
            if (is_sub_entity(type)) {
                kind_ = Kind::Other;  // its codes stay with the parent, which is already finished
            } else {
                kind_ = Kind::ModelEntity;
                paper_space_ = false;
                // Without a wants function nothing is wanted, and the entity is only counted.
                wanted_ = opt_.wants && opt_.wants(type);
                entity_ = DxfEntity{type, {}};
            }
        } else {
            kind_ = Kind::Other;
        }
    }

    void group(int code, const std::string& value) {
        if (section_ == "HEADER") {
            if (code == 9) {
                variable_ = value;
            } else if (variable_ == "$ACADVER" && code == 1) {
                summary_.version = std::string(trim_view(value));
            } else if (variable_ == "$INSUNITS" && code == 70) {
                summary_.insunits = to_int(value);
            } else if (variable_ == "$DWGCODEPAGE" && code == 3) {
                // Versions compare as text, so "AC1018" is older than "AC1021". This uses the
                // $ACADVER read so far; if none has come yet, the code page is taken.
                if (summary_.version.empty() || summary_.version < "AC1021") stream_.set_codepage(value);
            }
            return;
        }
        switch (kind_) {
            case Kind::Other:
                // Only the first code 2 after TABLE names the table; the flag then drops, and it
                // also drops when the next object starts.
                if (in_table_head_ && code == 2) {
                    table_ = std::string(trim_view(value));
                    in_table_head_ = false;
                }
                break;
            case Kind::Layer:
                if (code == 2)
                    layer_.name = value;
                else if (code == 62)
                    layer_.color = to_int(value);
                break;
            case Kind::Block:
                if (code == 2 && !summary_.blocks.empty()) summary_.blocks.back().name = value;
                break;
            case Kind::ModelEntity:
                // Code 67 may come after other codes, so whether the entity counts is settled in
                // finish_object. Codes collected for a paper-space entity are simply dropped.
                if (code == 67) paper_space_ = to_int(value) == 1;
                // With no receiver the codes are not stored, which keeps a counting pass cheap.
                if (wanted_ && opt_.on_entity) entity_.codes.emplace_back(code, value);
                break;
            default:
                break;
        }
    }

    void finish_object() {
        if (kind_ == Kind::Layer) {
            // The sign has to be read before the next line removes it: -3 gives is_on false and
            // color 3.
            layer_.is_on = layer_.color >= 0;
            layer_.color = layer_.color < 0 ? -layer_.color : layer_.color;
            summary_.layers.push_back(std::move(layer_));
        } else if (kind_ == Kind::ModelEntity && !paper_space_) {
            ++summary_.model_entity_count;
            if (wanted_) {
                ++summary_.wanted_entity_count;
                if (opt_.on_entity) opt_.on_entity(std::move(entity_));
            }
        }
        if (kind_ == Kind::Other && type_ == "ENDTAB") table_.clear();
        kind_ = Kind::None;
        in_table_head_ = false;
    }

    PairStream stream_;
    // A reference, not a copy: the options must outlive the Reader, as they do in read_dxf, where
    // the Reader is a temporary.
    const DxfReadOptions& opt_;
    std::filesystem::path path_;
    DxfSummary summary_;
    std::string section_, variable_, table_, type_;
    bool expect_section_name_ = false;
    bool in_table_head_ = false;
    bool in_block_ = false;
    bool paper_space_ = false;
    bool wanted_ = false;
    Kind kind_ = Kind::None;
    DxfLayer layer_;
    DxfEntity entity_;
};

}  // namespace

DxfSummary read_dxf(const std::filesystem::path& path, const DxfReadOptions& options) {
    return Reader(path, options).run();
}

}  // namespace tools::parsers
