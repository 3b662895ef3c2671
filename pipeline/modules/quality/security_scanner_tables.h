#pragma once
// The security scanner's tables: its tools, the line patterns it looks for, the directories its line
// scans skip and the extensions each line scan reads. Patterns are in Python's regex dialect.

#include <array>
#include <string_view>

namespace pipeline::modules::quality::tables {

struct SecretPattern {
    std::string_view name;
    std::string_view severity;
    std::string_view pattern;
};

struct ScannerTools {
    std::string_view language;
    std::array<std::string_view, 2> tools;  // unused slots are empty
};

extern const std::array<ScannerTools, 2> SCANNER_TOOLS;
extern const std::array<SecretPattern, 6> SECRET_PATTERNS;
extern const std::array<std::string_view, 5> SQLI_PATTERNS;  // matched without regard to case
extern const std::array<std::string_view, 5> XSS_PATTERNS;   // matched with case
extern const std::array<std::string_view, 18> SCAN_SKIP_DIRS;
extern const std::array<std::string_view, 10> SECRET_EXTENSIONS;
extern const std::array<std::string_view, 3> SQLI_EXTENSIONS;
extern const std::array<std::string_view, 7> XSS_EXTENSIONS;
// Files that hold secrets by their name, whatever their extension (shell patterns over the file name, as a
// .gitignore line without a '/' matches): the secret scan reads them, and the scaffold's .gitignore lists
// them.
extern const std::array<std::string_view, 13> SECRET_FILE_NAMES;
// Of those, the templates a project commits on purpose (placeholders, no values): still read, never ignored.
extern const std::array<std::string_view, 3> SECRET_FILE_TEMPLATES;
// The words of a setting's name that say its value is a secret ("OPENAI_API_KEY", "db_password").
extern const std::array<std::string_view, 8> SECRET_SETTING_WORDS;
// What a placeholder value holds ("your-api-key-here", "changeme", "<token>", "${SECRET}"), lower case.
extern const std::array<std::string_view, 11> PLACEHOLDER_MARKS;

}  // namespace pipeline::modules::quality::tables
