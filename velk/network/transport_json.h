#pragma once
// Tolerant readers for fields of JSON that other nodes send: a wrong kind gives the default, never an error.
// Internal to velk/network.

#include <cmath>
#include <cstdint>
#include <string>

#include "common/json.h"

namespace velk::network {

// An integer field: integers as they are, finite doubles cut towards zero, anything else `fallback`.
inline int64_t json_int(const common::Json& v, int64_t fallback) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
    }
    return fallback;
}

inline int64_t json_int(const common::Json& obj, const char* key, int64_t fallback) {
    if (!obj.is_object() || !obj.contains(key)) return fallback;
    return json_int(obj[key], fallback);
}

inline std::string json_str(const common::Json& obj, const char* key, const std::string& fallback) {
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return fallback;
    return obj[key].get<std::string>();
}

inline double json_double(const common::Json& obj, const char* key, double fallback) {
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number()) return fallback;
    double d = obj[key].get<double>();
    return std::isfinite(d) ? d : fallback;
}

}  // namespace velk::network
