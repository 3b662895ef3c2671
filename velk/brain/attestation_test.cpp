/*
 * Exercises the attestation registry and the fingerprint code behind it. Registry tests build
 * fingerprints by hand, so that the whole-machine hash and the single components can be made to
 * collide separately, then attest them in sequence and read the verdict, score and counters.
 * Generator tests run against a fake machine whose files, memory and network addresses are set by
 * the test, and check the exact text that goes into each salted hash.
 */
#include "velk/brain/attestation.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/brain/fake_system.h"

namespace velk::brain {
namespace {

// Takes the overall hash as given instead of deriving it from the parts, so two nodes can share
// components without being exact duplicates. Platform, memory class and timestamp keep their
// defaults.
HardwareFingerprint fp(const std::string& hash, const std::string& cpu, const std::string& disk,
                       const std::string& net, const std::string& boot) {
    HardwareFingerprint f;
    f.fingerprint_hash = hash;
    f.cpu_signature = cpu;
    f.disk_signature = disk;
    f.network_signature = net;
    f.boot_signature = boot;
    return f;
}

TEST(AttestationTest, MemoryClasses) {
    struct Case {
        double mb;
        std::string cls;
    };
    // A total is rounded up to its tier and the tier's upper bound is inclusive: 512 stays in
    // 512MB while 513 moves to 1024MB, and 16000 becomes 16384MB. Only totals above 131072 get the
    // plus sign.
    for (const auto& c : {Case{16000, "16384MB"}, Case{200000, "131072MB+"}, Case{0, "unknown"},
                          Case{512, "512MB"}, Case{513, "1024MB"}, Case{131072, "131072MB"}}) {
        EXPECT_EQ(memory_class(c.mb), c.cls) << c.mb;
    }
}

TEST(AttestationTest, ComponentHashes) {
    // Pinned values: the salt goes first, so the hashed texts are "node-1:unknown" and, with an
    // empty salt, ":unknown". A change of order or separator would alter every component hash.
    EXPECT_EQ(hash_component("unknown", "node-1"), "57122afdc2f03e26ffcb6636");
    EXPECT_EQ(hash_component("unknown", ""), "a2b9f87c606f073fc4186182");
}

TEST(AttestationTest, DuplicateFingerprintIsRefusedButTheHolderMayAttestAgain) {
    AttestationRegistry reg;
    const auto f = fp("H", "c1", "d1", "n1", "b1");
    EXPECT_TRUE(reg.attest("a", f).valid);
    const auto dup = reg.attest("b", f);
    EXPECT_FALSE(dup.valid);
    EXPECT_EQ(dup.sybil_score, 1.0);
    EXPECT_EQ(dup.reason, "Duplicate hardware fingerprint — 1 node(s) already registered");
    EXPECT_EQ(dup.similar_nodes, std::vector<std::string>{"a"});
    // The holder's own entry does not count as a duplicate, and this pass leaves the rejection
    // count at 1.
    EXPECT_TRUE(reg.attest("a", f).valid);
    EXPECT_EQ(reg.stats()["rejection_reasons"]["duplicate_fingerprint"], 1);
}

TEST(AttestationTest, SharedComponentsScoredAndSoftenedByStake) {
    struct Case {
        int64_t stake;
        bool valid;
        double score;
        std::string reason;
    };
    // Three shared components at 0.25 each give 0.75, as the boot parts differ. Stake 500 takes
    // off 0.05, which is still refused at 0.70, and stake 1000 takes off 0.10, which passes at
    // 0.65.
    const std::vector<Case> cases = {
        {0, false, 0.75, "Sybil score 0.75 exceeds threshold 0.7"},
        {500, false, 0.7, "Sybil score 0.70 exceeds threshold 0.7"},
        {1000, true, 0.65, "Hardware attestation passed"},
    };
    for (const auto& c : cases) {
        AttestationRegistry reg;
        reg.attest("first", fp("H1", "c", "d", "n", "b1"));
        const auto r = reg.attest("second", fp("H2", "c", "d", "n", "b2"), c.stake);
        EXPECT_EQ(r.valid, c.valid) << c.stake;
        EXPECT_NEAR(r.sybil_score, c.score, 1e-9);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.similar_nodes, std::vector<std::string>{"first"});
    }
    AttestationRegistry reg;
    reg.attest("x", fp("H1", "c", "d", "n1", "b1"));
    reg.attest("y", fp("H2", "c", "d2", "n2", "b2"));
    // The CPU part matches both x and y but is counted once: 0.25 for CPU plus 0.25 for disk makes
    // 0.5, not 0.75.
    const auto two = reg.attest("z", fp("H3", "c", "d", "n3", "b3"));
    EXPECT_TRUE(two.valid);
    EXPECT_EQ(two.sybil_score, 0.5);
    EXPECT_EQ(two.similar_nodes, (std::vector<std::string>{"x", "y"}));
}

TEST(AttestationTest, UnknownAndEmptyComponentsNeverMatch) {
    AttestationRegistry reg;
    // Machines that cannot read a component all produce this same hash, so counting it as a match
    // would make unrelated nodes look alike.
    const std::string u = hash_component("unknown", "");
    reg.attest("a", fp("H1", u, u, u, ""));
    const auto r = reg.attest("b", fp("H2", u, u, u, ""));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.sybil_score, 0.0);
}

TEST(AttestationTest, ReattestationReplacesTheNodesOwnEntries) {
    AttestationRegistry reg;
    reg.attest("a", fp("H1", "c-old", "d-old", "n-old", "b-old"));
    reg.attest("a", fp("H2", "c-new", "d-new", "n-new", "b-new"));
    // Succeeds only if the second attestation of "a" removed its old hash and components from the
    // indexes; leftovers would refuse "b" as a duplicate.
    const auto r = reg.attest("b", fp("H1", "c-old", "d-old", "n-old", "b-old"));
    EXPECT_TRUE(r.valid) << r.reason;
    EXPECT_EQ(reg.stats()["unique_fingerprints"], 2);
    reg.revoke("a");
    EXPECT_FALSE(reg.is_attested("a"));
    EXPECT_EQ(reg.stats()["registered_nodes"], 1);
}

TEST(AttestationTest, FingerprintOfAFakeLinuxMachine) {
    common::testing::TempRoot root;
    testing::FakeSystem sys(root.path() / "sys");
    sys.write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 3000\n");
    sys.write("/etc/machine-id", "abc123\n");
    sys.write("/proc/sys/kernel/random/boot_id", "boot-1\n");
    sys.set_memory(16000, 8000);
    // Deliberately unsorted and with an all-zero address: the expected hash below has that address
    // dropped and the rest sorted and joined by "|".
    sys.macs = {"bb:00:00:00:00:02", "00:00:00:00:00:00", "aa:00:00:00:00:01"};
    const auto f = generate_fingerprint("node-1", &sys);
    EXPECT_EQ(f.platform_family, "linux");
    EXPECT_EQ(f.cpu_signature, hash_component("unknown|4|x86_64|Test CPU 3000", "node-1"));
    EXPECT_EQ(f.disk_signature, hash_component("abc123", "node-1"));
    EXPECT_EQ(f.memory_class, "16384MB");
    EXPECT_EQ(f.network_signature, hash_component("aa:00:00:00:00:01|bb:00:00:00:00:02", "node-1"));
    EXPECT_EQ(f.boot_signature, hash_component("boot-1", "node-1"));
    EXPECT_EQ(f.fingerprint_hash.size(), 64u);
    // Compared as maps because the struct declares no equality operator.
    EXPECT_EQ(HardwareFingerprint::from_dict(f.to_dict()).to_dict(), f.to_dict());
    // Another node id on the same machine shares nothing.
    const auto g = generate_fingerprint("node-2", &sys);
    EXPECT_NE(g.cpu_signature, f.cpu_signature);
    EXPECT_NE(g.fingerprint_hash, f.fingerprint_hash);

    // A separate empty root, so none of the files written above are seen and the fallbacks are
    // used. The node number then serves twice: as hex pairs for the network part and in decimal
    // for the boot part.
    testing::FakeSystem bare(root.path() / "empty");
    bare.node_id = 0x0242ac110002;
    const auto b = generate_fingerprint("", &bare);
    EXPECT_EQ(b.disk_signature, hash_component("2049", ""));
    EXPECT_EQ(b.network_signature, hash_component("02:42:ac:11:00:02", ""));
    EXPECT_EQ(b.boot_signature, hash_component(std::to_string(0x0242ac110002), ""));
    EXPECT_EQ(b.memory_class, "unknown");
}

TEST(AttestationTest, FingerprintMapRefusesUnknownKeys) {
    EXPECT_THROW(HardwareFingerprint::from_dict({{"cpu_signature", "x"}, {"gpu", "y"}}), std::invalid_argument);
    EXPECT_THROW(HardwareFingerprint::from_dict({{"version", "one"}}), std::invalid_argument);
    EXPECT_EQ(HardwareFingerprint::from_dict({{"cpu_signature", "x"}}).version, 1);
}

}  // namespace
}  // namespace velk::brain
