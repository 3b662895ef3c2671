#pragma once
// The settings registry: every environment variable the product reads is declared once, in
// common/settings_table.h, with its type, its default, its bounds, who reads it, whether it is read once and
// what it changes. Every read goes through the functions below with the name itself, which the compiler
// checks against the declarations (declared, of the kind read, and read from one of the declared readers'
// files), and which apply the declared default and bounds themselves, so every reader gets the same value.
// docs/settings.md's tables are printed from the same declarations (`velk_node --settings`).
//
// Only this registry (common/settings_registry.cpp) and the launcher (common/process_env*) touch the
// environment itself; the test of the build's objects (common/launcher_imports.h) proves it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/source_file.h"
#include "common/test_build.h"

namespace common {

enum class SettingKind { text, integer, number, flag };
enum class SettingRead { each_time, once };
// What a number outside [min, max] becomes: the nearest bound, the declared default, or nothing: the read
// throws std::invalid_argument (for a setting whose reader must stop rather than act on another value).
enum class OutOfRange { clamp, use_default, refuse };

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
    // The page's texts: what the reader does while it is unset (beside the default, in brackets) and what
    // the setting changes.
    std::string_view unset_note;
    std::string_view help_text;
    // A secret (a key, token, password, a URL with credentials): the log masks it, the page marks it.
    bool is_secret = false;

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
    constexpr Setting required_within(double lo, double hi) const {
        Setting s = *this; s.min = lo; s.max = hi; s.out_of_range = OutOfRange::refuse; return s;
    }
    constexpr Setting true_words(std::string_view words) const { Setting s = *this; s.truthy = words; return s; }
    constexpr Setting note(std::string_view text) const { Setting s = *this; s.unset_note = text; return s; }
    constexpr Setting help(std::string_view text) const { Setting s = *this; s.help_text = text; return s; }
    constexpr Setting secret() const { Setting s = *this; s.is_secret = true; return s; }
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

// A heading of docs/settings.md's tables and the first setting under it (the settings follow in the
// table's order).
struct SettingSection {
    std::string_view first;
    std::string_view heading;
};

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

// A product file reads a setting only when the declaration names it among the readers, so the page's
// "read by" column is what the compiler saw. The registry reads for every declaration (computed defaults
// follow other settings); test code reads what it tests.
consteval bool reads_allowed(const Setting& s, std::string_view file) {
    if (TEST_BUILD) return true;
    if (file_is_of(file, "common/settings")) return true;
    std::string_view rest = s.readers;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(", ");
        if (file_is_of(file, rest.substr(0, comma))) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return false;
}
}  // namespace settings_detail

// A declared setting's name, checked when the program compiles (`Kind` -1: any kind): the name must be
// declared, of that kind, and the file reading it one of the declaration's readers.
template <int Kind>
class SettingNameOf {
public:
    consteval SettingNameOf(const char* name, const char* file = __builtin_FILE())
        : index_(settings_detail::index_of(name, Kind)) {
        if (!settings_detail::reads_allowed(SETTINGS[index_], file))
            throw "this file is not among the setting's readers in common/settings_table.h";
    }
    constexpr std::size_t index() const { return index_; }
    constexpr const Setting& declaration() const { return SETTINGS[index_]; }

private:
    std::size_t index_;
};
using SettingName = SettingNameOf<-1>;
using TextSettingName = SettingNameOf<static_cast<int>(SettingKind::text)>;
using IntSettingName = SettingNameOf<static_cast<int>(SettingKind::integer)>;
using NumberSettingName = SettingNameOf<static_cast<int>(SettingKind::number)>;
using FlagSettingName = SettingNameOf<static_cast<int>(SettingKind::flag)>;

// A text setting's value with the declared default applied (an empty value counts as unset). A number or a
// flag is read only as what it is (below), with its declared default and bounds, so no reader parses its
// text by a rule of its own.
std::string setting(TextSettingName name);
int64_t setting_int(IntSettingName name);      // bad text: the default (refused where declared so); bounds as declared
double setting_number(NumberSettingName name);  // the same for decimal numbers
bool setting_flag(FlagSettingName name);        // one of the declared true words (any case)
// Whether `text` is one of the flag's declared true words (any case): for a reader handed the text by an
// injected environment instead of the process's own.
bool flag_text_true(const Setting& flag, const std::string& text);
// Whether the operator set it (non-empty): for readers where "unset" means "no limit", not the default.
bool setting_given(SettingName name);

std::span<const Setting> all_settings();
std::span<const SettingSection> all_setting_sections();
// docs/settings.md's settings tables, printed from the declarations (`velk_node --settings`): a "## "
// heading and a table of | name | default | what it changes | read by | for each section; the call without
// arguments adds the library reads and the names kept from programs (common/library_reads_table.h).
std::string settings_tables_markdown();
std::string settings_tables_markdown(std::span<const Setting> settings, std::span<const SettingSection> sections);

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
