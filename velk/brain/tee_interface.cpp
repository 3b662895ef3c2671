/*
 * Provides enclave back-ends behind one interface and a manager that picks the one to use. The
 * software back-end derives a sealing key per label from a key held in memory; the SGX class
 * detects the device. TEEManager settles its list of back-ends and the active one in its
 * constructor, then forwards sealing to the active one. Separately it keeps the latest report for
 * each node id under a mutex, from which trust levels, bonuses and the two statistics forms are
 * answered.
 */
#include "velk/brain/tee_interface.h"

#include <sys/utsname.h>

#include <array>

#include "common/hash.h"
#include "common/log.h"
#include "common/report_text.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"

namespace velk::brain {

namespace {

spdlog::logger& tee_interface_log() { return common::logger("velk.brain.tee"); }

// Both tables are indexed by the enumerator's numeric value, so their order must follow the enum
// declarations; a new enumerator needs its text at the same position.
constexpr std::array<std::string_view, 5> kBackends = {"software", "intel_sgx", "intel_tdx", "amd_sev",
                                                       "arm_trustzone"};
constexpr std::array<std::string_view, 4> kCapabilities = {"memory_encryption", "attestation", "sealed_storage",
                                                           "isolation"};

std::string this_machine() {
    utsname u{};
    if (::uname(&u) != 0) return "";
    return u.machine;
}

}  // namespace

std::string_view tee_backend_value(TEEBackend b) { return kBackends[static_cast<std::size_t>(b)]; }
std::string_view tee_capability_value(TEECapability c) { return kCapabilities[static_cast<std::size_t>(c)]; }

common::Json TEEReport::to_dict() const {
    common::Json caps = common::Json::array();
    for (auto c : capabilities) caps.push_back(std::string(tee_capability_value(c)));
    common::Json d = common::Json::object();
    d["backend"] = std::string(tee_backend_value(backend));
    d["node_id"] = node_id;
    d["enclave_hash"] = enclave_hash;
    d["platform_info"] = platform_info;
    d["timestamp"] = timestamp;
    // The signature is raw bytes, which JSON text cannot carry, hence Base64; an absent signature
    // stays an empty text.
    d["signature"] = signature.empty() ? std::string() : common::base64_encode(signature);
    d["capabilities"] = caps;
    d["trust_bonus"] = trust_bonus;
    return d;
}

// --- software ---

SoftwareTEE::SoftwareTEE() : enclave_key_(crypto::generate_key()) {}

// The key is created with the object and wiped with it, so data sealed by this instance must be
// unsealed before it is destroyed.
SoftwareTEE::~SoftwareTEE() { crypto::cleanse(enclave_key_); }

// A repeated call replaces the code hash that later reports carry. The mutex keeps the hash and
// the active flag consistent for readers on other threads.
bool SoftwareTEE::create_enclave(const std::string& code_hash) {
    std::lock_guard lock(mu_);
    code_hash_ = code_hash;
    active_ = true;
    return true;
}

std::optional<std::string> SoftwareTEE::execute_in_enclave(const std::string&, const std::string& input) {
    std::lock_guard lock(mu_);
    if (!active_) return std::nullopt;
    return input;
}

// Gives nothing until create_enclave() has run, because there is no code hash to report before
// that. capabilities() is called with the mutex held, which works because it takes no lock itself.
std::optional<TEEReport> SoftwareTEE::get_attestation_report(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    if (!active_) return std::nullopt;
    TEEReport r;
    r.backend = TEEBackend::SOFTWARE;
    r.node_id = node_id;
    r.enclave_hash = code_hash_;
    r.platform_info = "software-fallback";
    r.capabilities = capabilities();
    r.trust_bonus = 0;
    return r;
}

// Each label gets its own key: label "a" authenticates the text "seal:a" under the enclave key. No
// lock is needed, as the enclave key is only read between construction and destruction.
std::string SoftwareTEE::seal_key(const std::string& label) const {
    return common::hmac_sha256(enclave_key_, "seal:" + label);
}

// Sealing does not depend on create_enclave(). The derived key is wiped once used, so only the
// enclave key stays in memory.
std::string SoftwareTEE::seal_data(const std::string& data, const std::string& label) {
    std::string key = seal_key(label);
    std::string sealed = crypto::encrypt(data, key);
    crypto::cleanse(key);
    return sealed;
}

// The label must equal the one used for sealing, since another label derives a different key. The
// outcome of decrypt() is handed back unchanged after the key is wiped.
std::optional<std::string> SoftwareTEE::unseal_data(const std::string& sealed, const std::string& label) {
    std::string key = seal_key(label);
    auto plain = crypto::decrypt(sealed, key);
    crypto::cleanse(key);
    return plain;
}

std::vector<TEECapability> SoftwareTEE::capabilities() const {
    return {TEECapability::ISOLATION, TEECapability::SEALED_STORAGE};
}

// --- SGX detection ---

IntelSGXTEE::IntelSGXTEE(std::filesystem::path dev_root, std::string machine)
    : dev_root_(std::move(dev_root)), machine_(machine.empty() ? this_machine() : std::move(machine)) {}

bool IntelSGXTEE::is_available() const {
    if (machine_ != "x86_64" && machine_ != "AMD64") return false;
    // With the error code overload, a path that cannot be examined counts as absent instead of
    // throwing. Either of the two device names is enough.
    std::error_code ec;
    return std::filesystem::exists(dev_root_ / "dev/sgx_enclave", ec) || std::filesystem::exists(dev_root_ / "dev/isgx", ec);
}

bool IntelSGXTEE::create_enclave(const std::string&) {
    if (is_available()) tee_interface_log().info("Intel SGX enclave creation — not yet implemented");
    return false;
}

std::optional<TEEReport> IntelSGXTEE::get_attestation_report(const std::string& node_id) const {
    TEEReport r;
    r.backend = TEEBackend::INTEL_SGX;
    r.node_id = node_id;
    r.platform_info = "intel-sgx";
    r.capabilities = capabilities();
    r.trust_bonus = TRUST_BONUS;
    return r;
}

std::vector<TEECapability> IntelSGXTEE::capabilities() const {
    return {TEECapability::MEMORY_ENCRYPTION, TEECapability::ATTESTATION, TEECapability::SEALED_STORAGE,
            TEECapability::ISOLATION};
}

// --- manager ---

TEEManager::TEEManager(std::unique_ptr<TEEEnclaveBase> sgx) {
    // The software back-end goes in first and unconditionally, so the list is never empty and
    // front() is a valid fallback.
    backends_.push_back(std::make_unique<SoftwareTEE>());
    // A caller may supply its own hardware back-end; without one the real device is probed. One
    // that reports itself unavailable is not kept.
    if (!sgx) sgx = std::make_unique<IntelSGXTEE>();
    if (sgx->is_available()) {
        tee_interface_log().info("Intel SGX detected and available");
        backends_.push_back(std::move(sgx));
    }
    // Only a back-end that really seals may be active: today that is the software one.
    active_ = backends_.front().get();
    // If several hardware back-ends could seal, the last in the list would win. The raw pointer
    // stays valid because the objects are owned by unique_ptr and do not move when the vector
    // grows.
    for (const auto& b : backends_) {
        if (b->can_seal() && b->backend_type() != TEEBackend::SOFTWARE) active_ = b.get();
    }
    tee_interface_log().info("TEE active backend: {}", tee_backend_value(active_->backend_type()));
}

TEEEnclaveBase& TEEManager::active() const { return *active_; }

TEEBackend TEEManager::active_backend() const { return active_->backend_type(); }

// Tells what is in use, not what was detected: a hardware back-end that cannot seal appears in
// "available_backends" while this still returns false.
bool TEEManager::has_hardware_tee() const { return active_backend() != TEEBackend::SOFTWARE; }

// The software back-end yields 0 either way: without an enclave there is no report, and with one
// the report carries a bonus of 0.
int64_t TEEManager::get_trust_bonus() const {
    const auto r = active_->get_attestation_report("self");
    return r ? r->trust_bonus : 0;
}

// One report is kept per node id, and a later one replaces the earlier.
void TEEManager::register_node_report(const std::string& node_id, const TEEReport& report) {
    std::lock_guard lock(mu_);
    reports_[node_id] = report;
}

// A node without a report is treated as software level, so callers cannot tell it from one that
// reported SOFTWARE.
TEEBackend TEEManager::get_node_tee_level(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = reports_.find(node_id);
    return it == reports_.end() ? TEEBackend::SOFTWARE : it->second.backend;
}

int64_t TEEManager::get_node_trust_bonus(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = reports_.find(node_id);
    return it == reports_.end() ? 0 : it->second.trust_bonus;
}

std::string TEEManager::seal(const std::string& data, const std::string& label) { return active_->seal_data(data, label); }

// Data must return to the back-end that sealed it; the active one does not change after
// construction, so the pair matches within one manager.
std::optional<std::string> TEEManager::unseal(const std::string& sealed, const std::string& label) {
    return active_->unseal_data(sealed, label);
}

common::Json TEEManager::stats() const {
    common::Json avail = common::Json::array();
    for (const auto& b : backends_) avail.push_back(std::string(tee_backend_value(b->backend_type())));
    std::size_t hw = 0;
    std::size_t registered = 0;
    {
        // The lock covers only the reports. The back-end list and the active pointer are fixed in
        // the constructor and are read without it.
        std::lock_guard lock(mu_);
        registered = reports_.size();
        // Counts registered nodes only, not this machine: one SOFTWARE and two INTEL_SGX reports
        // give 2 of 3.
        for (const auto& [id, r] : reports_) hw += r.backend != TEEBackend::SOFTWARE ? 1 : 0;
    }
    common::Json d = common::Json::object();
    d["active_backend"] = std::string(tee_backend_value(active_backend()));
    d["has_hardware_tee"] = has_hardware_tee();
    d["available_backends"] = avail;
    d["trust_bonus"] = get_trust_bonus();
    d["registered_nodes"] = registered;
    d["nodes_with_hardware_tee"] = hw;
    return d;
}

// Repeats the keys and order of stats() by hand, so a figure added to one must be added to the
// other. The counts are copied under the lock and written after its release, which keeps text
// output from holding up other threads.
void TEEManager::write_stats(common::ObjectText& o) const {
    std::size_t hw = 0;
    std::size_t registered = 0;
    {
        std::lock_guard lock(mu_);
        registered = reports_.size();
        for (const auto& [id, r] : reports_) hw += r.backend != TEEBackend::SOFTWARE ? 1 : 0;
    }
    o.field("active_backend", tee_backend_value(active_backend()))
        .field("has_hardware_tee", has_hardware_tee());
    o.array("available_backends", [&](common::ArrayText& a) {
        for (const auto& b : backends_) a.item(tee_backend_value(b->backend_type()));
    });
    o.field("trust_bonus", get_trust_bonus())
        .field("registered_nodes", registered)
        .field("nodes_with_hardware_tee", hw);
}

}  // namespace velk::brain
