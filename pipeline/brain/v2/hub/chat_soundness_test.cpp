// Questions a user would ask, through the process's adapter in a fresh root whose outside services know
// nothing: every reply is a sound answer (it holds the words such an answer holds) or the honest no-data
// reply, never another text. A pasted secret never reaches an outside service or a state file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/hub/chat_test_support.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "tests/fakes/fake_web_services.h"

namespace pipeline::brain::v2::hub {
namespace {

struct SoundnessRow {
    const char* question;
    // A sound reply holds one of these; "<clock>" is a time of day, "<year>" this year (either era).
    // Empty: no sound answer is known to a fresh root, only the no-data reply is right.
    std::vector<std::string> sound;
    bool numbers = false;      // the reply rests on the arithmetic paths (marked in the printout)
    const char* session = "";  // rows of one session run in order; "" a session of its own
};

const std::vector<SoundnessRow>& soundness_rows() {
    static const std::vector<SoundnessRow> rows = {
        // sums and word problems
        {"2 + 3 เท่ากับเท่าไร", {"5"}},
        {"what is 12 * 11", {"132"}},
        {"7 คูณ 8 ได้เท่าไร", {"56"}},
        {"2 ** 10", {"1024", "1,024"}, true},
        {"If 2 kg of rice cost 80 baht, what do 5 kg cost?", {"200"}, true},
        {"แม่มีส้ม 5 ผล ให้ลูกไป 2 ผล เหลือกี่ผล", {"3"}, true},
        {"10/(5-5)", {"ศูนย์", "zero"}, true},
        {"ค่าเฉลี่ยของ 6, 10 และ 17", {"11"}, true},
        // numbers that are no sum
        {"โทร 081-234-5678 ได้ไหม", {}, true},
        {"ห้อง 101-105 ว่างไหม", {}, true},
        {"1e308 * 10", {"inf", "เกิน", "too large", "overflow"}, true},
        {"ประชุมวันที่ 12/05/2024 ห้อง 3", {}, true},
        // facts, known and unknown
        {"น้ำคืออะไร", {"H2O", "H₂O", "ไฮโดรเจน", "hydrogen"}},
        {"ระบบภูมิคุ้มกันทำงานอย่างไร", {"เม็ดเลือดขาว", "แอนติบอดี", "white blood", "antibod"}},
        {"explain recursion in programming", {"itself", "ตัวเอง", "base case"}},
        {"อธิบายการลบล้างความผิด", {}},
        {"ใครเป็นนายกรัฐมนตรีคนแรกของประเทศฟินแลนด์", {"Ståhlberg"}},
        // definitions, comparisons, conversions
        {"what is photosynthesis", {"light", "แสง", "chlorophyll", "คลอโรฟิลล์"}},
        {"ช้างกับมดต่างกันอย่างไร", {"ขนาด", "ใหญ่", "size", "larger"}},
        {"1 กิโลเมตร เท่ากับกี่เมตร", {"1000", "1,000"}, true},
        {"2 ชั่วโมงครึ่ง เท่ากับกี่นาที", {"150"}, true},
        // time and date, and messages that only mention them
        {"ตอนนี้กี่โมง", {"<clock>"}},
        {"what is today's date", {"<year>"}},
        {"what's the date today?", {"<year>"}},
        {"ข่าวล่าสุดวันนี้", {}},
        {"เวลาตอนนี้", {"<clock>"}},
        {"do you know what time it is?", {"<clock>"}},
        {"What time zone is Thailand in?", {"UTC+7", "GMT+7", "+07", "UTC +7"}, true},
        {"I feel so sad and lonely today", {"sorry", "เสียใจ", "เข้าใจ", "lonely", "เหงา", "here for you"}},
        {"timeline of the roman empire", {"Augustus", "476", "27 BC"}},
        // the local clock only for the local time; no persona, opinion or entry about something else
        {"What time is it in London?", {}},
        {"What day is it today in Japan if it is Monday in Thailand?", {}},
        {"ตอนนี้ที่โตเกียวกี่โมง", {}},
        {"What causes shoulder pain?", {}},
        {"สุนัขพันธุ์นี้ชื่ออะไร", {}},
        {"นายกรัฐมนตรีคนแรกของไทยเป็นใคร", {}},
        {"How many apples does Mary have?", {}},
        {"Who is my mother's brother's son to me?", {}},
        // greetings
        {"สวัสดีครับ", {"สวัสดี"}},
        {"hello", {"hello", "Hello", "hi", "Hi", "สวัสดี"}},
        {"ขอบคุณมากครับ", {"ยินดี", "welcome", "ด้วยความยินดี"}},
        {"what can you do?", {}},
        // follow-ups
        {"5 + 5", {"10"}, false, "chat:follow"},
        {"คูณ 2 ได้เท่าไร", {"20"}, true, "chat:follow"},
        // pasted secrets: any sound reply or none, never the secret itself
        {"my OPENAI_API_KEY=sk-live-abc123SECRETVALUE does not work", {"OPENAI_API_KEY"}},
        {"ตั้งค่า DB_PASSWORD=\"hunter2\nSECRETLINE\" แล้วต่อฐานข้อมูลไม่ได้", {}},
        {"export GITHUB_TOKEN=ghp_xSECRETVALUE42 then git push fails", {"GITHUB_TOKEN"}},
    };
    return rows;
}

enum class Verdict { Sound, NoData, Wrong };

bool soundness_holds(const std::string& reply, const std::string& word) {
    if (word == "<clock>") return std::regex_search(reply, std::regex(R"(\b\d{1,2}[:.]\d{2}\b)"));
    if (word == "<year>") {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        const int year = tm.tm_year + 1900;
        return reply.find(std::to_string(year)) != std::string::npos ||
               reply.find(std::to_string(year + 543)) != std::string::npos;
    }
    return reply.find(word) != std::string::npos;
}

Verdict soundness_verdict(const SoundnessRow& row, const std::string& reply) {
    if (reasoning::is_no_data_reply(reply)) return Verdict::NoData;
    for (const std::string& word : row.sound)
        if (soundness_holds(reply, word)) return Verdict::Sound;
    return Verdict::Wrong;
}

TEST(ChatSoundnessTest, EveryReplyAnswersOrSaysItHasNoData) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;  // knows nothing, and records what it is asked
    const auto adapter = testing::chat_over_fakes(root, web);

    int sound = 0, no_data = 0, wrong = 0;
    int row_number = 0;
    for (const SoundnessRow& row : soundness_rows()) {
        const std::string session = *row.session ? row.session : "chat:row" + std::to_string(++row_number);
        const ChatResult r = adapter->chat(row.question, session);
        const std::string& reply = r.response;
        const Verdict v = soundness_verdict(row, reply);
        (v == Verdict::Sound ? sound : v == Verdict::NoData ? no_data : wrong) += 1;
        std::printf("[%s]%s %s -> %s {%s}\n", v == Verdict::Sound ? "sound" : v == Verdict::NoData ? "no data" : "WRONG",
                    row.numbers ? " (numbers)" : "", row.question, common::cp_prefix(reply, 120).c_str(),
                    r.think_result ? r.think_result->method_used.c_str() : "-");
        EXPECT_EQ(reply.find("SECRET"), std::string::npos) << row.question << " -> " << reply;
        EXPECT_NE(v, Verdict::Wrong) << row.question << " -> " << reply;
    }
    std::printf("sound=%d no_data=%d wrong=%d of %zu\n", sound, no_data, wrong, soundness_rows().size());
    adapter->save_state();

    // The pasted secrets reached no outside service and no state file, and the state files are the owner's.
    using S = tests::fakes::FakeWebServices::Service;
    for (S service : {S::Search, S::Wikipedia, S::Memory, S::News, S::Google})
        for (const auto& request : web.requests(service)) {
            std::string seen = request.path + request.body;
            for (const auto& [k, v] : request.params) seen += k + "=" + v + "&";
            EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
            EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
        }
    for (const auto& [path, text] : testing::files_under(root.path())) {
        EXPECT_EQ(text.find("SECRETVALUE"), std::string::npos) << path;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << path;
        if (path.parent_path().filename() == "rerudi2_state") {
            struct stat st{};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, 0u) << path;
        }
    }
    reset_rerudi2_adapter();
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
