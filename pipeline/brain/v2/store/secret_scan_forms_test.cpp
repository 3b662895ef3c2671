// The forms of a secret that need more than one run to find, in English and Thai: a value in another
// alphabet or in Thai digits, a value spelled out, a value before its name, a login joined by a colon, a
// connection string, a passphrase of several words, a short key, and the answer to a question that asks for
// one. Each must go whole; the ordinary text beside each form must stay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v2/store/secret_scan.h"

namespace pipeline::brain::v2::store {
namespace {

struct Form {
    const char* message;
    const char* value;  // masked as one, and nothing else of the message
};

const std::vector<Form>& forms_in_one_message() {
    static const std::vector<Form> rows = {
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
    };
    return rows;
}

TEST(SecretScanFormsTest, EachFormIsMaskedWholeAndNothingElse) {
    for (const Form& row : forms_in_one_message()) {
        SecretMasker masker;
        const std::string masked = masker.mask(row.message);
        std::string expected = row.message;
        expected.replace(expected.find(row.value), std::string(row.value).size(), "***");
        EXPECT_EQ(masked, expected) << row.message;
        EXPECT_EQ(masker.mask(masked), masked) << row.message;  // masking is stable
    }
}

TEST(SecretScanFormsTest, TheAnswerToAQuestionThatAsksForASecretIsMasked) {
    const struct {
        const char* question;
        const char* answer;
        const char* masked;
    } rows[] = {
        {"what is your password?", "sunshine", "***"},
        {"What's your PIN?", "4821", "***"},
        {"what is the wifi password?", "correct horse battery staple", "***"},
        {"what's your password?", "it's bluemoon", "it's ***"},
        {"enter your password", "Pässwört", "***"},
        {"รหัสผ่านของคุณคืออะไร", "แมวดำบินได้", "***"},
        {"ขอรหัสผ่านหน่อย", "sunshine99 ครับ", "*** ครับ"},
        {"กรุณาใส่รหัสผ่าน", "ช้างน้อย", "***"},
        {"password?", "sunshine", "***"},
        {"รหัสผ่าน wifi อะไรนะ", "ฟ้าใส99", "***"},
    };
    for (const auto& row : rows) {
        SecretMasker masker;
        EXPECT_EQ(masker.mask(row.question, "s"), row.question);
        EXPECT_EQ(masker.mask(row.answer, "s"), row.masked) << row.question << " / " << row.answer;
        // A later door that passes the same message without its session (a learning call, a log line)
        // gets it masked as the turn's entrance masked it.
        EXPECT_EQ(masker.mask(row.answer), row.masked) << row.answer;
    }
    // A question about secrets asks for none; an answer that is a question or a refusal gives none.
    const struct {
        const char* first;
        const char* second;
    } pairs[] = {
        {"What is a password?", "ขอตัวอย่าง"},
        {"what is your password policy?", "more examples"},
        {"tell me about passwords", "more examples"},
        {"what is my password?", "I forgot it"},
        {"what is your password?", "why do you ask?"},
        {"รหัสผ่านของคุณคืออะไร", "ไม่บอกหรอก"},
        {"ใส่รหัสผ่านยังไง", "ขอตัวอย่าง"},
        {"รหัสผ่าน คืออะไร", "ยกตัวอย่างหน่อย"},
        {"รหัสผ่านที่ดีควรมีอะไรบ้าง", "ยกตัวอย่างหน่อย"},
    };
    for (const auto& p : pairs) {
        SecretMasker masker;
        masker.mask(p.first, "s");
        EXPECT_EQ(masker.mask(p.second, "s"), p.second) << p.first << " / " << p.second;
    }
}

TEST(SecretScanFormsTest, TextBesideTheFormsStaysWhole) {
    for (const char* text : {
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
         }) {
        SecretMasker masker;
        EXPECT_EQ(masker.mask(text), text) << text;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::store
