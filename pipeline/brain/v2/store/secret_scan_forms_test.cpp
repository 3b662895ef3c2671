// The answer to a question that asks for a secret, in the next message of the conversation, in English and
// Thai; and the questions about secrets, and answers, that give none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v2/store/secret_scan.h"

namespace pipeline::brain::v2::store {
namespace {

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

}  // namespace
}  // namespace pipeline::brain::v2::store
