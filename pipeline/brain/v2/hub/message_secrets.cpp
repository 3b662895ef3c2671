#include "pipeline/brain/v2/hub/message_secrets.h"

#include <algorithm>

#include "common/regex.h"
#include "common/text.h"

namespace pipeline::brain::v2::hub {

namespace {

// A key: a word of letters, digits, "_", "." and "-" not inside a longer word; the value a quoted run
// (which may span lines) or everything up to the next blank.
constexpr std::string_view SECRET_ASSIGNMENT =
    R"((?<![A-Za-z0-9_.\-])((?:export\s+)?([A-Za-z_][A-Za-z0-9_.\-]*)\s*=\s*)("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s"']+))";

constexpr std::string_view SECRET_KEY_WORDS[] = {"key", "token", "secret", "passw", "pwd", "credential", "auth"};

bool names_a_setting_or_secret(std::string_view key) {
    const std::string lowered = common::lower(std::string(key));
    if (std::any_of(std::begin(SECRET_KEY_WORDS), std::end(SECRET_KEY_WORDS),
                    [&](std::string_view w) { return lowered.find(w) != std::string::npos; }))
        return true;
    // A setting's name: upper-case words joined by "_" ("DB_HOST"), never a lone letter of a sum.
    const bool upper = std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    return upper && key.find('_') != std::string_view::npos;
}

}  // namespace

std::string mask_message_secrets(std::string_view text) {
    static const common::Regex assignment(SECRET_ASSIGNMENT);
    std::string out;
    std::size_t from = 0;
    for (const common::Match& m : assignment.finditer(text)) {
        if (!names_a_setting_or_secret(m.str(2))) continue;
        out.append(text.substr(from, m.start(0) - from));
        out += m.str(1);
        out += "***";
        from = m.end(0);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace pipeline::brain::v2::hub
