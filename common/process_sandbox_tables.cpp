#include "common/process_sandbox_tables.h"

namespace common::process_detail {

// The package managers' download caches under HOME that installs and builds in the host and deploy forms keep
// (writable, so a second install does not download everything again). Only caches: never a folder that
// holds a login or a configuration file, which is why ~/.npm/_cacache and not ~/.npm, ~/.cache/pip and not
// ~/.cache (whose other tools keep tokens there), ~/.cargo/registry and not ~/.cargo.
const std::array<std::string_view, 16> HOST_CACHE_FOLDERS = {
    ".npm/_cacache",      ".cache/pip",       ".cache/yarn",         ".cache/pnpm",
    ".local/share/pnpm/store", ".cache/node-gyp", ".cache/uv",       ".cache/pypoetry/cache",
    ".cache/go-build",    "go/pkg/mod",       ".cargo/registry",     ".cargo/git",
    ".m2/repository",     ".gradle/caches",   ".bun/install/cache",  ".cache/ms-playwright",
};

// Version managers under HOME: a PATH folder inside one (~/.pyenv/shims, ~/.nvm/versions/node/v20/bin) shows
// that tool's bin and lib (and the manager's own bin, lib, libexec and shims) read-only, since its shims and
// links lead there, and nothing else of the manager's folder. Any other PATH folder under HOME is shown exactly.
const std::array<std::string_view, 9> TOOL_ROOT_FOLDERS = {
    ".pyenv", ".nvm", ".rbenv", ".volta", ".sdkman", ".rustup", ".asdf", ".deno", ".fnm",
};

// A PATH folder that needs another folder under HOME to work: rustup's proxies in ~/.cargo/bin run the
// toolchains and settings kept in ~/.rustup (programs, libraries and the default toolchain's name, no login).
const std::array<std::pair<std::string_view, std::string_view>, 1> TOOL_COMPANIONS = {{
    {".cargo/bin", ".rustup"},
}};

const std::array<std::string_view, 7> SYSTEM_ROOT_FOLDERS = {
    "usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32",
};

// Never shadow, gshadow, ssh, sudoers or anything else that holds a key: a file not listed here is not there.
const std::array<std::string_view, 27> SYSTEM_ETC_ENTRIES = {
    "resolv.conf",  "hosts",       "host.conf",    "nsswitch.conf", "gai.conf",       "networks",
    "protocols",    "services",    "ssl",          "ca-certificates", "ca-certificates.conf", "passwd",
    "group",        "ld.so.cache", "ld.so.conf",   "ld.so.conf.d",  "alternatives",   "localtime",
    "timezone",     "locale.alias", "mime.types",  "magic",         "os-release",     "fonts",
    "python3",      "python3.11",  "bandit",
};

const std::array<std::string_view, 2> INSTALL_ETC_ENTRIES = {"pip.conf", "npmrc"};

const std::array<std::string_view, 3> USR_PACKAGE_FOLDERS = {
    "lib/node_modules",
    "local/lib/node_modules",
    "share/nodejs",
};

const std::array<std::string_view, 4> PACKAGE_CONFIG_FILES = {
    "npmrc",
    ".npmrc",
    ".yarnrc",
    ".yarnrc.yml",
};

const std::array<std::string_view, 13> UNREACHABLE_RANGES = {
    "0.0.0.0/8",       // this network
    "10.0.0.0/8",      // private
    "100.64.0.0/10",   // shared (carrier-grade NAT)
    "127.0.0.0/8",     // loopback (the run's own loopback is its namespace's, never routed)
    "169.254.0.0/16",  // link-local
    "172.16.0.0/12",   // private
    "192.168.0.0/16",  // private
    "224.0.0.0/4",     // multicast
    "::/128",          // unspecified
    "::1/128",         // loopback
    "fc00::/7",        // unique local
    "fe80::/10",       // link-local
    "ff00::/8",        // multicast
};

}  // namespace common::process_detail
