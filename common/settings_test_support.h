#pragma once
// Tests only: reads the setting declared at an index of the table through the same compile-time checked
// names a reader uses, so a test can walk every declaration. Header-only.

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "common/settings_registry.h"

namespace common::testing {

namespace detail {
template <typename Read, std::size_t... I>
void at_index(std::size_t index, Read&& read, std::index_sequence<I...>) {
    auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (K == index) read(std::integral_constant<std::size_t, K>{});
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}
}  // namespace detail

// The setting's value as text, with its declared default (a number or flag as its kind reads it).
inline std::string setting_text_at(std::size_t index) {
    std::string out;
    detail::at_index(index, [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        constexpr const Setting& s = SETTINGS[K];
        if constexpr (s.kind == SettingKind::text) out = setting(TextSettingName(s.name.data()));
        else if constexpr (s.kind == SettingKind::integer) out = std::to_string(setting_int(IntSettingName(s.name.data())));
        else if constexpr (s.kind == SettingKind::number) out = std::to_string(setting_number(NumberSettingName(s.name.data())));
        else out = setting_flag(FlagSettingName(s.name.data())) ? "true" : "false";
    }, std::make_index_sequence<std::size(SETTINGS)>{});
    return out;
}

// A declared number's value, with its declared default and bounds (0 for a setting of another kind).
inline double setting_number_at(std::size_t index) {
    double out = 0;
    detail::at_index(index, [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        constexpr const Setting& s = SETTINGS[K];
        if constexpr (s.kind == SettingKind::integer) out = static_cast<double>(setting_int(IntSettingName(s.name.data())));
        else if constexpr (s.kind == SettingKind::number) out = setting_number(NumberSettingName(s.name.data()));
    }, std::make_index_sequence<std::size(SETTINGS)>{});
    return out;
}

// The index of the declaration named `name`, or the table's size.
inline std::size_t setting_index(std::string_view name) {
    std::size_t i = 0;
    while (i < std::size(SETTINGS) && SETTINGS[i].name != name) ++i;
    return i;
}

}  // namespace common::testing
