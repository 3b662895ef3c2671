// Secrets pasted into a message are masked; sums and plain text are left as they are.

#include <gtest/gtest.h>

#include "pipeline/brain/v2/hub/message_secrets.h"

namespace pipeline::brain::v2::hub {
namespace {

TEST(MessageSecretsTest, SettingValuesAreMaskedAndSumsStay) {
    // A quoted value is masked whole, with its quotes and a line break inside it, so no tail of it
    // stays behind, and the spacing around the equals sign is kept. Lower-case token and api_key
    // are masked too, while x=5 and a = b + c come back unchanged.
    const struct {
        const char* message;
        const char* masked;
    } rows[] = {
        {"my OPENAI_API_KEY=sk-live-abc123 does not work", "my OPENAI_API_KEY=*** does not work"},
        {"export DB_PASSWORD = hunter2 then run", "export DB_PASSWORD = *** then run"},
        {"ตั้งค่า DB_PASSWORD=\"hunter2\nline two\" แล้วต่อไม่ได้", "ตั้งค่า DB_PASSWORD=*** แล้วต่อไม่ได้"},
        {"token='a b c' and api_key=xyz", "token=*** and api_key=***"},
        {"DB_HOST=10.0.0.5\nDB_PORT=5432", "DB_HOST=***\nDB_PORT=***"},
        {"x=5 แล้ว 2x+3=13 ไหม", "x=5 แล้ว 2x+3=13 ไหม"},
        {"a = b + c", "a = b + c"},
        {"ไม่มีอะไรลับ", "ไม่มีอะไรลับ"},
    };
    // The message is printed on failure, which tells the failing row apart in the loop.
    for (const auto& row : rows) EXPECT_EQ(mask_message_secrets(row.message), row.masked) << row.message;
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
