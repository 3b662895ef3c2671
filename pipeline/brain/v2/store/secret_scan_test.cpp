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
        // A value with letters of another alphabet, or of Thai words.
        {"my password is Pässwört9 and it fails", "Pässwört9"},
        {"the wifi password is Ñandú2024", "Ñandú2024"},
        {"password: пароль123", "пароль123"},
        {"รหัสผ่านของผมคือ แมวดำบินได้ ช่วยจำไว้", "แมวดำบินได้"},
        {"รหัสผ่านคือช้างน้อย99นะ", "ช้างน้อย99"},
        {"my password is แมวดำบินได้", "แมวดำบินได้"},
        // Thai digits, and digits or letters spelled one by one.
        {"รหัส ATM ของผม ๔๘๒๑ ถูกล็อก", "๔๘๒๑"},
        {"pin ๑๒๓๔", "๑๒๓๔"},
        {"my pin is four eight two one", "four eight two one"},
        {"my PIN is 4 8 2 1, help", "4 8 2 1"},
        {"รหัสผ่านคือ สี่แปดสองหนึ่ง", "สี่แปดสองหนึ่ง"},
        {"รหัสผ่านคือสี่แปดสองหนึ่งนะ", "สี่แปดสองหนึ่ง"},
        {"the password is h u n t e r 2", "h u n t e r 2"},
        // The value before its name.
        {"Xk9#mm2q is my password", "Xk9#mm2q"},
        {"sunshine99 is my wifi password, right?", "sunshine99"},
        {"use Tr0ub4dor as the password", "Tr0ub4dor"},
        {"correct horse battery staple is my passphrase", "correct horse battery staple"},
        {"hunter2 คือรหัสผ่านของผม", "hunter2"},
        {"แมวดำ๑๒๓๔คือรหัสผ่านอีเมลของฉัน", "แมวดำ๑๒๓๔"},
        {"ใช้ Qz8!pw เป็นรหัสผ่าน", "Qz8!pw"},
        // A login and its password.
        {"login somchai@example.com:Hunter2pw ไม่ได้", "Hunter2pw"},
        {"my account somchai@example.com:sunshine please check", "sunshine"},
        {"บัญชี admin@shop.co.th:ร้านค้า2024 เข้าไม่ได้", "ร้านค้า2024"},
        {"admin:P@ssw0rd! is the login", "P@ssw0rd!"},
        {"ล็อกอินด้วย root:toor ไม่ได้", "toor"},
        {"login with admin:letmein", "letmein"},
        // Connection strings.
        {"Server=db1;Database=shop;User Id=sa;Password=Kx9pq77;Encrypt=true", "Kx9pq77"},
        {"connection string: Host=db;Username=app;Password=sunshine;Port=5432 ใช้ไม่ได้", "sunshine"},
        {"Driver={ODBC};Server=x;Uid=sa;Pwd=abc;", "abc"},
        {"AccountName=acct;AccountKey=QmFzZTY0S2V5;EndpointSuffix=core.windows.net", "QmFzZTY0S2V5"},
        {"Data Source=srv;User ID=u;Password=p4ss w0rd;Encrypt=true", "p4ss w0rd"},
        {"https://site.example/login?user=bob&password=hunter2&lang=th", "hunter2"},
        // A passphrase of several words, up to the end of its clause.
        {"my passphrase is correct horse battery staple", "correct horse battery staple"},
        {"passphrase: purple monkey dishwasher 42", "purple monkey dishwasher 42"},
        {"the password is blue sky forever, can you remember it?", "blue sky forever"},
        {"วลีรหัสผ่านของฉันคือ แมว กิน ปลา ทุกวัน", "แมว กิน ปลา ทุกวัน"},
        {"password = correct horse battery staple", "correct horse battery staple"},
        {"my seed phrase is abandon ability able about above absent absorb abstract absurd abuse access "
         "accident",
         "abandon ability able about above absent absorb abstract absurd abuse access accident"},
        {"I changed my password to sunshine", "sunshine"},
        // Short keys.
        {"my api key is ab12", "ab12"},
        {"the secret key is X7q", "X7q"},
        {"คีย์ API คือ a1b2", "a1b2"},
        {"api key a9Z3 ใช้ไม่ได้", "a9Z3"},
        {"my wifi pass is greenfrog", "greenfrog"},
        {"my passphrase: the quick brown fox", "the quick brown fox"},
        {"รหัสผ่าน: ฟ้าใสยามเช้า", "ฟ้าใสยามเช้า"},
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
        "my bus pass is valid until May",
        "the passphrase is the same as before",
        "รหัสผ่านคือสิ่งที่ต้องจำ",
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
        // Beside the forms that take more than one run to find.
        "docker pull nginx:1.25-alpine แล้ว redis:7-alpine",
        "git clone git@github.com:org/repo.git",
        "scp notes.txt bob@server.example.com:/home/bob",
        "psql -h db.example.com:5432",
        "Error:NullPointer at line 3",
        "std::string s; Host=db;Port=5432",
        "sunshine is my favourite weather",
        "This is my password manager",
        "What is my password?",
        "the password is wrong, what should I do",
        "Müller ist mein Name",
        "รหัสผ่านคือชุดอักขระลับที่ใช้ยืนยันตัวตน",
        "รหัสผ่านเป็นตัวเลข 6 หลัก",
        "นี่คือรหัสผ่านของผมที่ลืม",
        "ความปลอดภัยคือรหัสผ่านที่ดี",
        "32 ÷ 4 = ? และ 7×8",
        "มีสี่แปดสองหนึ่งคน",
        "the key is one two three steps",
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
