/*
 * Checks sealing, back-end choice and node reports through a manager and through bare back-ends.
 * The detection back-end gets a folder and a machine name from the test, so results don't depend
 * on the hardware the tests run on.
 */
#include "velk/brain/tee_interface.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace velk::brain {
namespace {

// A root that doesn't exist leaves no device to find, so the software back-end has to be the
// active one.
TEST(TEETest, SealRoundTripAndRefusals) {
    TEEManager tee(std::make_unique<IntelSGXTEE>("/nonexistent-root", "x86_64"));
    EXPECT_EQ(tee.active_backend(), TEEBackend::SOFTWARE);
    EXPECT_FALSE(tee.has_hardware_tee());
    EXPECT_EQ(tee.get_trust_bonus(), 0);
    const std::string data = "sixteen bytes!!!";
    const std::string sealed = tee.seal(data, "test");
    EXPECT_EQ(tee.unseal(sealed, "test"), data);
    EXPECT_FALSE(tee.unseal(sealed, "other"));
    // One changed bit must make unsealing fail as a whole, since GCM authenticates the data as
    // well as encrypting it.
    std::string flipped = sealed;
    flipped[14] ^= 1;
    EXPECT_FALSE(tee.unseal(flipped, "test"));
    // Another process (another manager) cannot open it.
    TEEManager other(std::make_unique<IntelSGXTEE>("/nonexistent-root", "x86_64"));
    EXPECT_FALSE(other.unseal(sealed, "test"));
}

// An empty file is enough to stand for the device, but the machine name has to fit too: the same
// folder with "aarch64" is not available.
TEST(TEETest, SgxDeviceIsDetectedButNeverActiveWithoutSealing) {
    common::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "dev");
    std::ofstream(root.path() / "dev/sgx_enclave") << "";
    IntelSGXTEE sgx(root.path(), "x86_64");
    EXPECT_TRUE(sgx.is_available());
    EXPECT_FALSE(IntelSGXTEE(root.path(), "aarch64").is_available());
    EXPECT_FALSE(sgx.create_enclave("abc"));
    EXPECT_EQ(sgx.get_attestation_report("n")->trust_bonus, 100);

    TEEManager tee(std::make_unique<IntelSGXTEE>(root.path(), "x86_64"));
    EXPECT_EQ(tee.active_backend(), TEEBackend::SOFTWARE);
    EXPECT_EQ(tee.stats()["available_backends"], (common::Json{"software", "intel_sgx"}));
    EXPECT_EQ(tee.unseal(tee.seal("secret", "l"), "l"), "secret");
}

TEST(TEETest, SoftwareEnclaveAndNodeReports) {
    SoftwareTEE sw;
    // Before create_enclave() the software back-end gives neither a report nor a result.
    EXPECT_FALSE(sw.get_attestation_report("n"));
    EXPECT_FALSE(sw.execute_in_enclave("f", "x"));
    EXPECT_TRUE(sw.create_enclave("code-1"));
    EXPECT_EQ(sw.execute_in_enclave("f", "x"), "x");
    const auto r = sw.get_attestation_report("n");
    EXPECT_EQ(r->enclave_hash, "code-1");
    EXPECT_EQ(r->to_dict()["capabilities"], (common::Json{"isolation", "sealed_storage"}));
    EXPECT_EQ(r->to_dict()["signature"], "");

    TEEManager tee(std::make_unique<IntelSGXTEE>("/nonexistent-root", "x86_64"));
    EXPECT_EQ(tee.get_node_tee_level("ghost"), TEEBackend::SOFTWARE);
    EXPECT_EQ(tee.get_node_trust_bonus("ghost"), 0);
    // The manager takes level and bonus from the report as registered, while a node without one
    // reads as SOFTWARE with bonus 0.
    TEEReport hw;
    hw.backend = TEEBackend::AMD_SEV;
    hw.trust_bonus = 80;
    tee.register_node_report("peer", hw);
    EXPECT_EQ(tee.get_node_tee_level("peer"), TEEBackend::AMD_SEV);
    EXPECT_EQ(tee.get_node_trust_bonus("peer"), 80);
    EXPECT_EQ(tee.stats()["nodes_with_hardware_tee"], 1);
}

}  // namespace
}  // namespace velk::brain
