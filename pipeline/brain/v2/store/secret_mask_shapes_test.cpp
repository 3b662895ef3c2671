// Secrets in structured places and in pieces: card numbers, codes in Thai digits beside the word for them,
// markup and table fields, recovery codes, webhook addresses, a part of a key named as such, and a known
// value written again in another letter case; and the look-alikes that stay.

#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/store/secret_fields.h"
#include "pipeline/brain/v2/store/secret_mask.h"

namespace pipeline::brain::v2::store {
namespace {

TEST(SecretMaskShapesTest, SecretsInStructuredPlacesAreMasked) {
    const struct {
        const char* message;
        const char* masked;
    } rows[] = {
        // Card numbers, by their check digit, written together or in groups.
        {"my card number is 4111 1111 1111 1111", "my card number is ***"},
        {"บัตรเครดิต 5500-0000-0000-0004 หมดอายุ 12/27", "บัตรเครดิต *** หมดอายุ 12/27"},
        {"amex 378282246310005 declined", "amex *** declined"},
        {"บัตร ๔๑๑๑๑๑๑๑๑๑๑๑๑๑๑๑ ใช้ไม่ได้", "บัตร *** ใช้ไม่ได้"},
        // A code's digits of either script before or after the word for it.
        {"๔๘๒๑ คือรหัส PIN ของผม", "*** คือรหัส PIN ของผม"},
        {"๔๘๒๑ รหัส ATM", "*** รหัส ATM"},
        {"ใช้ ๔๘๒๑ เป็นรหัส", "ใช้ *** เป็นรหัส"},
        {"รหัสเอทีเอ็ม๔๘๒๑", "รหัสเอทีเอ็ม***"},
        {"1234รหัสบัตร", "***รหัสบัตร"},
        // A part of a secret named as such needs no key's shape.
        {"the second part of my api key is sunshine", "the second part of my api key is ***"},
        {"and the other half of the token: marigold", "and the other half of the token: ***"},
        {"ส่วนที่สองของคีย์คือ ดอกไม้", "ส่วนที่สองของคีย์คือ ***"},
        // Markup: an element named for a secret, a setting's value beside its name.
        {"<password>hunter2</password>", "<password>***</password>"},
        {"<cfg:ApiKey> Zx9Qw </cfg:ApiKey>", "<cfg:ApiKey> *** </cfg:ApiKey>"},
        {"<add key=\"DbPassword\" value=\"s3cret\" />", "<add key=\"DbPassword\" value=\"***\" />"},
        {"<token type=\"bot\">abc123</token>", "<token type=\"bot\">***</token>"},
        {"<password><![CDATA[hunter2]]></password>", "<password>***</password>"},
        {"<entry><key>api_token</key> <value>abc</value></entry>",
         "<entry><key>api_token</key> <value>***</value></entry>"},
        // Markdown tables: beside a cell that names a secret, or under such a heading.
        {"| password | hunter2 |", "| password | *** |"},
        {"|**Password**|`hunter2`|", "|**Password**|***|"},
        {"| PIN | ๑๒๓๔ |", "| PIN | *** |"},
        {"| user | password |\n|---|---|\n| admin | sunshine |\n| root | toor |",
         "| user | password |\n|---|---|\n| admin | *** |\n| root | *** |"},
        {"| key | value |\n|---|---|\n| api_key | Zq9x |\n| host | db1 |",
         "| key | value |\n|---|---|\n| api_key | *** |\n| host | db1 |"},
        {"| ชื่อ | รหัสผ่าน |\n|---|---|\n| สมชาย | แมวดำ |", "| ชื่อ | รหัสผ่าน |\n|---|---|\n| สมชาย | *** |"},
        // Recovery codes listed after their name.
        {"my recovery codes: 8f3k-2j9d, 7h2n-4m8x", "my recovery codes: ***, ***"},
        {"backup codes\n12345678\n87654321\n\nthanks", "backup codes\n***\n***\n\nthanks"},
        {"รหัสสำรอง 4F7K9Q2M ใช้ได้ไหม", "รหัสสำรอง *** ใช้ได้ไหม"},
        // Webhook addresses keep their host, never their token.
        {"https://hooks.slack.com/services/T0001/B0001/XXXXXXXX", "https://hooks.slack.com/services/***"},
        {"post to https://discord.com/api/webhooks/1234567890/abcDEF_ghi.",
         "post to https://discord.com/api/webhooks/***."},
        {"เว็บฮุก https://example.com/notify/9f8e7d6c5b ส่งไม่ได้", "เว็บฮุก https://example.com/*** ส่งไม่ได้"},
        {"https://api.telegram.org/bot123456789:AAEhBOweik6ad9r_QXMENQjcrGbqCr4K-Ag/sendMessage",
         "https://api.telegram.org/bot***/sendMessage"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mask_secrets(row.message), row.masked) << row.message;
        EXPECT_EQ(mask_secrets(row.masked), row.masked) << row.masked;  // masking is stable
    }
}

TEST(SecretMaskShapesTest, LookAlikesOfStructuredSecretsStay) {
    for (const char* text : {
             "order 4111111111111112 shipped",  // fails the check digit
             "is 9007199254740993 prime?",      // no issuer starts with 9
             "the phone is 0812345678 and id 1234567890123",
             "1000 2000 3000 4000 5000",
             "คำนวณ 4111111111111111 + 1",  // an operand of a sum
             "4111111111111111 × 3 = ?",
             "see https://docs.github.com/en/webhooks/about-webhooks for more",
             "https://example.com/path/2024/report",
             "https://example.com/hooks/react-hooks-guide-2024",
             "recovery codes expire after 30 days",
             "my backup codes from 2023-05-01 are gone",
             "| name | value |\n|---|---|\n| host | db1 |",
             "<name>Somchai</name><keyboard>mechanical</keyboard>",
             "บ้านเลขที่ 1234 รหัสไปรษณีย์ 10110",
             "ตั้งแต่ปี 2567 รหัสผ่านต้องยาว 12 ตัว",
             "the key part of the plan is simple",
         })
        EXPECT_EQ(mask_secrets(text), text) << text;
}

TEST(SecretMaskShapesTest, CardNumbersAreTheOnesWhoseCheckDigitHolds) {
    const struct {
        const char* digits;
        bool card;
    } rows[] = {
        {"4111111111111111", true}, {"4111111111111112", false},     {"4222222222222", true},
        {"6011111111111117", true}, {"2223003122003222", true},      {"9007199254740993", false},
        {"411111111111", false},    {"41111111111111111111", false},
    };
    for (const auto& row : rows) EXPECT_EQ(secret_fields::card_number(row.digits), row.card) << row.digits;
}

// A secret given in parts: each part is masked, the later ones in the next message of the conversation
// too, whatever they look like; a part word with no secret given before it gives nothing.
TEST(SecretMaskShapesTest, EveryPartOfASecretGivenInPartsIsMasked) {
    const struct {
        const char* first;
        const char* first_masked;
        const char* second;
        const char* second_masked;
    } rows[] = {
        {"here's the first half of my token: Ab12Cd34", "here's the first half of my token: ***",
         "and the second half: marigold", "and the second half: ***"},
        {"my api key comes in two parts. part 1: Xy7Kq9", "my api key comes in two parts. part 1: ***",
         "part 2: sunshine", "part 2: ***"},
        {"คีย์ของผมมีสองส่วน ส่วนแรกคือ Ab12Cd34", "คีย์ของผมมีสองส่วน ส่วนแรกคือ ***", "ส่วนที่สองคือ ดอกไม้บาน",
         "ส่วนที่สองคือ ***"},
        // Nothing was given in parts: the next message's part words are ordinary words.
        {"the recipe has two parts. part 1: mix the flour", "the recipe has two parts. part 1: mix the flour",
         "part 2: bake it", "part 2: bake it"},
        {"what is a token?", "what is a token?", "part 2: the answer", "part 2: the answer"},
    };
    for (const auto& row : rows) {
        SecretMasker masker;
        EXPECT_EQ(masker.mask(row.first, "s"), row.first_masked) << row.first;
        EXPECT_EQ(masker.mask(row.second, "s"), row.second_masked) << row.first << " / " << row.second;
    }
}

// A value masked once is masked wherever it comes back, in whatever letter case.
TEST(SecretMaskShapesTest, AKnownValueIsMaskedInAnyLetterCase) {
    SecretMasker masker;
    EXPECT_EQ(masker.mask("my password is Quokka7Zeta"), "my password is ***");
    EXPECT_EQ(masker.mask("is QUOKKA7ZETA strong?"), "is *** strong?");
    EXPECT_EQ(masker.mask_known("you said quokka7zeta"), "you said ***");
    EXPECT_EQ(masker.mask_known("รหัส qUOKKA7zETA นะ"), "รหัส *** นะ");
    EXPECT_EQ(masker.mask_known("Quokka7 Zeta"), "Quokka7 Zeta");
}

}  // namespace
}  // namespace pipeline::brain::v2::store
