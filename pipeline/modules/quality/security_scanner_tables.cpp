#include "pipeline/modules/quality/security_scanner_tables.h"

namespace pipeline::modules::quality::tables {

constexpr std::array<ScannerTools, 2> SCANNER_TOOLS = {{
    {"python", {"bandit", "safety"}},
    {"javascript", {"npm audit", ""}},
}};

// Tested in this order; every pattern that matches a line reports.
constexpr std::array<SecretPattern, 6> SECRET_PATTERNS = {{
    // Long-term AWS access key ids: the fixed "AKIA" prefix and 16 upper-case letters or digits.
    {"AWS Access Key", "critical", R"re(AKIA[0-9A-Z]{16})re"},
    {"Generic API Key", "high", R"re((?i)(?:api[_-]?key|apikey)\s*[:=]\s*['"][A-Za-z0-9_\-]{16,}['"])re"},
    {"Password in code", "high", R"re((?i)(?:password|passwd|pwd)\s*[:=]\s*['"][^'"]{4,}['"])re"},
    // The PEM line that opens a private key block: plain PKCS#8, RSA or EC.
    {"Private Key", "critical", R"re(-----BEGIN (?:RSA |EC )?PRIVATE KEY-----)re"},
    {"Generic Token", "high", R"re((?i)(?:token|secret|bearer)\s*[:=]\s*['"][A-Za-z0-9_\-\.]{16,}['"])re"},
    {"Database URL with credentials", "critical", R"re((?i)(?:postgres|mysql|mongodb)://\w+:[^@\s]+@)re"},
}};

// The first pattern that matches a line reports. The last one finds an f-string query whatever stands
// between SELECT and FROM (a column list the first one's single word misses).
constexpr std::array<std::string_view, 5> SQLI_PATTERNS = {
    R"re(f['"].*(?:SELECT\s+\S+\s+FROM|INSERT\s+INTO|UPDATE\s+\S+\s+SET|DELETE\s+FROM|DROP\s+(?:TABLE|DATABASE|INDEX))\s.*\{.*\})re",
    R"re(['"].*(?:SELECT\s+\S+\s+FROM|INSERT\s+INTO|UPDATE\s+\S+\s+SET|DELETE\s+FROM|DROP\s+(?:TABLE|DATABASE|INDEX))\s.*['"].*%\s*\()re",
    R"re(\.format\(.*\).*(?:SELECT\s+\S+\s+FROM|INSERT\s+INTO|UPDATE\s+\S+\s+SET|DELETE\s+FROM|DROP\s+(?:TABLE|DATABASE|INDEX)))re",
    R"re(execute\(\s*f['"])re",
    R"re(\bf['"].*\bSELECT\s.+?\sFROM\s.*\{[^}]+\})re",
};

// The first pattern that matches a line reports; the message names the pattern up to its first "(".
constexpr std::array<std::string_view, 5> XSS_PATTERNS = {
    R"re(innerHTML\s*=\s*[^\"'])re",
    R"re(document\.write\s*\()re",
    R"re(dangerouslySetInnerHTML)re",
    R"re(v-html\s*=)re",
    R"re(\|\s*safe\b)re",
};

// (The test runner's and the type checker's caches repeat the project's own text in their records.)
constexpr std::array<std::string_view, 18> SCAN_SKIP_DIRS = {
    ".claude", "archive", "output", "out",         ".next", "coverage",      "build", "projects", ".venv",
    "node_modules", "__pycache__", ".netlify", "dist", ".git", "venv", "data", ".mypy_cache", ".pytest_cache",
};

constexpr std::array<std::string_view, 10> SECRET_EXTENSIONS = {
    ".js", ".jsx", ".env", ".py", ".yml", ".tsx", ".ts", ".json", ".toml", ".yaml",
};

constexpr std::array<std::string_view, 3> SQLI_EXTENSIONS = {".py", ".js", ".ts"};

constexpr std::array<std::string_view, 7> XSS_EXTENSIONS = {
    ".js", ".vue", ".jsx", ".svelte", ".tsx", ".ts", ".html",
};

// Environment files (.env, .env.production, prod.env, direnv's .envrc), key files and the login files of the
// package tools and of git.
constexpr std::array<std::string_view, 13> SECRET_FILE_NAMES = {
    ".env",       ".env.*", "*.env",   ".envrc",           "*.pem", "*.key", "id_rsa", "id_dsa", "id_ecdsa",
    "id_ed25519", ".npmrc", ".pypirc", ".git-credentials",
};

constexpr std::array<std::string_view, 3> SECRET_FILE_TEMPLATES = {".env.example", ".env.sample",
                                                                   ".env.template"};

constexpr std::array<std::string_view, 8> SECRET_SETTING_WORDS = {
    "key", "secret", "token", "password", "passwd", "pwd", "credential", "private",
};

constexpr std::array<std::string_view, 11> PLACEHOLDER_MARKS = {
    "your", "example", "change", "placeholder", "replace", "xxx", "dummy", "todo", "<", "${", "***",
};

}  // namespace pipeline::modules::quality::tables
