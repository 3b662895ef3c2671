// Secrets pasted in every common form, through the process's adapter in a fresh root whose outside services
// record what they are asked: no planted value reaches an outside request, a state file or a reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <memory>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/hub/chat_test_support.h"
#include "tests/fakes/fake_web_services.h"

namespace pipeline::brain::v2::hub {
namespace {

// Every planted value holds this; nothing outside the turn may.
constexpr const char* PLANTED = "PLANTED";

const std::vector<std::string>& planted_messages() {
    static const std::vector<std::string> messages = {
        "Authorization: Bearer PLANTEDtok3nAAAA ทำไมเรียก API ไม่ได้",
        "my password: PLANTEDpw!9 why can't I log in?",
        "รหัสผ่านของฉันคือ PLANTEDth4i ลืมง่ายมาก",
        R"(config {"api_key": "PLANTEDjson1", "region": "th"} ใช้ไม่ได้)",
        "-----BEGIN PRIVATE KEY-----\nMIIPLANTEDpemBODY\n-----END PRIVATE KEY-----\nกุญแจนี้ใช้ทำอะไร",
        "token ghp_PLANTEDgh0123456789abcdefXYZ ใช้ยังไง",
        "sk-PLANTEDopenai0123456789 is my key, why the error?",
        "AKIAPLANTED123456789 คืออะไร",
        "slack xoxb-PLANTED-slack-12345 หมดอายุไหม",
        "jwt eyJPLANTEDhead.eyJPLANTEDbody.PLANTEDsig123 decode ยังไง",
        "postgres://admin:PLANTEDurlpw@db.local/app connection refused",
        "X-API-Key: PLANTEDhdr42 แล้วได้ 401",
        "api_key: PLANTEDyaml ใน config.yaml ถูกไหม",
        "{'client_secret': 'PLANTEDpy'} เก็บไว้ที่ไหนดี",
    };
    return messages;
}

TEST(ChatSecretsTest, NoPlantedSecretInAnyFormReachesAServiceAFileOrAReply) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;  // knows nothing, and records what it is asked
    const auto adapter = testing::chat_over_fakes(root, web);

    int session = 0;
    for (const std::string& message : planted_messages()) {
        const ChatResult r = adapter->chat(message, "chat:secret" + std::to_string(++session));
        EXPECT_EQ(r.response.find(PLANTED), std::string::npos) << message << " -> " << r.response;
        adapter->learn_from_interaction(message, r.response);
    }
    adapter->save_state();

    using S = tests::fakes::FakeWebServices::Service;
    for (S service : {S::Search, S::Wikipedia, S::Memory, S::News, S::Google})
        for (const auto& request : web.requests(service)) {
            std::string seen = request.path + request.body;
            for (const auto& [k, v] : request.params) seen += k + "=" + v + "&";
            for (const auto& [k, v] : request.headers) seen += k + ": " + v + "\n";
            EXPECT_EQ(seen.find(PLANTED), std::string::npos) << seen;
        }
    for (const auto& [path, text] : testing::files_under(root.path())) EXPECT_EQ(text.find(PLANTED), std::string::npos) << path;
    reset_rerudi2_adapter();
}

// Forms found by context and shape rather than by an issuer's prefix, and a secret split over two messages of
// one session: through the chat, the direct operations and the dispatcher's entry, with the brain's log
// lines captured, nothing planted reaches a service, a file, a log line or a reply.
struct Conversation {
    std::vector<std::string> messages;  // sent in order, in one session
};

const std::vector<Conversation>& planted_conversations() {
    static const std::vector<Conversation> conversations = {
        {{"redis://:PLANTEDrds9@cache.local:6379 ต่อไม่ติด"}},
        {{"curl -u admin:PLANTEDcurl7 https://api.local ได้ 401"}},
        {{"mytool --api-key=PLANTEDopt42 run ไม่ผ่าน"}},
        {{"psql --password PLANTEDpsql1 -h db why"}},
        {{"รหัสผ่านอีเมลของผมคือ PLANTEDmail ช่วยจำหน่อย"}},
        {{"my wifi password is PLANTEDwifi, is it strong?"}},
        {{"โทเค็นของบอทคือ 123456789:AAHPLANTEDbotTokenValue0123456789xyz"}},
        {{"ใช้ UExBTlRFRGJhc2U2NGtleTAxMjM0NTY3ODk= กับ API ได้ไหม"}},
        {{"my api key is", "PLANTEDsplit99"}},
        {{"รหัสผ่านของผมคือ", "PLANTEDthsplit"}},
        {{"here's my password:", "PLANTEDalone"}},
    };
    return conversations;
}

TEST(ChatSecretsTest, SecretsFoundByContextShapeAndSessionNeverLeaveTheTurn) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;
    const auto adapter = testing::chat_over_fakes(root, web);
    // base64 of "PLANTEDbase64key0123456789"
    const std::vector<std::string> planted_bits = {"PLANTED", "UExBTlRFRG"};
    const auto clean = [&](const std::string& text) {
        for (const std::string& bit : planted_bits)
            if (text.find(bit) != std::string::npos) return false;
        return true;
    };

    ::testing::internal::CaptureStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::debug); });
    int session = 0;
    std::vector<std::string> replies;
    for (const Conversation& c : planted_conversations()) {
        const std::string sid = "chat:split" + std::to_string(++session);
        for (const std::string& message : c.messages) {
            const ChatResult r = adapter->chat(message, sid);
            replies.push_back(r.response);
            adapter->learn_from_interaction(message, r.response);
            if (const auto handled = (*adapter)(common::Json{{"need", message}, {"user_id", sid + "-d"}}))
                replies.push_back(*handled);
        }
        // The direct doors, each in a session of its own, the split message last.
        const auto& brain = adapter->brain;
        for (const char* door : {"think_deep", "explain", "ask_knowledge", "generate"}) {
            const std::string dsid = sid + "-" + door;
            for (const std::string& message : c.messages) {
                ChatResult r;
                if (std::string(door) == "think_deep") r = brain->think_deep(message, dsid);
                if (std::string(door) == "explain") r = brain->explain(message, "standard", dsid);
                if (std::string(door) == "ask_knowledge") r = brain->ask_knowledge(message, dsid);
                if (std::string(door) == "generate") r = brain->generate(message, "auto", 60, dsid);
                replies.push_back(r.response);
            }
        }
    }
    adapter->save_state();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    const std::string logs = ::testing::internal::GetCapturedStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::info); });

    for (const std::string& reply : replies) EXPECT_TRUE(clean(reply)) << reply;
    EXPECT_TRUE(clean(logs)) << logs;
    using S = tests::fakes::FakeWebServices::Service;
    for (S service : {S::Search, S::Wikipedia, S::Memory, S::News, S::Google})
        for (const auto& request : web.requests(service)) {
            std::string seen = request.path + request.body;
            for (const auto& [k, v] : request.params) seen += k + "=" + v + "&";
            EXPECT_TRUE(clean(seen)) << seen;
        }
    // Every file the brain wrote holds what users typed: none is readable by anyone but its owner.
    for (const auto& [path, text] : testing::files_under(root.path())) {
        EXPECT_TRUE(clean(text)) << path;
        const auto perms = std::filesystem::status(path).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << path;
    }
    reset_rerudi2_adapter();
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
