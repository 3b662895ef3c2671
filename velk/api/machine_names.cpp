/*
 * Tells whether a host name is listed in the hosts file for a local address, keeping the parsed
 * names in memory between questions. Each question asks the file's watch first, and a possible
 * change replaces the whole set, so names removed from the file disappear too. Names are
 * lower-cased both when stored and when asked for.
 */
#include "velk/api/machine_names.h"

#include "common/fs.h"
#include "common/text.h"
#include "velk/api/address.h"

namespace velk::api {

namespace {
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

std::set<std::string> loopback_names_in_hosts(std::string_view text) {
    std::set<std::string> names;
    for (const std::string& raw : common::split(text, "\n")) {
        std::string line = raw.substr(0, raw.find('#'));
        std::vector<std::string> fields;
        for (const std::string& f : common::split(line))
            if (!f.empty()) fields.push_back(f);
        // The first field is the address and all later ones are its names, so a line needs at
        // least two fields.
        if (fields.size() < 2 || !parse_ip(fields[0]) || !is_local_address(fields[0])) continue;
        for (std::size_t i = 1; i < fields.size(); ++i) names.insert(ascii_lower(fields[i]));
    }
    return names;
}

MachineNames::MachineNames(std::filesystem::path hosts_file) : hosts_file_(std::move(hosts_file)) {}

bool MachineNames::contains(std::string_view host) const {
    const std::string wanted = ascii_lower(host);
    if (wanted.empty()) return false;
    std::lock_guard lock(mu_);
    // A new watch answers true first, so the first non-empty question loads the file.
    if (!watch_) watch_ = std::make_unique<FileWatch>(hosts_file_);
    if (watch_->changed()) {
        // A missing or unreadable file gives no names.
        loopback_names_ = loopback_names_in_hosts(common::read_text(hosts_file_).value_or(""));
    }
    return loopback_names_.count(wanted) > 0;
}

}  // namespace velk::api
