#pragma once
// Ids of the brain layer. Thread-safe.

#include <string>

namespace velk::brain {

// A fresh random UUID (version 4) in its 36-character text form.
std::string uuid4_text();
// The first 16 characters of a fresh UUID text: the id form of signals, fragments and brain queries.
std::string short_id();

}  // namespace velk::brain
