// docs/settings.md's tables, printed from the declarations: the page states what the code applies because
// both come from the same line of common/settings_table.h (or common/library_reads_table.h).
#include <cstdio>
#include <string>

#include "common/library_reads_table.h"
#include "common/settings_registry.h"

namespace common {
namespace {

// A compute function takes precedence over the fallback, and its cell is the declaration's own
// shown text, since the value depends on the machine. Only text fallbacks get backticks; numbers
// and flags are printed bare.
std::string default_cell(const Setting& s) {
    std::string cell;
    if (s.compute) cell = s.shown;
    else if (s.fallback.empty()) cell = "—";
    else if (s.kind == SettingKind::text) cell = "`" + std::string(s.fallback) + "`";
    else cell = s.fallback;
    // The note follows whichever form was chosen, so an empty fallback with the note "nothing is
    // sent" gives "— (nothing is sent)".
    if (!s.unset_note.empty()) cell += " (" + std::string(s.unset_note) + ")";
    return cell;
}

// %.15g drops trailing zeros and hides binary rounding: 65535 prints as "65535" and 0.1 as "0.1".
// The longest result, with sign and exponent, fits the 32 bytes.
std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// The declared bounds in words, as the read applies them ("" for none).
std::string bounds_text(const Setting& s) {
    // A bound at or beyond 1e300 in size counts as not declared, each side on its own: a minimum
    // of 0.5 without a maximum reads "at least 0.5".
    const bool low = s.min > -1e300, high = s.max < 1e300;
    if (!low && !high) return "";
    const std::string range = low && high ? "from " + number_text(s.min) + " to " + number_text(s.max)
                              : low       ? "at least " + number_text(s.min)
                                          : "at most " + number_text(s.max);
    switch (s.out_of_range) {
    case OutOfRange::clamp: return "; " + range + " (a value beyond becomes the bound)";
    case OutOfRange::use_default: return "; " + range + " (another value gives the default)";
    case OutOfRange::refuse: return "; " + range + " (another value stops the program at start with an error)";
    }
    return "";
}

// Cell text goes in unescaped, so a "|" or a line break in a declaration would break the table
// row.
std::string row(const Setting& s) {
    std::string help = (s.is_secret ? "*secret*: " : "") + std::string(s.help_text) + bounds_text(s);
    if (s.read == SettingRead::once) help += "; *read once*";
    return "| `" + std::string(s.name) + "` | " + default_cell(s) + " | " + help + " | " + std::string(s.readers) + " |\n";
}

// "`A`, `B`" for the names "A, B".
std::string quoted_names(std::string_view names) {
    std::string out;
    any_name(names, [&](std::string_view n) {
        // Returning false keeps any_name going to the next name; true would report a match.
        out += (out.empty() ? "`" : ", `") + std::string(n) + "`";
        return false;
    });
    return out;
}

}  // namespace

std::string settings_tables_markdown() {
    std::string out = settings_tables_markdown(all_settings(), all_setting_sections());
    out += "\n## Library reads\n\n" + std::string(LIBRARY_READS_INTRO) +
           "\n\n| names | read by | what the node does |\n|---|---|---|\n";
    for (const LibraryRead& r : LIBRARY_READS)
        out += "| " + quoted_names(r.names) + " | " + std::string(r.read_by) + " | " +
               std::string(r.handling) + " |\n";
    out += "\n## Kept from other programs\n\n" + std::string(KEPT_INTRO) +
           "\n\n| name | default | what it is | read by |\n|---|---|---|---|\n";
    for (const Setting& s : KEPT_FROM_PROGRAMS) out += row(s);
    return out;
}

// Sections must be listed in the order their first settings are declared. Only the next heading is
// awaited, so one whose first name is missing or comes too early holds back itself and those after
// it, and their rows stay in the table already open.
std::string settings_tables_markdown(std::span<const Setting> settings, std::span<const SettingSection> sections) {
    std::string out;
    std::size_t next = 0;
    for (const Setting& s : settings) {
        if (next < sections.size() && s.name == sections[next].first) {
            // The blank line that ends the previous table is left out before the first heading.
            out += std::string(next ? "\n" : "") + "## " + std::string(sections[next].heading) +
                   "\n\n| name | default | what it changes | read by |\n|---|---|---|---|\n";
            ++next;
        }
        out += row(s);
    }
    return out;
}

}  // namespace common
