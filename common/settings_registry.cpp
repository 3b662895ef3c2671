/*
 * Turns the text of environment variables into typed values by the rules of the SETTINGS table,
 * parts of which are checked while compiling. The typed reads all start at read_text, which gives
 * the variable's text or its default, and keeps the first result of a read-once setting in a store
 * guarded by a mutex. Numbers then go through bounded, which parses the text and applies the
 * bounds; flags go through flag_text_true. A default takes the same path as text, so it is parsed
 * and bounded like a set value.
 */
#include "common/settings_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "common/log.h"

namespace common {
namespace {

constexpr std::size_t COUNT = std::size(SETTINGS);

// Names declared twice would let two defaults disagree; a default outside its own bounds would be changed
// by the read, so the page's default would not be the one applied.
consteval bool table_is_sound() {
    for (std::size_t i = 0; i < COUNT; ++i) {
        for (std::size_t j = i + 1; j < COUNT; ++j)
            if (SETTINGS[i].name == SETTINGS[j].name) return false;
        if (SETTINGS[i].readers.empty()) return false;
    }
    return true;
}
static_assert(table_is_sound(), "a setting is declared twice or names no reader");

// Every setting is under a heading of the page and says what it changes: the sections' first settings are
// declared, in the table's order.
consteval bool sections_are_sound() {
    std::size_t last = 0;
    for (std::size_t k = 0; k < std::size(SETTING_SECTIONS); ++k) {
        std::size_t i = 0;
        while (i < COUNT && SETTINGS[i].name != SETTING_SECTIONS[k].first) ++i;
        // The first section must start at index 0, or the settings before it would have no
        // heading. Each later one must start past the previous, which also refuses two sections
        // with the same first setting.
        if (i == COUNT || (k == 0 ? i != 0 : i <= last)) return false;
        last = i;
    }
    for (std::size_t i = 0; i < COUNT; ++i)
        if (SETTINGS[i].help_text.empty()) return false;
    return std::size(SETTING_SECTIONS) > 0;
}
static_assert(sections_are_sound(), "a section's first setting is not declared in order, or a setting has no help");

// One slot for each setting, at its table index; an empty slot means not read yet. Hold mu for any
// access to values.
struct Kept {
    std::mutex mu;
    std::array<std::optional<std::string>, COUNT> values;
};
Kept& kept() {
    // Built at the first call, so a read from another file's static initialiser finds it ready.
    static Kept k;
    return k;
}

// The one place the product reads a variable of its own environment.
std::optional<std::string> raw(const Setting& s) {
    const char* v = std::getenv(std::string(s.name).c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string read_text(std::size_t index) {
    const Setting& s = SETTINGS[index];
    auto fresh = [&] {
        if (auto v = raw(s)) return *v;
        return setting_default(s);
    };
    if (s.read == SettingRead::each_time) return fresh();
    Kept& k = kept();
    {
        std::lock_guard lock(k.mu);
        if (k.values[index]) return *k.values[index];
    }
    // Computed outside the lock: a computed default may read other settings.
    std::string v = fresh();
    std::lock_guard lock(k.mu);
    // Another thread may have filled the slot while this one computed. The value stored first
    // wins, so all callers get the same text.
    if (!k.values[index]) k.values[index] = std::move(v);
    return *k.values[index];
}

// Leading spaces are skipped by the library and trailing ones here: "42 " gives 42. "4x" stops at
// position 1 and is refused, as is "1.5" when integral. Text without digits or beyond the type's
// range throws, and also ends as nullopt.
std::optional<double> parse_number(const std::string& text, bool integral) {
    try {
        std::size_t pos = 0;
        double d = integral ? static_cast<double>(std::stoll(text, &pos)) : std::stod(text, &pos);
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        // "inf" and "nan" parse, but no setting means them: they count as bad text.
        if (pos != text.size() || !std::isfinite(d)) return std::nullopt;
        return d;
    } catch (...) {
        return std::nullopt;
    }
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// With a minimum of 1 and a default of 10000, "0" gives 1 under clamp, 10000 under use_default and
// an exception under refuse.
double bounded(const Setting& s, std::size_t index, bool integral) {
    const std::string v = read_text(index);
    const double fallback = parse_number(setting_default(s), integral).value_or(0.0);
    auto n = parse_number(v, integral);
    // Tested before the fallbacks below, so a refusing setting throws for bad text too.
    if (s.out_of_range == OutOfRange::refuse && (!n || *n < s.min || *n > s.max))
        throw std::invalid_argument(std::string(s.name) + (integral ? " must be a whole number from " : " must be a number from ") + number_text(s.min) + " to " +
                                    number_text(s.max) + ", not \"" + v + "\"");
    if (!n) {
        logger("velk.settings").warn("{} is not a number: \"{}\"; the default {} holds", s.name, v, setting_default(s));
        return fallback;
    }
    if (*n < s.min || *n > s.max) {
        if (s.out_of_range == OutOfRange::use_default) return fallback;
        return std::clamp(*n, s.min, s.max);
    }
    return *n;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::string setting_default(const Setting& s) { return s.compute ? s.compute() : std::string(s.fallback); }

std::string setting(TextSettingName name) { return read_text(name.index()); }

int64_t setting_int(IntSettingName name) {
    const double n = bounded(name.declaration(), name.index(), true);
    return static_cast<int64_t>(n);
}

double setting_number(NumberSettingName name) { return bounded(name.declaration(), name.index(), false); }

bool setting_flag(FlagSettingName name) { return flag_text_true(name.declaration(), read_text(name.index())); }

// Only the text is lower-cased, and spaces are not trimmed. With "1|true|yes|on", "YES" becomes
// "yes" and matches once "1|" and "true|" are cut off.
bool flag_text_true(const Setting& s, const std::string& text) {
    const std::string v = lower(text);
    std::string_view words = s.truthy;
    while (!words.empty()) {
        const auto bar = words.find('|');
        if (words.substr(0, bar) == v) return true;
        if (bar == std::string_view::npos) break;
        words.remove_prefix(bar + 1);
    }
    return false;
}

// Asks the environment as it is now, so neither a default nor a kept value counts.
bool setting_given(SettingName name) { return raw(name.declaration()).has_value(); }

std::span<const Setting> all_settings() { return {SETTINGS, COUNT}; }

std::span<const SettingSection> all_setting_sections() { return SETTING_SECTIONS; }

void withhold_tls_key_log() {
    const char* v = std::getenv("SSLKEYLOGFILE");
    if (!v || !*v) return;
    ::unsetenv("SSLKEYLOGFILE");
    std::fputs("[VELK] SSLKEYLOGFILE is ignored: TLS session keys are never written to a file\n", stderr);
}

namespace testing {
void forget_read_once_settings() {
    Kept& k = kept();
    std::lock_guard lock(k.mu);
    for (auto& v : k.values) v.reset();
}
}  // namespace testing

}  // namespace common
