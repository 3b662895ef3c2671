// The patterns and words of secret_mask, one entry per line.

#include "pipeline/brain/v2/store/secret_mask_tables.h"

namespace pipeline::brain::v2::store::secret_tables {

constexpr std::string_view PEM_BLOCK =
    R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----[\s\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|$))re";

constexpr std::string_view URL_CREDENTIALS = R"re(([a-z][a-z0-9+.\-]*://[^\s:/@]+:)([^\s@/]+)(?=@))re";

constexpr std::string_view EMAIL_CREDENTIALS =
    R"re(((?<![\w.%+\-])[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}:)(?!\d{1,5}(?:[\s,;/]|$))([^\s/,;:]+)(?=[\s,;]|$))re";

constexpr std::string_view AUTH_HEADER =
    R"re((?i)(\b(?:proxy-)?authori[sz]ation\s*[:=]\s*(?:(?:bearer|basic|token|digest|apikey|key)\s+)?)("[^"]*"|'[^']*'|[^\s"',;]+))re";

constexpr std::string_view BEARER_TOKEN = R"re((?i)(\bbearer\s+)([A-Za-z0-9._~+/=\-]{8,}))re";

constexpr std::string_view QUOTED_FIELD =
    R"re((["']([A-Za-z_][A-Za-z0-9_.\-]*)["']\s*[:=]\s*)("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))re";

constexpr std::string_view COLON_FIELD =
    R"re(((?<![A-Za-z0-9_.\-])([A-Za-z_][A-Za-z0-9_.\-]*)[ \t]*:[ \t]*)("[^"\n]*"|'[^'\n]*'|[^\s"',}]+))re";

constexpr std::string_view ASSIGNMENT =
    R"re(((?<![A-Za-z0-9_.\-])(?:export\s+)?([A-Za-z_][A-Za-z0-9_.\-]*)\s*=\s*)("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|(?:[^\s"';&]|&(?![A-Za-z_][A-Za-z0-9_.\-]*=))+))re";

constexpr std::array<std::string_view, 11> TOKEN_SHAPES = {
    R"re(\b(gh[pousr]_)[A-Za-z0-9]{20,})re",
    R"re(\b(github_pat_)[A-Za-z0-9_]{20,})re",
    R"re(\b(sk-)[A-Za-z0-9_\-]{16,})re",
    R"re(\b((?:sk|pk|rk)_(?:live|test)_)[A-Za-z0-9]{10,})re",
    R"re(\b((?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA))[A-Z0-9]{16}\b)re",
    R"re(\b(xox[abposr]-)[A-Za-z0-9\-]{10,})re",
    R"re(\b(eyJ)[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})re",
    R"re(\b(AIza)[0-9A-Za-z_\-]{30,})re",
    R"re(\b(glpat-)[A-Za-z0-9_\-]{20,})re",
    R"re(\b(npm_)[A-Za-z0-9]{30,})re",
    R"re(\b(hf_)[A-Za-z0-9]{30,})re",
};

constexpr std::array<std::string_view, 18> SECRET_KEY_PARTS = {
    "key",
    "apikey",
    "token",
    "secret",
    "password",
    "passwd",
    "pwd",
    "passphrase",
    "credential",
    "credentials",
    "auth",
    "authorization",
    "bearer",
    "cookie",
    "private",
    "signature",
    "pass",
    "pin",
};

constexpr std::array<std::string_view, 5> PASSWORD_KEY_PARTS = {
    "password",
    "passwd",
    "passphrase",
    "pwd",
    "passcode",
};

constexpr std::array<std::string_view, 6> AUTH_SCHEMES = {"bearer", "basic", "token", "digest", "apikey", "key"};

constexpr std::array<std::string_view, 7> SECRET_KEY_WORDS = {"key",        "token", "secret", "passw",
                                                             "pwd",        "credential", "auth"};

constexpr std::string_view CARD_DIGITS = R"re((?<![\d.,/\-])\d(?:[ \-]?\d){12,18}(?![\d]|[.,/]\d))re";

constexpr std::string_view MARKUP_ELEMENT =
    R"re(<([A-Za-z_][\w.\-]*:)?([A-Za-z_][\w.\-]*)(\s[^<>]*)?>(<!\[CDATA\[[\s\S]*?\]\]>|[^<>]+)</(?:[A-Za-z_][\w.\-]*:)?\2\s*>)re";

constexpr std::string_view MARKUP_KEY_VALUE =
    R"re(<[A-Za-z_][^<>]*?\b(?:key|name)\s*=\s*"([^"<>]*)"[^<>]*?\bvalue\s*=\s*"([^"<>]*)")re";

constexpr std::string_view BOT_TOKEN_PIECE = R"re(^bot\d{5,}:[A-Za-z0-9_\-]{20,}$)re";

constexpr std::string_view WEB_ADDRESS = R"re(\bhttps?://[^\s<>"'|`\)\]]+)re";

constexpr std::string_view RECOVERY_CODES_NAME =
    R"re((?i)\b(?:recovery|backup|scratch|emergency|2fa|mfa)[ \-]?(?:codes?|keys?)\b|รหัสกู้คืน|รหัสสำรอง|โค้ดสำรอง|โค้ดกู้คืน)re";

constexpr std::array<std::string_view, 4> WEBHOOK_WORDS = {
    "webhook",
    "web hook",
    "เว็บฮุก",
    "เว็บฮุค",
};

constexpr std::array<std::string_view, 3> NAME_HEADINGS = {
    "key",
    "keys",
    "name",
};

}  // namespace pipeline::brain::v2::store::secret_tables
