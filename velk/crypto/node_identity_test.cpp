/*
 * Exercises the sealed identity file, the derivation of its key, task-result signatures and the
 * result hash. The fixture tests share one pattern: a first load creates the identity, then
 * something changes (the file, the node id or the secret setting) and a second load shows whether
 * the same keys return or a new pair is made and the old file set aside. The secret setting takes
 * part whenever a file key is derived, so a test must set or unset it before the call that depends
 * on it. The signature and hash tests work on values in memory and need no folder.
 */
#include "velk/crypto/node_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "common/test_support.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {
namespace {

namespace fs = std::filesystem;

// Matches on the start of the name, because the rest is a time that a test cannot predict. The
// folder must exist, since directory_iterator throws otherwise, so this is called after a load has
// created it.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("node_identity.key.corrupt-", 0) == 0) out.push_back(e.path());
    }
    return out;
}

// An unreadable file gives the same empty text as an empty one.
std::string file_text(const fs::path& p) { return common::read_text(p).value_or(""); }

class NodeIdentityTest : public ::testing::Test {
  protected:
    // Clears any secret setting first, so that a test starts with the file key bound to the
    // machine id unless it sets a secret itself.
    void SetUp() override { root_.unset(std::string(IDENTITY_SECRET_SETTING)); }
    // Two levels below the root and not created here, so the first load has to make the folders
    // itself.
    fs::path dir() const { return root_.path() / "velk" / "data"; }
    fs::path key_file() const { return dir() / "node_identity.key"; }
    common::testing::TempRoot root_;
};

TEST_F(NodeIdentityTest, SameKeysAfterRestartAndFileIsOwnerOnly) {
    const NodeKeys first = load_or_create_identity(dir(), "velk-node-a");
    ASSERT_EQ(first.private_key.size(), 32u);
    // Deriving the public key again from the private one shows that the two returned halves belong
    // together.
    EXPECT_EQ(signing_public_key(first.private_key), first.public_key);

    const NodeKeys again = load_or_create_identity(dir(), "velk-node-a");
    EXPECT_EQ(again.private_key, first.private_key);
    EXPECT_EQ(again.public_key, first.public_key);

    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permission bits, which must be exactly
    // owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The file holds only the sealed form: neither key appears in hex.
    const std::string text = file_text(key_file());
    const common::Json outer = common::parse_json(text);
    EXPECT_EQ(outer.at("v"), 1);
    // The tag and nonce are stored as hex; decoded they must have the AES-GCM sizes used here, 16
    // and 12 bytes.
    EXPECT_EQ(common::from_hex(outer.at("tag").get<std::string>()).size(), 16u);
    EXPECT_EQ(common::from_hex(outer.at("nonce").get<std::string>()).size(), 12u);
    EXPECT_EQ(text.find(common::to_hex(first.private_key)), std::string::npos);
    // The second load opened the existing file, so nothing may have been moved aside.
    EXPECT_TRUE(set_aside_files(dir()).empty());
}

TEST_F(NodeIdentityTest, FileThatDoesNotOpenIsKeptAsideNotLost) {
    const NodeKeys original = load_or_create_identity(dir(), "velk-node-a");
    const std::string original_text = file_text(key_file());

    struct Case {
        const char* name;
        std::string content;  // written over the file before loading; empty: keep the real file
        std::string node_id;
    };
    std::string flipped = original_text;
    // The search text is seven characters long, so + 8 passes it and the first digit and lands on
    // the second. It includes the space after the colon and so depends on the layout in which the
    // file is written.
    flipped[flipped.find("\"ct\": \"") + 8] ^= 1;  // one hex digit of the ciphertext changes
    const std::vector<Case> cases = {
        {"another node id", "", "velk-node-b"},
        {"garbage", "not json at all", "velk-node-a"},
        {"truncated", original_text.substr(0, original_text.size() / 2), "velk-node-a"},
        {"flipped ciphertext", flipped, "velk-node-a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies left by the previous case are removed so that the count of exactly one below
        // belongs to this case.
        for (const auto& p : set_aside_files(dir())) fs::remove(p);
        // For the case with empty content the real file is put back, so the different node id is
        // the sole reason it does not open.
        common::write_atomic(key_file(), c.content.empty() ? original_text : c.content, 0600);
        const std::string before = file_text(key_file());

        const NodeKeys fresh = load_or_create_identity(dir(), c.node_id);
        EXPECT_NE(fresh.private_key, original.private_key);

        const auto aside = set_aside_files(dir());
        ASSERT_EQ(aside.size(), 1u);
        // The copy must match what was on disk before the load byte for byte, even when that was
        // garbage.
        EXPECT_EQ(file_text(aside.front()), before);
        // The new identity opens on the next start.
        EXPECT_EQ(load_or_create_identity(dir(), c.node_id).private_key, fresh.private_key);
    }

    // The first identity can still be recovered from its copy.
    for (const auto& p : set_aside_files(dir())) fs::remove(p);
    // The last case left a newer identity in place; writing the saved text over it brings the
    // first key back, as the file depends on nothing but its content, the node id and the machine.
    common::write_atomic(key_file(), original_text, 0600);
    EXPECT_EQ(load_or_create_identity(dir(), "velk-node-a").private_key, original.private_key);
}

TEST_F(NodeIdentityTest, SecretSettingReplacesMachineBinding) {
    root_.set(std::string(IDENTITY_SECRET_SETTING), "container-secret");
    const NodeKeys keys = load_or_create_identity(dir(), "velk-node-a");
    EXPECT_EQ(load_or_create_identity(dir(), "velk-node-a").private_key, keys.private_key);
    // Captured while the secret is still set, for comparison with the key derived after it is
    // removed.
    const std::string with_secret = derive_file_key("velk-node-a");
    root_.unset(std::string(IDENTITY_SECRET_SETTING));
    EXPECT_NE(derive_file_key("velk-node-a"), with_secret);

    // Without the secret the file is foreign to this machine: a new identity, the old file kept.
    EXPECT_NE(load_or_create_identity(dir(), "velk-node-a").private_key, keys.private_key);
    // One copy, because the second load under the secret opened the file and just the load without
    // it had to set it aside.
    EXPECT_EQ(set_aside_files(dir()).size(), 1u);
}

TEST_F(NodeIdentityTest, FileKeyFollowsDocumentedDerivation) {
    root_.set(std::string(IDENTITY_SECRET_SETTING), "s3");
    // The label is spelled out instead of taken from the constant, so a change to the constant,
    // which would make existing files unreadable, fails here.
    EXPECT_EQ(derive_file_key("n1"), common::sha256("velk-identity-v1:n1:s3"));
    root_.unset(std::string(IDENTITY_SECRET_SETTING));
    EXPECT_EQ(derive_file_key("n1"), common::sha256("velk-identity-v1:n1:" + machine_id()));
    EXPECT_FALSE(machine_id().empty());
}

TEST_F(NodeIdentityTest, SealedSecretOpensOnlyForItsNodeId) {
    const std::string blob = seal_for_machine("thirty-two bytes of key material", "validator-1");
    EXPECT_EQ(open_for_machine(blob, "validator-1").value_or(""), "thirty-two bytes of key material");
    EXPECT_FALSE(open_for_machine(blob, "validator-2").has_value());
    // Twenty bytes are fewer than a 12-byte nonce and a 16-byte tag need together, so this covers
    // the length check rather than authentication.
    EXPECT_FALSE(open_for_machine(blob.substr(0, 20), "validator-1").has_value());
}

TEST(TaskResultSignatureTest, VerifiesOnlyTheSignedTriple) {
    const KeyPair pair = generate_signing_keypair();
    const std::string pub_hex = common::to_hex(pair.public_key);
    const std::string sig = sign_task_result(pair.private_key, "task-1", "abc123", "alpha");
    ASSERT_EQ(sig.size(), 128u);
    // The signature is over SHA-256 of the colon-joined triple.
    EXPECT_TRUE(verify(common::sha256("task-1:abc123:alpha"), common::from_hex(sig), pair.public_key));

    struct Case {
        const char* name;
        std::string pub, task, hash, nonce, sig;
        bool ok;
    };
    const KeyPair other = generate_signing_keypair();
    // Each row after the first changes one input. The malformed hex rows keep the full length, so
    // they fail on the characters; the short ones stay valid hex but decode to 31 and 63 bytes.
    const std::vector<Case> cases = {
        {"as signed", pub_hex, "task-1", "abc123", "alpha", sig, true},
        {"other nonce", pub_hex, "task-1", "abc123", "beta", sig, false},
        {"other task", pub_hex, "task-2", "abc123", "alpha", sig, false},
        {"other result hash", pub_hex, "task-1", "abc124", "alpha", sig, false},
        {"other key", common::to_hex(other.public_key), "task-1", "abc123", "alpha", sig, false},
        {"public key not hex", "zz" + pub_hex.substr(2), "task-1", "abc123", "alpha", sig, false},
        {"short public key", pub_hex.substr(0, 62), "task-1", "abc123", "alpha", sig, false},
        {"signature not hex", pub_hex, "task-1", "abc123", "alpha", "x" + sig.substr(1), false},
        {"short signature", pub_hex, "task-1", "abc123", "alpha", sig.substr(0, 126), false},
        {"empty signature", pub_hex, "task-1", "abc123", "alpha", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_task_result(c.pub, c.task, c.hash, c.nonce, c.sig), c.ok) << c.name;
    }
    // Signing reports a bad key by throwing, whereas verification answers false to bad input.
    EXPECT_THROW(sign_task_result("short", "t", "h", "n"), std::invalid_argument);
}

TEST(HashResultTest, CompactSortedAsciiEscapedGolden) {
    // sha256('{"a":"\u0e44\u0e17\u0e22","b":1}')[:32], computed independently.
    const common::Json result = common::parse_json(R"({"b": 1, "a": "ไทย"})");
    EXPECT_EQ(hash_result(result), "b9a5a516fc89e4b6b831747c5daa6379");
    // Sorting must reach the inner map too, while the array keeps its order and null and 2.5 keep
    // their JSON spelling.
    const common::Json nested = common::parse_json(R"({"z": {"y": [1, 2.5], "x": null}, "a": true})");
    EXPECT_EQ(hash_result(nested),
              common::sha256_hex(R"({"a":true,"z":{"x":null,"y":[1,2.5]}})").substr(0, 32));
    EXPECT_EQ(hash_result(common::Json::array({1, 2})), "");
    EXPECT_EQ(hash_result(common::Json("text")), "");
}

}  // namespace
}  // namespace velk::crypto
