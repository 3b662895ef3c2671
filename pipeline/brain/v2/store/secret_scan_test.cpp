// Secrets found by where they stand and what they look like, in forms no issuer list holds; split over two
// messages of one session; and the ordinary text (Thai, sums, code words, plain URLs) that must stay whole.

#include "pipeline/brain/v2/store/secret_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v2::store {
namespace {

struct Planted {
    const char* message;
    const char* value;  // must not survive; everything else of the message must
};

const std::vector<Planted>& planted_in_one_message() {
    static const std::vector<Planted> rows = {
        // URL userinfo of any scheme, with or without a user.
        {"redis://:S3cretPw@cache.local:6379/0 ต่อไม่ได้", "S3cretPw"},
        {"amqp://guest:Gu3stPass@mq.internal:5672 refused", "Gu3stPass"},
        {"git clone https://x9TokenValueAbc123@git.example.com/r.git", "x9TokenValueAbc123"},
        {"mongodb+srv://app:pa55-w0rd@cluster0.example.net/db", "pa55-w0rd"},
        // Options whose name names a secret, in every spelling of a command line.
        {"curl -u admin:Adm1nPass https://api.local/v1", "Adm1nPass"},
        {"curl --user bob:b0bsecret http://x.local", "b0bsecret"},
        {"mytool --api-key=ZmFrZWtleTEyMw run", "ZmFrZWtleTEyMw"},
        {"mytool --api-key ZmFrZWtleTEyMw run", "ZmFrZWtleTEyMw"},
        {"psql --password hunter22 -h db", "hunter22"},
        {"mysql -u root -pR00tPass! shop", "R00tPass!"},
        {"deploy --auth-token=abc.def.ghi123 now", "abc.def.ghi123"},
        {"vault login --client_secret q9w8e7r6t5", "q9w8e7r6t5"},
        // A value beside a word that names a secret, in English.
        {"my password is sunshine, why can't I log in?", "sunshine"},
        {"the password for my wifi is Xk9#mm2 is it strong", "Xk9#mm2"},
        {"pwd: qwerty", "qwerty"},
        {"my pin is 4821", "4821"},
        {"here is the token: 7f3a9c2e1b please check", "7f3a9c2e1b"},
        {"api key AbCdEf123456GhIj does not work", "AbCdEf123456GhIj"},
        {"wifi key is greenfrog77", "greenfrog77"},
        {"Password:\n  correcthorse9", "correcthorse9"},
        {"my secret s3cr3t!x leaked", "s3cr3t!x"},
        {"my otp 482913 expired", "482913"},
        {"PIN: 2580 ใช้ได้ไหม", "2580"},
        {"db_pass=xyzzy in my .env", "xyzzy"},
        {"set secret:plainvalue then restart", "plainvalue"},
        {"รหัส wifi คือ abc12345", "abc12345"},
        {"ssh root@10.0.0.5 with password Qw3rty!!", "Qw3rty!!"},
        {"รหัส ATM ของผม 4821 ถูกล็อก", "4821"},
        {"docker login -u bob -p D0ckerPw!", "D0ckerPw!"},
        {"smtp password = Mail!2024", "Mail!2024"},
        {"PGPASSWORD=pg_s3cret psql -h db", "pg_s3cret"},
        // In Thai, with the value spaced or joined.
        {"รหัสผ่านอีเมลของผมคือ mypassword ช่วยดูหน่อย", "mypassword"},
        {"รหัสผ่าน wifi ที่บ้าน Xy7kk29q ใช้ไม่ได้", "Xy7kk29q"},
        {"โทเค็นของบอทคือ 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw",
         "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"},
        {"รหัสผ่านคือhunter2นะ", "hunter2"},
        {"คีย์ของระบบ sk_abc123XYZ789def หมดอายุ", "sk_abc123XYZ789def"},
        {"พาสเวิร์ดเป็น P@ssw0rd ใช่ไหม", "P@ssw0rd"},
        // Opaque runs wherever they stand: base64, hex, bot tokens, unknown issuers.
        {"ใช้ dGhpc0lzQVNlY3JldEtleTEyMzQ1Njc4OQ== ได้ไหม", "dGhpc0lzQVNlY3JldEtleTEyMzQ1Njc4OQ=="},
        {"value 4f9c2b7e8a1d3f6b0c5e9a2d7b4f1e8c in config", "4f9c2b7e8a1d3f6b0c5e9a2d7b4f1e8c"},
        {"bot 987654321:AAF-zY8xW7vU6tS5rQ4pO3nM2lK1jI0hG9f ส่งไม่ได้",
         "987654321:AAF-zY8xW7vU6tS5rQ4pO3nM2lK1jI0hG9f"},
        {"why does zq_live_8FhT2kLm9PqR4sVx7Yb1 fail", "zq_live_8FhT2kLm9PqR4sVx7Yb1"},
    };
    return rows;
}

TEST(SecretScanTest, SecretsAreFoundByContextAndShape) {
    for (const Planted& row : planted_in_one_message()) {
        SecretMasker masker;
        const std::string masked = masker.mask(row.message);
        EXPECT_EQ(masked.find(row.value), std::string::npos) << row.message << " -> " << masked;
        // Only the value goes; the words around it stay as they were.
        std::string expected = row.message;
        expected.replace(expected.find(row.value), std::string(row.value).size(), "***");
        EXPECT_EQ(masked, expected) << row.message;
        EXPECT_EQ(masker.mask(masked), masked) << row.message;  // masking is stable
    }
}

TEST(SecretScanTest, AKeySplitOverTwoMessagesOfOneSessionIsMasked) {
    const struct {
        const char* first;
        const char* second;
        const char* value;
    } rows[] = {
        {"my api key is", "Zx81mQ2pLk", "Zx81mQ2pLk"},
        {"รหัสผ่านของผมคือ", "sunshine99", "sunshine99"},
        {"here's my password:", "hunter2", "hunter2"},
        {"ลืมรหัสผ่าน", "Tr0ub4dor", "Tr0ub4dor"},
        {"the wifi password is", "bluemoon", "bluemoon"},
        {"โทเค็นของผมดังนี้", "ghx-91KdLm27QpZz", "ghx-91KdLm27QpZz"},
        {"I'll paste the token next", "how about 8sK2mQ9xLp3v", "8sK2mQ9xLp3v"},
        {"mysql -u root -p", "Db!pass2024", "Db!pass2024"},
    };
    for (const auto& row : rows) {
        SecretMasker masker;
        masker.mask(row.first, "s1");
        masker.mask("unrelated 1+1", "s2");  // another session neither consumes nor leaks the announcement
        const std::string masked = masker.mask(row.second, "s1");
        EXPECT_EQ(masked.find(row.value), std::string::npos)
            << row.first << " / " << row.second << " -> " << masked;
        // A chosen value, once seen, stays masked wherever it comes back.
        const std::string echoed = masker.mask(std::string("you said ") + row.value);
        if (looks_chosen(row.value)) {
            EXPECT_EQ(echoed.find(row.value), std::string::npos) << echoed;
        }
    }
    // A plain word is masked where it stands as a password, and nowhere else: it is not remembered.
    {
        SecretMasker masker;
        EXPECT_EQ(masker.mask("my password is sunshine"), "my password is ***");
        EXPECT_EQ(masker.mask("what does sunshine mean?"), "what does sunshine mean?");
    }
    // The announcement lasts one message, and only in its own session.
    SecretMasker masker;
    masker.mask("my password is", "a");
    EXPECT_EQ(masker.mask("sunshine", "b"), "sunshine");
    EXPECT_EQ(masker.mask("ok", "a"), "ok");
    EXPECT_EQ(masker.mask("sunshine", "a"), "sunshine");
}

TEST(SecretScanTest, OrdinaryTextStaysWhole) {
    const char* texts[] = {
        "x=5 แล้ว 2x+3=13 ไหม",
        "12345678901234567890 × 2 เท่ากับเท่าไร",
        "What is 3.14159 * 2?",
        "(17 + 25) / 6 = 7",
        "https://example.com/path?q=1&lang=th",
        "ส่งอีเมลไปที่ somchai@example.com",
        "The primary key is user_id in this table",
        "SomeCamelCaseIdentifierName คืออะไร",
        "get_user_by_id_and_name_fast ทำงานยังไง",
        "tokenizer ของ BERT ใช้ WordPiece",
        "How do tokens work in NLP?",
        "รหัสไปรษณีย์ของเชียงใหม่ 50200",
        "keyboard shortcut Ctrl+Shift+P",
        "mkdir -p build/output",
        "ssh -p 2222 user@host.example",
        "docker run -p 8080:80 nginx",
        "gcc -pthread -O2 main.c",
        "git show a1b2c3d",
        "version 1.2.3-beta ออกเมื่อไร",
        "What is a password manager?",
        "ตั้งรหัสผ่านยังไงให้ปลอดภัย",
        "ความยาว password ควรเป็นเท่าไร 8 หรือ 12 ตัว",
        "my password is 12 characters long, is that enough?",
        "what is the token limit of GPT-4?",
        "the secret to happiness is kindness",
        "The key is patience",
        "the password is wrong again",
        "I passed the exam with 95 points",
        "กรุงเทพมหานครมีประชากรเท่าไร",
        "วันนี้วันพฤหัสบดี อากาศดีมาก",
        "10% ของ 50 คือเท่าไร",
        "32 ÷ 4 = ?",
        "A JWT token has three parts",
        "รหัสสินค้า AB-1234 อยู่ไหน",
        "std::vector<int> v{1,2,3};",
        "internationalization and localization",
        "/usr/local/lib/python3.11/site-packages/numpy",
        "วิธีเข้ารหัส AES-256 ทำยังไง",
        "Which is larger, 7 or 9?",
        "2024-12-17T03:50:38Z",
        "+66 81 234 5678",
        "What does the --password flag do?",
        "press the key Ctrl+Alt+Del",
        "Use the key F5 to refresh",
        "The key to success is hard work",
        "the token expires in 3600 seconds",
        "passwords must have 8 characters",
        "ssh -i ~/.ssh/id_rsa user@host.example",
        "openssl rand -base64 32",
        "pip install requests==2.31.0",
        "MAC 00:1A:2B:3C:4D:5E, IP 192.168.1.1",
        "โทเค็น คืออะไรใน NLP",
        "https://user@example.com/ and ftp://anonymous@ftp.example.com",
    };
    for (const char* text : texts) {
        SecretMasker masker;
        EXPECT_EQ(masker.mask(text), text) << text;
    }
    // Nor does an ordinary question after one that names a secret without giving it.
    const struct {
        const char* first;
        const char* second;
    } pairs[] = {
        {"What is a password manager?", "bitwarden"},
        {"how long should my password be?", "12"},
        {"ตั้งรหัสผ่านยังไงให้ปลอดภัย", "ขอตัวอย่าง"},
        {"I forgot my password", "how do I reset it?"},
        {"A JWT token has three parts", "explain each one"},
        {"thanks for the token", "hello"},
        {"the key is", "patience"},
    };
    for (const auto& p : pairs) {
        SecretMasker masker;
        masker.mask(p.first, "s");
        EXPECT_EQ(masker.mask(p.second, "s"), p.second) << p.first << " / " << p.second;
    }
}

TEST(SecretScanTest, KeyShapesAreJudgedByEntropyNotByIssuer) {
    for (const char* key :
         {"dGhpc0lzQVNlY3JldEtleTEyMzQ1Njc4OQ==", "8FhT2kLm9PqR4sVx7Yb1", "9b1deb4d3b7d4bad9bdd2b0d7b3dcb6d",
          "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "xk_7Hq2Lp9Zw4Rt8Yv3Ns6Bm1"})
        EXPECT_TRUE(looks_like_key(key)) << key;
    for (const char* word :
         {"SomeCamelCaseIdentifierName", "get_user_by_id_and_name_fast", "internationalization",
          "12345678901234567890", "https://example.com/abcdefghijk", "HTTPServerConnectionPool2",
          "org.apache.commons.lang3.StringUtils", "2024-12-17T03:50:38.123456",
          // A record's id: the brain's logs name nodes and sessions by it.
          "a4ad0604-fc43-4226-b21e-ea1c3adf259a", "9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D"})
        EXPECT_FALSE(looks_like_key(word)) << word;
}

}  // namespace
}  // namespace pipeline::brain::v2::store
