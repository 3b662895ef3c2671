// Secrets pasted in every common form, through the process's adapter in a fresh root whose outside services
// record what they are asked: no planted value reaches an outside request, a state file or a reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace pipeline::brain::v2::hub
