#pragma once
// The enclave layer: one interface for enclave back-ends, a software back-end that always works (sealing with
// AES-256-GCM under a per-process key), an Intel SGX back-end that only detects the hardware, and the manager
// that picks the active back-end and keeps other nodes' enclave reports. Only a back-end that can seal is
// ever active, so the SGX detection alone never makes sealing return empty bytes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

enum class TEEBackend { SOFTWARE, INTEL_SGX, INTEL_TDX, AMD_SEV, ARM_TRUSTZONE };
enum class TEECapability { MEMORY_ENCRYPTION, ATTESTATION, SEALED_STORAGE, ISOLATION };
std::string_view tee_backend_value(TEEBackend b);
std::string_view tee_capability_value(TEECapability c);

struct TEEReport {
    TEEBackend backend = TEEBackend::SOFTWARE;
    std::string node_id;
    std::string enclave_hash;
    std::string platform_info;
    double timestamp = common::now();
    std::string signature;
    std::vector<TEECapability> capabilities;
    int64_t trust_bonus = 0;

    common::Json to_dict() const;
};

// A back-end. Implementations are safe to call from any thread.
class TEEEnclaveBase {
  public:
    virtual ~TEEEnclaveBase() = default;
    virtual bool is_available() const = 0;
    virtual bool create_enclave(const std::string& code_hash) = 0;
    virtual std::optional<std::string> execute_in_enclave(const std::string& function_name,
                                                          const std::string& input) = 0;
    virtual std::optional<TEEReport> get_attestation_report(const std::string& node_id) const = 0;
    virtual std::string seal_data(const std::string& data, const std::string& label) = 0;
    virtual std::optional<std::string> unseal_data(const std::string& sealed, const std::string& label) = 0;
    virtual TEEBackend backend_type() const = 0;
    virtual std::vector<TEECapability> capabilities() const = 0;
    // Whether seal_data really protects data (a back-end without sealing gives empty bytes).
    virtual bool can_seal() const = 0;
};

class SoftwareTEE : public TEEEnclaveBase {
  public:
    SoftwareTEE();
    ~SoftwareTEE() override;
    bool is_available() const override { return true; }
    bool create_enclave(const std::string& code_hash) override;
    std::optional<std::string> execute_in_enclave(const std::string& function_name, const std::string& input) override;
    std::optional<TEEReport> get_attestation_report(const std::string& node_id) const override;
    std::string seal_data(const std::string& data, const std::string& label) override;
    std::optional<std::string> unseal_data(const std::string& sealed, const std::string& label) override;
    TEEBackend backend_type() const override { return TEEBackend::SOFTWARE; }
    std::vector<TEECapability> capabilities() const override;
    bool can_seal() const override { return true; }

  private:
    std::string seal_key(const std::string& label) const;
    std::string enclave_key_;  // per process, never stored
    mutable std::mutex mu_;    // guards the fields below
    std::string code_hash_;
    bool active_ = false;
};

class IntelSGXTEE : public TEEEnclaveBase {
  public:
    static constexpr int64_t TRUST_BONUS = 100;
    // `dev_root` is where /dev is looked for ("/" normally); `machine` the machine name (uname) or empty for
    // this machine's.
    explicit IntelSGXTEE(std::filesystem::path dev_root = "/", std::string machine = "");
    bool is_available() const override;
    bool create_enclave(const std::string& code_hash) override;
    std::optional<std::string> execute_in_enclave(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<TEEReport> get_attestation_report(const std::string& node_id) const override;
    std::string seal_data(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> unseal_data(const std::string&, const std::string&) override { return std::nullopt; }
    TEEBackend backend_type() const override { return TEEBackend::INTEL_SGX; }
    std::vector<TEECapability> capabilities() const override;
    bool can_seal() const override { return false; }

  private:
    std::filesystem::path dev_root_;
    std::string machine_;
};

// Owned by the brain orchestrator; safe to call from any thread.
class TEEManager {
  public:
    // `sgx` defaults to the real SGX detection; tests hand in one over a fake device folder.
    explicit TEEManager(std::unique_ptr<TEEEnclaveBase> sgx = nullptr);

    TEEBackend active_backend() const;
    bool has_hardware_tee() const;
    int64_t get_trust_bonus() const;
    void register_node_report(const std::string& node_id, const TEEReport& report);
    TEEBackend get_node_tee_level(const std::string& node_id) const;
    int64_t get_node_trust_bonus(const std::string& node_id) const;
    std::string seal(const std::string& data, const std::string& label);
    std::optional<std::string> unseal(const std::string& sealed, const std::string& label);
    TEEEnclaveBase& active() const;
    // {"active_backend", "has_hardware_tee", "available_backends", "trust_bonus", "registered_nodes",
    //  "nodes_with_hardware_tee"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    std::vector<std::unique_ptr<TEEEnclaveBase>> backends_;  // registration order; fixed after construction
    TEEEnclaveBase* active_ = nullptr;
    mutable std::mutex mu_;  // guards reports_
    std::map<std::string, TEEReport> reports_;
};

}  // namespace velk::brain
