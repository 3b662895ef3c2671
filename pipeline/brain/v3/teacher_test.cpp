/*
 * Runs the teacher through a real adapter whose factory builds a stub engine, so the path from
 * problem to record is checked without the answer engine itself. The stub gives a fixed answer and
 * copies the question it received into a string owned by the test, which shows how problem and
 * context were joined. That string is declared before the adapter so that it outlives the engine
 * writing to it.
 */
#include "pipeline/brain/v3/teacher.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/brain/v3/adapter.h"

namespace pipeline::brain::v3 {
namespace {

class EchoEngine : public AnswerEngine {
public:
    explicit EchoEngine(std::string answer, std::string* asked) : answer_(std::move(answer)), asked_(asked) {}
    RorezE3Result ask(const std::string& question, const std::string&) override {
        *asked_ = question;
        RorezE3Result r;
        r.answer = answer_;
        r.confidence = 0.2;
        return r;
    }
    common::Json health() override { return common::Json::object(); }
    common::Json stats() override { return common::Json::object(); }

private:
    std::string answer_;
    std::string* asked_;
};

TEST(TeacherTest, UsableAnswerBecomesATeachingRecord) {
    std::string asked;
    RorezE3Adapter adapter([&asked] { return std::make_unique<EchoEngine>("  คำตอบที่ยาวพอสำหรับสอน  ", &asked); });
    GPT4oTeacher teacher(adapter);
    const auto r = teacher.ask("2 คูณ 3 เท่ากับเท่าไหร่", "โจทย์เลข");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(asked, "2 คูณ 3 เท่ากับเท่าไหร่\n\nContext: โจทย์เลข");
    EXPECT_EQ(*r, (common::Json{{"method", "teacher_roreze3"},
                                {"answer", "คำตอบที่ยาวพอสำหรับสอน"},
                                {"explanation", "คำตอบที่ยาวพอสำหรับสอน"},
                                {"steps", {"คำตอบที่ยาวพอสำหรับสอน"}}}));
    // With no context the problem goes out bare, without the "Context:" tail.
    teacher.ask("ไม่มีบริบท");
    EXPECT_EQ(asked, "ไม่มีบริบท");
}

TEST(TeacherTest, ShortOrMissingAnswersTeachNothing) {
    std::string asked;
    RorezE3Adapter short_answer([&asked] { return std::make_unique<EchoEngine>("  สั้น ครับ  ", &asked); });
    EXPECT_FALSE(GPT4oTeacher(short_answer).ask("q").has_value());  // 9 characters once trimmed
    // A factory that throws must end as no record, not as an exception in the caller.
    RorezE3Adapter broken([]() -> std::unique_ptr<AnswerEngine> { throw std::runtime_error("no engine"); });
    EXPECT_FALSE(GPT4oTeacher(broken).ask("q").has_value());
}

}  // namespace
}  // namespace pipeline::brain::v3
