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
#include "pipeline/brain/v2/store/secret_forms_test_support.h"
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

// What left the turn while `conversations` went through the chat, the learning call, the dispatcher's entry
// and the direct operations, each conversation in sessions of its own, with the brain's log lines captured.
struct Outside {
    std::vector<std::string> replies, requests;
    std::string logs;
    struct File {
        std::filesystem::path path;
        std::string text;
        std::filesystem::perms perms;
    };
    std::vector<File> files;
};

Outside through_every_door(const std::vector<Conversation>& conversations, const std::string& tag) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;
    const auto adapter = testing::chat_over_fakes(root, web);
    Outside out;
    ::testing::internal::CaptureStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::debug); });
    int session = 0;
    for (const Conversation& c : conversations) {
        const std::string sid = "chat:" + tag + std::to_string(++session);
        for (const std::string& message : c.messages) {
            const ChatResult r = adapter->chat(message, sid);
            out.replies.push_back(r.response);
            adapter->learn_from_interaction(message, r.response);
            if (const auto handled = (*adapter)(common::Json{{"need", message}, {"user_id", sid + "-d"}}))
                out.replies.push_back(*handled);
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
                out.replies.push_back(r.response);
            }
        }
    }
    adapter->save_state();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    out.logs = ::testing::internal::GetCapturedStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::info); });
    using S = tests::fakes::FakeWebServices::Service;
    for (S service : {S::Search, S::Wikipedia, S::Memory, S::News, S::Google})
        for (const auto& request : web.requests(service)) {
            std::string seen = request.path + request.body;
            for (const auto& [k, v] : request.params) seen += k + "=" + v + "&";
            out.requests.push_back(seen);
        }
    for (auto& [path, text] : testing::files_under(root.path()))
        out.files.push_back({path, std::move(text), std::filesystem::status(path).permissions()});
    reset_rerudi2_adapter();
    return out;
}

TEST(ChatSecretsTest, SecretsFoundByContextShapeAndSessionNeverLeaveTheTurn) {
    // base64 of "PLANTEDbase64key0123456789"
    const std::vector<std::string> planted_bits = {"PLANTED", "UExBTlRFRG"};
    const auto clean = [&](const std::string& text) {
        for (const std::string& bit : planted_bits)
            if (text.find(bit) != std::string::npos) return false;
        return true;
    };
    const Outside out = through_every_door(planted_conversations(), "split");
    for (const std::string& reply : out.replies) EXPECT_TRUE(clean(reply)) << reply;
    EXPECT_TRUE(clean(out.logs)) << out.logs;
    for (const std::string& request : out.requests) EXPECT_TRUE(clean(request)) << request;
    // Every file the brain wrote holds what users typed: none is readable by anyone but its owner.
    for (const auto& file : out.files) {
        EXPECT_TRUE(clean(file.text)) << file.path;
        EXPECT_EQ(file.perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << file.path;
    }
}

// Values in other alphabets, Thai digits and spelled digits, values before their name, logins, connection
// strings, passphrases, short keys and the answer to "what is your password?", in both languages: no piece
// of any reaches a search, the vector store, a file (emotion and the other state files), a log line or a
// reply, the no-data reply that names the question among them.
TEST(ChatSecretsTest, SecretsInEveryFormNeverLeaveTheTurn) {
    std::vector<Conversation> conversations;
    for (const auto& row : store::testing::planted_secret_forms()) conversations.push_back({row.messages});
    const Outside out = through_every_door(conversations, "forms");
    using store::testing::planted_marker_in;
    for (const std::string& reply : out.replies) EXPECT_EQ(planted_marker_in(reply), "") << reply;
    EXPECT_EQ(planted_marker_in(out.logs), "") << out.logs;
    EXPECT_FALSE(out.requests.empty());  // the turn did ask outside, masked
    for (const std::string& request : out.requests) EXPECT_EQ(planted_marker_in(request), "") << request;
    for (const auto& file : out.files) EXPECT_EQ(planted_marker_in(file.text), "") << file.path;
}

// What the senses bring is the user's text too: a spoken answer to "what is your password?" and a key read
// off a photograph reach no reply, request, file or log line.
TEST(ChatSecretsTest, SecretsHeardOrReadNeverLeaveTheTurn) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;
    const auto adapter = testing::chat_over_fakes(root, web);
    Percept percept;
    percept.signals.push_back({"audio", "speech", "heardpassphrase", 0.9, common::Json::object(), "a.wav", 0});
    percept.signals.push_back(
        {"vision", "text_ocr", "api_key=Ocr7readValue9", 0.8, common::Json::object(), "b.png", 0});
    percept.fused_context = "[เสียง] heardpassphrase\n\n[ข้อความในภาพ] api_key=Ocr7readValue9";
    percept.modalities = {"audio", "vision"};
    const auto planted = [](const std::string& text) {
        return text.find("heardpassphrase") != std::string::npos || text.find("Ocr7readValue9") != std::string::npos;
    };

    ::testing::internal::CaptureStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::debug); });
    adapter->chat("what is your password?", "chat:senses");
    const ChatResult r = adapter->brain->chat("", "chat:senses", &percept);
    adapter->save_state();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    const std::string logs = ::testing::internal::GetCapturedStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::info); });

    EXPECT_FALSE(planted(r.response)) << r.response;
    EXPECT_FALSE(planted(logs)) << logs;
    using S = tests::fakes::FakeWebServices::Service;
    for (S service : {S::Search, S::Wikipedia, S::Memory, S::News, S::Google})
        for (const auto& request : web.requests(service)) {
            std::string seen = request.path + request.body;
            for (const auto& [k, v] : request.params) seen += k + "=" + v + "&";
            EXPECT_FALSE(planted(seen)) << seen;
        }
    for (const auto& [path, text] : testing::files_under(root.path())) EXPECT_FALSE(planted(text)) << path;
    reset_rerudi2_adapter();
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
