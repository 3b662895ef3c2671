/*
 * Forgiving lookups in JSON objects and lists: a missing key or a value of the wrong kind gives a
 * fallback or is skipped instead of raising an error.
 */
#pragma once
// Small readers shared by the later stages' source files; not part of the runner's interface.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::runner::stages_detail {

// The result refers into `object`, or to one shared null when nothing is found, so `object` must
// outlive it.
inline const common::Json& field(const common::Json& object, std::string_view key) {
    static const common::Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(std::string(key));
    return it == object.end() ? none : *it;
}

inline double number(const common::Json& object, std::string_view key, double fallback = 0.0) {
    const common::Json& v = field(object, key);
    return v.is_number() ? v.get<double>() : fallback;
}

// Only a JSON boolean counts; 1 or "true" gives the fallback.
inline bool flag(const common::Json& object, std::string_view key, bool fallback = false) {
    const common::Json& v = field(object, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

// Items that are not texts are dropped, so positions can shift: ["a", 3, "b"] gives "a", "b".
inline std::vector<std::string> texts(const common::Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& v : list) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

inline common::Json list_json(const std::vector<std::string>& items) {
    common::Json out = common::Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

}  // namespace pipeline::runner::stages_detail
