/*
 * Turns YAML text into a JSON value. parse_yaml loads the text with yaml-cpp, and a Converter then
 * copies the node tree recursively, choosing the type of plain scalars through resolve_plain.
 * Limits on node count and depth stop documents that grow through aliases or nest very deeply, and
 * tags outside the standard ones handled here are refused. Failures in loading or converting reach
 * the caller as std::runtime_error.
 */
#include "tools/parsers/yaml_json.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/regex.h"
#include "common/text.h"

namespace tools::parsers {
namespace {

using common::Json;

// Aliases may point at the same node many times over. Without aliases a document has fewer nodes than
// bytes, so the expanded copy is bounded by the text's size plus a margin.
constexpr std::size_t NODE_MARGIN = 100'000;
// The root has depth 0, so a node at depth 256 is still accepted and one at 257 throws.
constexpr int MAX_DEPTH = 256;

// Underscores may separate digits, so "1_000" is 1000. A leading zero does not match, so "007"
// stays text.
const common::Regex& int_pattern() {
    static const common::Regex re(R"([-+]?(0|[1-9][0-9_]*))");
    return re;
}
// Needs a dot or an exponent: "1.5", ".5" and "1e3" match, a bare "15" does not.
const common::Regex& float_pattern() {
    static const common::Regex re(
        R"([-+]?([0-9][0-9_]*)?\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+)");
    return re;
}

// Types an unquoted scalar by the first rule that matches. Words are compared with exact case, so
// "yes" becomes true but "yES" stays text, and whatever fits no rule is returned as a string.
Json resolve_plain(const std::string& s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    static constexpr std::string_view TRUE_WORDS[] = {"true", "True", "TRUE", "yes", "Yes",
                                                      "YES",  "on",   "On",   "ON"};
    static constexpr std::string_view FALSE_WORDS[] = {"false", "False", "FALSE", "no", "No",
                                                       "NO",    "off",   "Off",   "OFF"};
    for (auto w : TRUE_WORDS) {
        if (s == w) return true;
    }
    for (auto w : FALSE_WORDS) {
        if (s == w) return false;
    }
    if (int_pattern().fullmatch(s)) {
        const auto digits = common::replace_all(s, "_", "");
        // strtoll sets errno on overflow but does not clear it on success, so an older value would
        // look like an overflow.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(digits.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0') return static_cast<int64_t>(v);
        // "9223372036854775808" is one above the 64-bit maximum and becomes a double, which may
        // lose its last digits.
        return std::strtod(digits.c_str(), nullptr);  // beyond 64 bits: keep the magnitude
    }
    // A lone dot matches float_pattern, whose digits are all optional, so it is excluded and stays
    // text.
    if (s.size() > 1 && float_pattern().fullmatch(s) && s != ".") {
        return std::strtod(common::replace_all(s, "_", "").c_str(), nullptr);
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf")
        return std::numeric_limits<double>::infinity();
    if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    return s;
}

// Holds the node count for one document. The count is never reset, so each document needs a new
// Converter.
class Converter {
  public:
    explicit Converter(std::size_t max_nodes) : max_nodes_(max_nodes) {}
    Json convert(const YAML::Node& node, int depth) {
        // An aliased node is counted each time it is reached, keys included, so the limit bounds
        // the expanded copy rather than the source tree.
        if (++nodes_ > max_nodes_)
            throw std::runtime_error("YAML document too large once its aliases are expanded");
        if (depth > MAX_DEPTH) throw std::runtime_error("YAML document nested too deeply");
        const auto& tag = node.Tag();
        switch (node.Type()) {
            case YAML::NodeType::Undefined:
            case YAML::NodeType::Null:
                return nullptr;
            case YAML::NodeType::Scalar:
                return scalar(node, tag);
            case YAML::NodeType::Sequence: {
                check_collection_tag(tag, "tag:yaml.org,2002:seq");
                Json out = Json::array();
                for (const auto& item : node) out.push_back(convert(item, depth + 1));
                return out;
            }
            case YAML::NodeType::Map: {
                check_collection_tag(tag, "tag:yaml.org,2002:map");
                Json out = Json::object();
                for (const auto& kv : node) {
                    const Json key = convert(kv.first, depth + 1);
                    // JSON keys must be strings, so a key such as 1 or null is stored as its
                    // dumped text. When two keys give the same text, the later value replaces the
                    // earlier one.
                    out[key.is_string() ? key.get<std::string>() : common::dumps(key)] =
                        convert(kv.second, depth + 1);
                }
                return out;
            }
        }
        return nullptr;
    }

  private:
    static void check_collection_tag(const std::string& tag, std::string_view standard) {
        // yaml-cpp reports "?" for an untagged plain node and "!" for a non-specific tag; neither
        // names a custom type.
        if (tag.empty() || tag == "?" || tag == "!" || tag == standard) return;
        throw std::runtime_error("YAML tag not allowed: " + tag);
    }

    static Json scalar(const YAML::Node& node, const std::string& tag) {
        const std::string text = common::sanitize_utf8(node.Scalar());
        if (tag == "?") return resolve_plain(text);  // plain scalar
        // Quoted scalars carry "!", so a quoted "12" or "yes" stays text.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
        if (tag == "tag:yaml.org,2002:null") return nullptr;
        if (tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" ||
            tag == "tag:yaml.org,2002:float") {
            auto v = resolve_plain(text);
            // Text that resolves to no other type, such as abc tagged as an int, is an error
            // rather than a string.
            if (v.is_string())
                throw std::runtime_error("YAML value does not fit its tag " + tag + ": " + text);
            return v;
        }
        throw std::runtime_error("YAML tag not allowed: " + tag);
    }

    std::size_t max_nodes_;
    std::size_t nodes_ = 0;
};

}  // namespace

// An empty or null document gives an empty object. The root may also be a sequence or a scalar, so
// callers must check the type they get.
Json parse_yaml(std::string_view text) {
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(std::string("Invalid YAML: ") + e.what());
    }
    if (!root || root.IsNull()) return Json::object();
    // Only yaml-cpp's own errors get the prefix. The Converter's limit and tag errors are plain
    // std::runtime_error and pass through unchanged.
    try {
        return Converter(text.size() + NODE_MARGIN).convert(root, 0);
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(std::string("Invalid YAML: ") + e.what());
    }
}

}  // namespace tools::parsers
