#pragma once
// The five ready-made contracts offered by the node's API: source text and initial storage of each.
// Immutable tables; safe from any thread.

#include <array>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace velk::vm {

struct Example {
    std::string_view key;
    std::string_view name;
    std::string_view description;
    std::string_view source;
    std::string_view storage;  // JSON text of the initial storage
};

const std::array<Example, 5>& examples();
const Example* find_example(std::string_view key);
// {key: {"name", "description"}} in catalogue order.
common::Json list_examples();
// The initial storage of an example as a map.
common::Json example_storage(const Example& example);
// "['counter', 'token', ...]": the catalogue's keys as a bracketed list of single-quoted names.
std::string example_names_text();

}  // namespace velk::vm
