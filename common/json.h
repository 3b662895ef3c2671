#pragma once
// JSON for the whole code base. Json keeps insertion order, as records list their keys.
// canonical_dumps is the one writer for hashed texts; never hash dump() output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The library's two literal operators ("..."_json, "..."_json_pointer) are inline functions whose bodies parse
// into the library's default JSON type, which only a few units use. Every unit that includes the library
// therefore instantiated that type's whole parser and lexer at its end, whether it wrote a literal or not:
// more than half a second in each unit, about as much as all the other headers every unit includes. The
// macros below leave both operators declared but never defined, and move each body into a function template
// that nothing instantiates. A literal written anywhere fails at the link, and the global using-declarations
// of the operators are left out. The header's own include guard makes any later include of it a no-op,
// so this is the one place the tree includes the library.
#ifndef INCLUDE_NLOHMANN_JSON_HPP_
#define JSON_USE_GLOBAL_UDLS 0
#define _json_pointer \
    _json_pointer(const char*, std::size_t); \
    template <typename> \
    nlohmann::json::json_pointer velk_uncompiled_json_pointer_literal
#define _json \
    _json(const char*, std::size_t); \
    template <typename> \
    nlohmann::json velk_uncompiled_json_literal
#include <nlohmann/json.hpp>
#undef _json
#undef _json_pointer
#endif

// The JSON type is instantiated once, in json.cpp: most of the tree includes this header, and
// instantiating the library's class template in every unit was the largest share of build time. Its
// writer, its const iterator and its parser (over the two inputs the tree parses: a character range and
// a std::string's) are class templates of their own, which every unit that wrote or parsed JSON
// compiled again.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
extern template class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json,
                                              nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json,
                                               nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<
    nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<
    nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

namespace common::json_detail {
// `j` becomes the text `text` (the JSON type's own conversion from a std::string).
void assign_text(nlohmann::ordered_json& j, const char* text);
}  // namespace common::json_detail

// A string literal becomes a JSON text through one compiled function. The library's own conversion is a
// template over the literal's length, so each length of literal written into a JSON value compiled the
// library's whole string construction again, in every unit.
// (Another JSON type, where a file uses one, keeps a conversion of its own.)
template <std::size_t N>
struct nlohmann::adl_serializer<char[N], void> {
    template <typename BasicJsonType>
    static void to_json(BasicJsonType& j, const char (&text)[N]) {
        if constexpr (std::is_same_v<BasicJsonType, nlohmann::ordered_json>)
            common::json_detail::assign_text(j, text);
        else
            j = BasicJsonType(typename BasicJsonType::string_t(text));
    }
};

namespace common {

using Json = nlohmann::ordered_json;

struct DumpOptions {
    bool sort_keys = false;
    bool ensure_ascii = true;  // non-ASCII as \uXXXX (lower-case hex, surrogate pairs above U+FFFF)
    bool compact = false;      // "," and ":" instead of ", " and ": "
    int indent = -1;           // >= 0: pretty-printed like Python's json.dumps(indent=n)
};

// Python json.dumps with the given options. Doubles use float_text (always a fraction or exponent),
// integers stay integers, so a value read from JSON is written in the kind it arrived in.
std::string dumps(const Json& value, const DumpOptions& options = {});

// Canonical text for hashing: keys sorted by code point at every level.
//   ascii = false: non-ASCII written raw (transaction hashes); ascii = true: escaped (blocks, envelopes).
std::string canonical_dumps(const Json& value, bool ascii, bool compact = false);
// The same text appended to `out`, so a caller can reuse one buffer or build a hashed text from parts.
void canonical_append(std::string& out, const Json& value, bool ascii, bool compact = false);
// `text` as a JSON string, appended to `out`: quoted, with the escapes above (ascii: non-ASCII as \uXXXX).
// Invalid UTF-8 is written as its repaired form (U+FFFD), as everywhere in the writer.
void append_json_string(std::string& out, std::string_view text, bool ascii);

// The text at `key` of a JSON object; `fallback` when the value is not an object, the key is absent or
// the value is not a string.
std::string json_text(const Json& object, std::string_view key, std::string_view fallback = "");
// The number at `key` as an integer (a double is cut towards zero); `fallback` when absent or not a number.
int64_t json_int(const Json& object, std::string_view key, int64_t fallback = 0);

// Parses JSON text; throws std::invalid_argument with a short reason on bad input.
Json parse_json(std::string_view text);

}  // namespace common
