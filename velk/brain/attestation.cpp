/*
 * Reduces a machine's hardware traits to salted hashes and decides whether a node that presents
 * them may register. generate_fingerprint reads the traits through a SystemReader and, in places,
 * outside programs, then hashes them one by one and once more together. AttestationRegistry keeps,
 * under one mutex, a map from node to fingerprint and two reverse indexes, from fingerprint hash
 * and from component hash to nodes, which must change together. attest() first refuses a
 * fingerprint that too many other nodes hold, then scores partly shared components, and only then
 * writes to them.
 */
#include "velk/brain/attestation.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/clock.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/process.h"
#include "common/report_text.h"
#include "common/text.h"

namespace velk::brain {

namespace {

spdlog::logger& attestation_log() { return common::logger("velk.brain.attestation"); }

// The field names double as prefixes of the keys in by_component_, so equal hashes of different
// kinds never meet. memory_class is left out: it is a coarse size tier that unrelated machines
// share.
constexpr std::array<const char*, 4> kHashed = {"cpu_signature", "disk_signature", "network_signature",
                                                "boot_signature"};

// Names other than the first three all give boot_signature, so a name added to kHashed needs its
// own branch here. The pointer leads into f and is valid only as long as f is.
const std::string* component(const HardwareFingerprint& f, std::string_view name) {
    if (name == "cpu_signature") return &f.cpu_signature;
    if (name == "disk_signature") return &f.disk_signature;
    if (name == "network_signature") return &f.network_signature;
    return &f.boot_signature;
}

// Output of an outside program when it exits with status 0.
std::optional<std::string> program(const std::vector<std::string>& argv, double timeout_s) {
    common::ProcessOptions o;
    o.timeout_s = timeout_s;
    const auto r = common::run(common::Sandbox::own, argv, o);
    if (!r.ok()) return std::nullopt;
    return r.out;
}

// The <string> after <key>name</key> in a property list, or "".
std::string plist_value(const std::string& plist, const std::string& key) {
    const std::string tag = "<key>" + key + "</key>";
    auto k = plist.find(tag);
    if (k == std::string::npos) return "";
    auto s = plist.find("<string>", k + tag.size());
    auto e = plist.find("</string>", s);
    if (s == std::string::npos || e == std::string::npos) return "";
    s += 8;
    return plist.substr(s, e - s);
}

// Joins the processor name, core count and machine type, plus a model name on macOS or Linux. A
// model that cannot be read is left out, so the text, and with it the hash, then differs from a
// run that could read it.
std::string cpu_text(const SystemReader& r, const std::string& sys) {
    std::vector<std::string> parts;
    const std::string name = r.processor();
    parts.push_back(name.empty() ? "unknown" : name);
    parts.push_back(std::to_string(std::max(0, r.cpu_count())));
    parts.push_back(r.machine());
    if (sys == "darwin") {
        if (auto out = program({"sysctl", "-n", "machdep.cpu.brand_string"}, 3.0)) parts.push_back(common::strip(*out));
    } else if (sys == "linux") {
        if (auto info = r.read_file("/proc/cpuinfo")) {
            for (const auto& line : common::split(*info, "\n")) {
                if (line.rfind("model name", 0) == 0) {
                    const auto colon = line.find(':');
                    if (colon != std::string::npos) parts.push_back(common::strip(line.substr(colon + 1)));
                    break;
                }
            }
        }
    }
    return common::join(parts, "|");
}

std::string disk_text(const SystemReader& r, const std::string& sys) {
    std::vector<std::string> parts;
    if (sys == "darwin") {
        if (auto out = program({"diskutil", "info", "-plist", "/"}, 5.0)) {
            parts.push_back(plist_value(*out, "VolumeUUID"));
            parts.push_back(plist_value(*out, "DiskUUID"));
        }
    } else if (sys == "linux") {
        if (auto id = r.read_file("/etc/machine-id")) parts.push_back(common::strip(*id));
    } else if (sys == "windows") {
        if (auto out = program({"wmic", "csproduct", "get", "UUID"}, 5.0)) {
            const auto lines = common::split(*out, "\n");
            // The first line is the column heading; the value is on the second.
            if (lines.size() > 1) parts.push_back(common::strip(lines[1]));
        }
    }
    // The root device is asked for only if the platform branch added no part, so it does not alter
    // the text where a better identifier was found.
    if (parts.empty()) {
        const auto dev = r.root_device();
        parts.push_back(dev ? std::to_string(*dev) : "unknown");
    }
    return common::join(parts, "|");
}

double total_memory_mb(const SystemReader& r, const std::string& sys) {
    // The reader's figure has priority; sysctl is the macOS fallback. 17179869184 bytes give
    // 16384.0 MB.
    if (auto b = r.total_memory_bytes()) return static_cast<double>(*b) / 1048576.0;
    if (sys == "darwin") {
        if (auto out = program({"sysctl", "-n", "hw.memsize"}, 3.0)) {
            try {
                // std::stod throws on text that is no number; the empty catch then lets 0.0
                // through, which memory_class turns into "unknown".
                return std::stod(common::strip(*out)) / 1048576.0;
            } catch (const std::exception&) {
            }
        }
    }
    return 0.0;
}

// Formats the low 48 bits, highest byte first: 0x0123456789ab gives 01:23:45:67:89:ab. The buffer
// holds those 17 characters and the terminating zero.
std::string mac_text(uint64_t node) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>((node >> 40) & 0xFF),
                  static_cast<unsigned>((node >> 32) & 0xFF), static_cast<unsigned>((node >> 24) & 0xFF),
                  static_cast<unsigned>((node >> 16) & 0xFF), static_cast<unsigned>((node >> 8) & 0xFF),
                  static_cast<unsigned>(node & 0xFF));
    return buf;
}

std::string network_text(const SystemReader& r) {
    std::vector<std::string> macs;
    for (const auto& m : r.hardware_addresses()) {
        if (m != "00:00:00:00:00:00") macs.push_back(m);
    }
    // Sorted so that the order in which the system lists its interfaces does not change the hash.
    std::sort(macs.begin(), macs.end());
    if (!macs.empty()) return common::join(macs, "|");
    const uint64_t node = r.node_identifier() & 0xFFFFFFFFFFFFULL;
    if (node != 0) return mac_text(node);
    return "unknown";
}

// The Linux boot_id is new after each restart, so there the boot signature and the overall
// fingerprint_hash change with a reboot while the other components can stay the same. If the
// platform's source cannot be read, the node identifier is used, as decimal text.
std::string boot_text(const SystemReader& r, const std::string& sys) {
    if (sys == "linux") {
        if (auto id = r.read_file("/proc/sys/kernel/random/boot_id")) return common::strip(*id);
    } else if (sys == "darwin") {
        if (auto out = program({"sysctl", "-n", "kern.uuid"}, 3.0)) return common::strip(*out);
    }
    return std::to_string(r.node_identifier() & 0xFFFFFFFFFFFFULL);
}

std::string field_text(const common::Json& v, const std::string& key) {
    if (!v.is_string()) throw std::invalid_argument("fingerprint." + key + " must be a string");
    return v.get<std::string>();
}

}  // namespace

common::Json HardwareFingerprint::to_dict() const {
    common::Json d = common::Json::object();
    d["fingerprint_hash"] = fingerprint_hash;
    d["platform_family"] = platform_family;
    d["cpu_signature"] = cpu_signature;
    d["disk_signature"] = disk_signature;
    d["memory_class"] = memory_class;
    d["network_signature"] = network_signature;
    d["boot_signature"] = boot_signature;
    d["timestamp"] = timestamp;
    d["version"] = version;
    return d;
}

// Fields absent from the object keep their defaults, but an unknown key or a wrong type throws
// std::invalid_argument. A new field must therefore be added here and in to_dict together, or its
// output will not read back.
HardwareFingerprint HardwareFingerprint::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("fingerprint must be an object");
    HardwareFingerprint f;
    for (const auto& [key, value] : d.items()) {
        if (key == "timestamp") {
            if (!value.is_number()) throw std::invalid_argument("fingerprint.timestamp must be a number");
            f.timestamp = value.get<double>();
        } else if (key == "version") {
            if (!value.is_number_integer()) throw std::invalid_argument("fingerprint.version must be an integer");
            f.version = value.get<int64_t>();
        } else if (key == "fingerprint_hash") f.fingerprint_hash = field_text(value, key);
        else if (key == "platform_family") f.platform_family = field_text(value, key);
        else if (key == "cpu_signature") f.cpu_signature = field_text(value, key);
        else if (key == "disk_signature") f.disk_signature = field_text(value, key);
        else if (key == "memory_class") f.memory_class = field_text(value, key);
        else if (key == "network_signature") f.network_signature = field_text(value, key);
        else if (key == "boot_signature") f.boot_signature = field_text(value, key);
        else throw std::invalid_argument("fingerprint has an unknown key: " + key);
    }
    return f;
}

// The salt goes in front, so hashes can be compared only if both sides used the same one. The 24
// hex digits keep 96 of the 256 bits.
std::string hash_component(const std::string& text, const std::string& salt) {
    return common::sha256_hex(salt + ":" + text).substr(0, 24);
}

std::string memory_class(double total_mb) {
    // The negated comparison makes NaN give "unknown" too, together with zero and negative sizes.
    if (!(total_mb > 0)) return "unknown";
    // Picks the smallest tier that is not below the total: 15900 gives 16384MB, exactly 512 gives
    // 512MB, and 200000 passes them all and ends as 131072MB+.
    for (int tier : {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072}) {
        if (static_cast<double>(tier) >= total_mb) return std::to_string(tier) + "MB";
    }
    return "131072MB+";
}

HardwareFingerprint generate_fingerprint(const std::string& salt, const SystemReader* reader) {
    static const SystemReader real;
    const SystemReader& r = reader ? *reader : real;
    const std::string sys = r.system_name();
    HardwareFingerprint f;
    f.platform_family = sys;
    f.cpu_signature = hash_component(cpu_text(r, sys), salt);
    f.disk_signature = hash_component(disk_text(r, sys), salt);
    f.memory_class = memory_class(total_memory_mb(r, sys));
    f.network_signature = hash_component(network_text(r), salt);
    f.boot_signature = hash_component(boot_text(r, sys), salt);
    // The order and the separators are part of the hash, so changing either makes earlier
    // fingerprints incomparable. The timestamp is not in it, so two runs at different times can
    // agree.
    f.fingerprint_hash = common::sha256_hex(f.cpu_signature + "|" + f.disk_signature + "|" + f.memory_class + "|" +
                                            f.network_signature + "|" + f.boot_signature);
    f.timestamp = common::now();
    f.version = 1;
    return f;
}

// The caller must already hold mu_. The index entries are found through the fingerprint stored for
// the node, so that record is erased last.
void AttestationRegistry::remove_entries_locked(const std::string& node_id) {
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return;
    auto drop = [&](std::map<std::string, std::set<std::string>>& index, const std::string& key) {
        auto e = index.find(key);
        if (e == index.end()) return;
        e->second.erase(node_id);
        // Empty sets are erased because stats() reports the size of by_fingerprint_ as the number
        // of fingerprints in use.
        if (e->second.empty()) index.erase(e);
    };
    drop(by_fingerprint_, it->second.fingerprint_hash);
    for (const char* name : kHashed) {
        const std::string& v = *component(it->second, name);
        if (!v.empty()) drop(by_component_, std::string(name) + ":" + v);
    }
    nodes_.erase(it);
}

// The lookups and the writes run under one lock, so two nodes with the same hardware cannot both
// be judged on the state before either was added. A refusal returns before the indexes are
// touched: a node attested earlier keeps its former entries.
AttestationResult AttestationRegistry::attest(const std::string& node_id, const HardwareFingerprint& fingerprint,
                                              int64_t stake) {
    static const std::string unknown_hash = hash_component("unknown", "");
    AttestationResult result;
    result.fingerprint = fingerprint;
    std::lock_guard lock(mu_);
    if (auto holders = by_fingerprint_.find(fingerprint.fingerprint_hash);
        holders != by_fingerprint_.end() && !holders->second.count(node_id) &&
        holders->second.size() >= MAX_NODES_PER_FINGERPRINT) {
        // rejections_ keeps a node's latest reason, while rejected_total_ counts each refusal, so
        // the reasons can add up to less than the total.
        rejections_[node_id] = "duplicate_fingerprint";
        ++rejected_total_;
        result.reason = "Duplicate hardware fingerprint — " + std::to_string(holders->second.size()) +
                        " node(s) already registered";
        result.sybil_score = FINGERPRINT_EXACT_MATCH;
        result.similar_nodes.assign(holders->second.begin(), holders->second.end());
        return result;
    }
    double score = 0.0;
    for (const char* name : kHashed) {
        const std::string& v = *component(fingerprint, name);
        if (v.empty() || v == unknown_hash) continue;
        auto e = by_component_.find(std::string(name) + ":" + v);
        if (e == by_component_.end()) continue;
        bool others = false;
        for (const auto& id : e->second) {
            // The node's own earlier entry must not count against it when it attests again.
            if (id == node_id) continue;
            others = true;
            if (std::find(result.similar_nodes.begin(), result.similar_nodes.end(), id) == result.similar_nodes.end()) {
                result.similar_nodes.push_back(id);
            }
        }
        // Added once per matching component, however many nodes share it, so the score is at most
        // four weights.
        if (others) score += COMPONENT_MATCH_WEIGHT;
    }
    // Stake lowers the score by 0.1 per 1000, by at most 0.3 and not below zero: with a stake of
    // 2000, a score of 0.5 becomes 0.3.
    if (stake > 0) score = std::max(0.0, score - std::min(0.3, static_cast<double>(stake) / 1000.0 * 0.1));
    result.sybil_score = score;
    if (score >= SYBIL_THRESHOLD) {
        rejections_[node_id] = "sybil_detected";
        ++rejected_total_;
        result.reason = "Sybil score " + common::fixed_text(score, 2) + " exceeds threshold " +
                        common::float_text(SYBIL_THRESHOLD);
        return result;
    }
    // A node that attests again replaces its own entries, so stale hashes cannot mark other nodes later.
    remove_entries_locked(node_id);
    nodes_[node_id] = fingerprint;
    by_fingerprint_[fingerprint.fingerprint_hash].insert(node_id);
    for (const char* name : kHashed) {
        const std::string& v = *component(fingerprint, name);
        if (!v.empty()) by_component_[std::string(name) + ":" + v].insert(node_id);
    }
    ++verified_total_;
    attestation_log().info("Attested node {} — sybil_score={}", node_id, common::fixed_text(score, 2));
    result.valid = true;
    result.reason = "Hardware attestation passed";
    return result;
}

// An unknown node id is ignored, and the rejection records and totals stay as they are.
void AttestationRegistry::revoke(const std::string& node_id) {
    std::lock_guard lock(mu_);
    remove_entries_locked(node_id);
}

std::optional<HardwareFingerprint> AttestationRegistry::get_fingerprint(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
}

bool AttestationRegistry::is_attested(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    return nodes_.count(node_id) > 0;
}

common::Json AttestationRegistry::stats() const {
    std::lock_guard lock(mu_);
    common::Json reasons = common::Json::object();
    for (const auto& [id, reason] : rejections_) reasons[reason] = reasons.value(reason, 0) + 1;
    common::Json d = common::Json::object();
    d["registered_nodes"] = nodes_.size();
    d["unique_fingerprints"] = by_fingerprint_.size();
    d["verified_total"] = verified_total_;
    d["rejected_total"] = rejected_total_;
    d["rejection_reasons"] = reasons;
    return d;
}

// Gives the same fields as stats(), written straight into the text object, so a change to one
// needs the same change in the other.
void AttestationRegistry::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    // Reasons in the order of the nodes first refused for them, as the report's map keeps them.
    std::vector<std::pair<std::string_view, int64_t>> reasons;
    // The string views in reasons point into rejections_, so the lock has to be held until they
    // have been written out below.
    for (const auto& [id, reason] : rejections_) {
        auto it = std::find_if(reasons.begin(), reasons.end(),
                               [&, &reason = reason](const auto& e) { return e.first == reason; });
        if (it == reasons.end()) {
            reasons.emplace_back(reason, 1);
        } else {
            ++it->second;
        }
    }
    o.field("registered_nodes", nodes_.size())
        .field("unique_fingerprints", by_fingerprint_.size())
        .field("verified_total", verified_total_)
        .field("rejected_total", rejected_total_);
    o.object("rejection_reasons", [&](common::ObjectText& r) {
        for (const auto& [reason, count] : reasons) r.field(reason, count);
    });
}

}  // namespace velk::brain
