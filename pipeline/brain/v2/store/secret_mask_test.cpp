// Every common form of a pasted secret is masked; sums, words that merely hold a secret's name and plain
// text stay as they were.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v2::store {
namespace {

TEST(SecretMaskTest, EveryCommonFormOfASecretIsMasked) {
    const struct {
        const char* message;
        const char* masked;
    } rows[] = {
        {"my OPENAI_API_KEY=sk-live-abc123 does not work", "my OPENAI_API_KEY=*** does not work"},
        {"export DB_PASSWORD = hunter2 then run", "export DB_PASSWORD = *** then run"},
        {"curl -H \"Authorization: Bearer abcDEF123456789xyz\" https://api",
         "curl -H \"Authorization: Bearer ***\" https://api"},
        {"authorization: Basic dXNlcjpwYXNz", "authorization: Basic ***"},
        {"use bearer eyJhbGciOi-not-a-jwt-1234 here", "use bearer *** here"},
        {"my password: hunter2!", "my password: ***"},
        {"the password is Tr0ub4dor&3", "the password is ***"},
        {"รหัสผ่านของฉันคือ abc12345 จำไม่ได้", "รหัสผ่านของฉันคือ *** จำไม่ได้"},
        {"รหัสผ่าน s3cr3t!", "รหัสผ่าน ***"},
        {R"({"api_key": "AbC123xyz", "name": "demo"})", R"({"api_key": "***", "name": "demo"})"},
        {R"({"accessToken":"t0k3n","client_secret": "shh"})", R"({"accessToken":"***","client_secret": "***"})"},
        {"{'password': 'p4ss'}", "{'password': '***'}"},
        {"X-API-Key: 9f8e7d6c5b4a", "X-API-Key: ***"},
        {"api_key: plainvalue", "api_key: ***"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAbCd\n-----END RSA PRIVATE KEY-----\nwhy?",
         "-----BEGIN PRIVATE KEY-----***-----END PRIVATE KEY-----\nwhy?"},
        {"cut off: -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk", "cut off: -----BEGIN PRIVATE KEY-----***-----END PRIVATE KEY-----"},
        {"token ghp_0123456789abcdefABCDEF0123456789 leaked", "token ghp_*** leaked"},
        {"github_pat_11ABCDEFG0123456789_abcdefghijkl", "github_pat_***"},
        {"key sk-proj-AbCdEf0123456789XyZ", "key sk-***"},
        {"AKIAIOSFODNN7EXAMPLE is my id", "AKIA*** is my id"},
        {"slack xoxb-1234567890-abcdefghij", "slack xoxb-***"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
         "jwt eyJ***"},
        {"AIzaSyA-1234567890abcdefghijklmnopqrstu", "AIza***"},
        {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", "sk_live_***"},
        {"glpat-AbCdEfGhIjKlMnOpQrSt", "glpat-***"},
        {"postgres://admin:hunter2@db.local:5432/app", "postgres://admin:***@db.local:5432/app"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mask_secrets(row.message), row.masked) << row.message;
        EXPECT_TRUE(holds_secret(row.message)) << row.message;
        EXPECT_EQ(mask_secrets(mask_secrets(row.message)), row.masked) << row.message;  // masking is stable
    }
}

TEST(SecretMaskTest, SumsAndWordsThatHoldASecretsNameStay) {
    for (const char* text : {"x=5 แล้ว 2x+3=13 ไหม", "a = b + c", "ไม่มีอะไรลับ", "What is a password manager?",
                             "monkey: banana", "Keywords: rust, memory", "keyboard: mechanical",
                             "How do tokens work in NLP?", "รหัสไปรษณีย์ของกรุงเทพคืออะไร", "Note: 10:30 meeting",
                             "https://example.com/path?q=1", "12 divided by 4", "What is the skeleton key?"}) {
        EXPECT_EQ(mask_secrets(text), text) << text;
        EXPECT_FALSE(holds_secret(text)) << text;
    }
}

// Every brain logger's line passes the masker before any sink, one added later included; the node's own
// loggers print their hashes and ids as they are.
TEST(SecretMaskTest, BrainLogLinesAreMaskedBeforeEverySink) {
    std::ostringstream seen;
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(seen);
    const std::string hash = "9b1deb4d3b7d4bad9bdd2b0d7b3dcb6d9b1deb4d3b7d4bad9bdd2b0d7b3dcb6d";
    for (const char* name : {"cognara.v2.secret_test", "pipeline.brain.v3.secret_test", "velk.sync.secret_test"}) {
        spdlog::logger& log = common::logger(name);
        log.sinks().push_back(sink);
        if (std::string_view(name).rfind("velk.", 0) != 0) log.info("asked: my password is Hunt3rTwo and curl -u a:Adm1nPw");
        log.info("block {}", hash);
        log.flush();
        log.sinks().pop_back();
    }
    const std::string out = seen.str();
    EXPECT_EQ(out.find("Hunt3rTwo"), std::string::npos) << out;
    EXPECT_EQ(out.find("Adm1nPw"), std::string::npos) << out;
    // Only the node's logger keeps the hash; the brain's mask it as they would a key.
    EXPECT_EQ(common::count_of(out, hash), 1u) << out;
}

}  // namespace
}  // namespace pipeline::brain::v2::store
