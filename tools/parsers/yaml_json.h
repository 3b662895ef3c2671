#pragma once
// YAML text to plain JSON data: maps, lists, strings, numbers, booleans and null, resolved the way YAML's
// plain scalars read (1.1 booleans such as "yes" included); quoted scalars stay strings. Tags that would
// build anything but plain data are refused. Any thread.

#include <string_view>

#include "common/json.h"

namespace tools::parsers {

// Throws std::runtime_error with the YAML reader's message on bad input, an unknown tag, or a document
// whose aliases would expand past a fixed size. An empty document gives an empty map.
common::Json parse_yaml(std::string_view text);

}  // namespace tools::parsers
