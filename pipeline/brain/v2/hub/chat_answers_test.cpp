// What a question gets from the chat of a quiet hub: apologies are no answers, long messages are refused,
// the topic of a message is its own, secrets in a perceived settings file stay out of the turn.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/fs.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/hub/perception.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// Drives whole chat turns over a quiet hub with a scripted teacher, then checks the reply, the
// teacher's ask count, the prompts it saw and the files left on disk. Most tests talk to the hub
// directly, while the apology test goes through an adapter that takes the hub over.
constexpr const char* APOLOGY = "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ \"ภูเขาไฟ\" ครับ";

// Moves the hub out of the rig, so rig-> and *rig must not be used afterwards. The rig's teacher
// and data folder stay usable, and the rig has to outlive the adapter because it owns the folder.
std::unique_ptr<RerudI2Adapter> adapter_over(testing::HubRig& rig) {
    auto hub = std::shared_ptr<RerudI2>(std::move(rig.hub));
    return std::make_unique<RerudI2Adapter>(hub, rig.root.path() / "state", false, [](std::string_view name) {
        return name == "BRAIN_NO_CN_BUILD" ? std::optional<std::string>("1") : std::nullopt;
    });
}

TEST(ChatAnswersTest, AnApologyIsNeitherLearnedNorHandled) {
    testing::HubRig rig;
    rig.teacher->fallback = APOLOGY;
    const auto adapter = adapter_over(rig);
    for (const char* need : {"ภูเขาไฟระเบิดได้อย่างไร", "explain how volcanoes erupt"}) {
        SCOPED_TRACE(need);
        EXPECT_EQ((*adapter)(Json{{"need", need}, {"user_id", "u1"}}), std::nullopt);
        EXPECT_EQ(adapter->chat(need, "u1").response.find(APOLOGY), std::string::npos);
    }
    // Shows that the teacher really was asked; otherwise the apology could be absent simply
    // because nobody gave it.
    EXPECT_GT(rig.teacher->asks.load(), 0);
    // Two needs end in a count of two, although each need is put in twice, once through the call
    // operator and once through chat.
    EXPECT_EQ(adapter->escalated.load(), 2);
    const auto memory = rig.data_dir() / "rerudi2_teacher_memory.json";
    // No file at all is a pass too, since then nothing was learned.
    if (std::filesystem::exists(memory)) {
        EXPECT_EQ(common::read_text(memory)->find("ยังไม่มีข้อมูล"), std::string::npos);
    }
}

TEST(ChatAnswersTest, AMessageOverTheCapIsRefusedAtOnce) {
    testing::HubRig rig;
    rig.teacher->fallback = "คำตอบยาวพอสมควรจากครูผู้สอน";
    std::string message;
    // The letter takes three bytes in UTF-8, so the message is 30003 bytes long. The expected
    // 10001 shows that the cap counts characters, not bytes.
    for (int i = 0; i < 10001; ++i) message += "ก";
    const ChatResult r = rig->chat(message, "u1");
    EXPECT_EQ(r.response, "Message too long: 10001 characters (max 10000)");
    EXPECT_EQ(rig.teacher->asks.load(), 0);
    EXPECT_FALSE(r.used_teacher);
    EXPECT_FALSE(r.learned);
}

TEST(ChatAnswersTest, AMessageWithATopicOfItsOwnIsNotRewritten) {
    testing::HubRig rig;
    const ChatResult first = rig->chat("tell me about volcanoes", "chat:u1");
    EXPECT_EQ(first.response.find("calculate"), std::string::npos) << first.response;
    ASSERT_TRUE(first.intent.has_value());
    // Each topic word must occur in the message itself, so a topic brought in from elsewhere
    // fails. An empty topic passes.
    for (const auto& word : common::split(first.intent->topic))
        EXPECT_NE(std::string("tell me about volcanoes").find(word), std::string::npos) << first.intent->topic;
    const std::string second = "is it true that cats sleep a lot?";
    // The same session id as before, so the first message is there as earlier context that could
    // have leaked into this one.
    const ChatResult r = rig->chat(second, "chat:u1");
    ASSERT_TRUE(r.intent.has_value());
    EXPECT_EQ(r.intent->text, second);
}

TEST(ChatAnswersTest, SequencesAndKinshipAreReasonedOut) {
    testing::HubRig rig;
    const std::string sequence = rig->chat("ลำดับ 2, 4, 6, 8 ตัวถัดไปคืออะไร").response;
    // The step is 2, so 8 is followed by 10. ends_with, unlike a plain search, also fails on any
    // text added after the answer.
    EXPECT_TRUE(sequence.ends_with("ตัวถัดไปคือ 10")) << sequence;  // and no corrector note after it
    const std::string kin = rig->chat("A เป็นพ่อของ B และ B เป็นพ่อของ C แล้ว A เป็นอะไรของ C").response;
    EXPECT_NE(kin.find("A เป็นปู่ของ C"), std::string::npos) << kin;
}

TEST(ChatAnswersTest, APerceivedSettingsFileShowsNoValue) {
    testing::HubRig rig;
    rig.teacher->fallback = "ไฟล์นี้เก็บค่าตั้งของโปรแกรมไว้ครับ";
    const auto env = rig.root.path() / ".env";
    // One plain assignment and one with export and spaces around the equals sign. Both values
    // contain the same marker word, so a single search below catches either.
    common::write_atomic(env, "# keys\nOPENAI_API_KEY=sk-live-SECRET1\nexport DB_PASSWORD = hunter2SECRET2\n");
    PerceptionSystem senses;
    PerceiveRequest request;
    request.message = "ไฟล์นี้คืออะไร";
    request.file_path = env.string();
    const Percept percept = senses.perceive(request);
    const ChatResult r = rig->chat(request.message, "u1", &percept);
    for (const std::string* seen : {&r.response, &percept.fused_context}) {
        EXPECT_EQ(seen->find("SECRET"), std::string::npos) << *seen;
    }
    // The key name must survive with its value starred out, which tells masking apart from
    // dropping the line.
    EXPECT_NE(percept.fused_context.find("OPENAI_API_KEY=***"), std::string::npos) << percept.fused_context;
    // The teacher appends to prompts under this mutex, possibly from another thread, so the list
    // is read under it as well.
    std::lock_guard lock(rig.teacher->mu);
    for (const auto& prompt : rig.teacher->prompts) EXPECT_EQ(prompt.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
