// Secrets planted in every form, asked of the answer engine through the process-wide adapter in a fresh
// root: no marker reaches a reply (the no-data reply that names the question among them), the answer
// bridge's hand-off, a log line or a file the engine writes. Its own test program: the adapter is built
// once per process, here in this test's root.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/store/secret_forms_test_support.h"
#include "pipeline/brain/v3/adapter.h"

namespace pipeline::brain::v3 {
namespace {

using v2::store::testing::planted_marker_in;
using v2::store::testing::planted_secret_forms;

TEST(SecretDoorsTest, NoPlantedSecretReachesAReplyAHandOffALogOrAFile) {
    common::testing::TempRoot root;
    RorezE3Adapter& adapter = get_roreze3_adapter();
    std::vector<AnswerHandoff> handed;
    adapter.set_answer_sink([&handed](const AnswerHandoff& h) { handed.push_back(h); });

    ::testing::internal::CaptureStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::debug); });
    std::vector<std::string> replies;
    int session = 0;
    for (const auto& conversation : planted_secret_forms()) {
        const std::string sid = "secret-doors-" + std::to_string(++session);
        for (const std::string& message : conversation.messages) {
            const common::Json r = adapter.ask(message, sid);
            for (const char* key : {"text", "answer", "topic", "error"})
                if (r.contains(key) && r[key].is_string()) replies.push_back(r[key].get<std::string>());
            replies.push_back(adapter.chat(message, sid + "-chat").response);
        }
    }
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    const std::string logs = ::testing::internal::GetCapturedStderr();
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::info); });
    adapter.set_answer_sink(nullptr);

    // The questions were answered, most with the no-data reply that quotes the question's topic.
    ASSERT_FALSE(replies.empty());
    for (const std::string& reply : replies) EXPECT_EQ(planted_marker_in(reply), "") << reply;
    for (const AnswerHandoff& h : handed) EXPECT_EQ(planted_marker_in(h.query + " " + h.answer), "") << h.query;
    EXPECT_EQ(planted_marker_in(logs), "") << logs;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root.path(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        if (const auto text = common::read_text(it->path()))
            EXPECT_EQ(planted_marker_in(*text), "") << it->path();
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
