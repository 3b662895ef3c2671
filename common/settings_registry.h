#pragma once
// The settings registry: every environment variable the product reads is declared once, in
// common/settings_table.h, with its type, its default, who reads it and whether it is read once. Every read
// goes through the functions below, which apply the declared default (and bounds) themselves, so the value a
// caller gets is the one docs/settings.md states. A name that is not declared does not compile.
//
// Only this registry (common/settings*.cpp) and the launcher (common/process_env*) touch the environment
// itself; common/settings_sources_test.cpp checks that over every source the build compiles.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

enum class SettingKind { text, integer, number, flag };
enum class SettingRead { each_time, once };
// What a number outside [min, max] becomes: the nearest bound, or the declared default.
enum class OutOfRange { clamp, use_default };

struct Setting {
    std::string_view name;
    SettingKind kind = SettingKind::text;
    // The default as text ("" is none: the value stays empty, or the flag false); numbers as they parse.
    std::string_view fallback;
    std::string_view readers;  // folders, modules or files that read it, as docs/settings.md's "read by" says
    SettingRead read = SettingRead::each_time;
    // A default computed at the read (a path below a root, another setting): `compute` gives it, `shown` is
    // what the page's default column says; the doc test evaluates it in a scratch root.
    std::string (*compute)() = nullptr;
    std::string_view shown;
    double min = -1e300, max = 1e300;
    OutOfRange out_of_range = OutOfRange::clamp;
    std::string_view truthy = "1|true|yes|on";  // flags: the lower-case words that mean true

    constexpr Setting once() const { Setting s = *this; s.read = SettingRead::once; return s; }
    constexpr Setting computed(std::string (*fn)(), std::string_view page_text) const {
        Setting s = *this; s.compute = fn; s.shown = page_text; return s;
    }
    constexpr Setting clamped(double lo, double hi = 1e300) const {
        Setting s = *this; s.min = lo; s.max = hi; s.out_of_range = OutOfRange::clamp; return s;
    }
    constexpr Setting valid(double lo, double hi = 1e300) const {
        Setting s = *this; s.min = lo; s.max = hi; s.out_of_range = OutOfRange::use_default; return s;
    }
    constexpr Setting true_words(std::string_view words) const { Setting s = *this; s.truthy = words; return s; }
};

constexpr Setting declare(std::string_view name, SettingKind kind, std::string_view fallback, std::string_view readers) {
    Setting s;
    s.name = name;
    s.kind = kind;
    s.fallback = fallback;
    s.readers = readers;
    return s;
}
constexpr Setting text(std::string_view name, std::string_view fallback, std::string_view readers) {
    return declare(name, SettingKind::text, fallback, readers);
}
constexpr Setting integer(std::string_view name, std::string_view fallback, std::string_view readers) {
    return declare(name, SettingKind::integer, fallback, readers);
}
constexpr Setting number(std::string_view name, std::string_view fallback, std::string_view readers) {
    return declare(name, SettingKind::number, fallback, readers);
}
constexpr Setting flag(std::string_view name, bool fallback, std::string_view readers) {
    return declare(name, SettingKind::flag, fallback ? "true" : "false", readers);
}

}  // namespace common

#include "common/settings_table.h"

namespace common {

namespace settings_detail {
consteval std::size_t index_of(std::string_view name, int kind) {
    for (std::size_t i = 0; i < std::size(SETTINGS); ++i) {
        if (SETTINGS[i].name != name) continue;
        if (kind >= 0 && static_cast<int>(SETTINGS[i].kind) != kind) throw "the setting is of another kind";
        return i;
    }
    throw "the setting is not declared in common/settings_table.h";
}
}  // namespace settings_detail

// A declared setting's name, checked when the program compiles (`Kind` -1: any kind).
template <int Kind>
class SettingNameOf {
public:
    consteval SettingNameOf(const char* name) : index_(settings_detail::index_of(name, Kind)) {}
    constexpr std::size_t index() const { return index_; }
    constexpr const Setting& declaration() const { return SETTINGS[index_]; }

private:
    std::size_t index_;
};
using SettingName = SettingNameOf<-1>;
using IntSettingName = SettingNameOf<static_cast<int>(SettingKind::integer)>;
using NumberSettingName = SettingNameOf<static_cast<int>(SettingKind::number)>;
using FlagSettingName = SettingNameOf<static_cast<int>(SettingKind::flag)>;

// The value as text with the declared default applied (an empty value counts as unset).
std::string setting(SettingName name);
int64_t setting_int(IntSettingName name);      // bad text: the default; bounds as declared
double setting_number(NumberSettingName name);  // the same for decimal numbers
bool setting_flag(FlagSettingName name);        // one of the declared true words (any case)
// Whether the operator set it (non-empty): for readers where "unset" means "no limit", not the default.
bool setting_given(SettingName name);

// The same reads by a name only known at run time (a channel's configured variable, an injected reader);
// a name that is not declared is a programming error (std::logic_error).
const Setting& setting_declaration(std::string_view name);
std::string setting_named(std::string_view name);

std::span<const Setting> all_settings();

// libcurl writes every TLS session key to the file SSLKEYLOGFILE names; the node never lets it: the variable
// is removed from this process's environment (before any thread starts: the HTTP clients call this from a
// static initialiser) with one line on standard error when it was set.
void withhold_tls_key_log();
// The default a declaration gives now (its value, or what its function computes).
std::string setting_default(const Setting& s);

namespace testing {
// Tests only: forgets the values read-once settings have kept, so a test can start from its own environment.
void forget_read_once_settings();
}  // namespace testing

}  // namespace common
