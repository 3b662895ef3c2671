#include "pipeline/brain/cognition/adapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/json.h"
#include "pipeline/ai_client/mock_llm.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;
using tests::fakes::FakeHttpResponse;
using tests::fakes::FakeMemoryService;

TEST(AdapterTest, LanguageModelPromptSkipsEmptyParts) {
    LLMAdapter llm;
    EXPECT_EQ(llm.name(), "llm.claude");
    // The empty context must leave no "Context: " line behind, so the related info follows the
    // need directly.
    const NeuralSignal need(SignalType::need, Json{{"need", "sort"}, {"context", ""}, {"memory_hint", "use sorted"}});
    EXPECT_EQ(llm.send(need), "sort\nRelated info: use sorted");
    const NeuralSignal full(SignalType::need, Json{{"need", "sort"}, {"context", "py"}, {"memory_hint", "h"}});
    EXPECT_EQ(llm.send(full), "sort\nContext: py\nRelated info: h");
    // Content that is not a map has no parts to join and goes out in its text form, here the
    // number 42 as "42".
    EXPECT_EQ(llm.send(NeuralSignal(SignalType::need, 42)), "42");
    const NeuralSignal in = llm.receive("answer");
    EXPECT_EQ(in.signal_type, SignalType::result);
    EXPECT_DOUBLE_EQ(in.confidence, 0.85);
    EXPECT_EQ(in.source, "llm.claude");
}

TEST(AdapterTest, LanguageModelCallAsksTheProviderAndAnswersFailuresAsText) {
    const auto mock = std::make_shared<ai_client::MockLLMProvider>(
        std::vector<std::string>{"sorted()"}, std::vector<std::pair<std::string, std::string>>{}, 0.0);
    // The factory hands out the test's own mock, so its call log can be read afterwards; the mock
    // is declared first and so outlives the adapter holding the reference.
    LLMAdapter llm("claude", Json::object(), [&] { return mock; });
    EXPECT_EQ(llm.call(Json{{"need", "sort"}, {"context", "python"}}), "sorted()");
    ASSERT_EQ(mock->call_log().size(), 1u);
    EXPECT_EQ(mock->call_log()[0].prompt, "sort\nContext: python");

    // The return type is spelled out because the body only throws: it would otherwise be deduced
    // as void and not convert to ProviderFactory.
    LLMAdapter broken("claude", Json::object(), []() -> std::shared_ptr<ai_client::LLMProvider> {
        throw std::runtime_error("no tool");
    });
    // The exception does not leave call; its text follows the fixed prefix, so a caller tells a
    // failure from an answer by that prefix alone.
    EXPECT_EQ(broken.call(Json{{"need", "x"}}), "[Error] LLM unavailable: no tool");
}

TEST(AdapterTest, ChatTakesMessageThenContentAndReportsThePath) {
    ChatAdapter chat;
    const NeuralSignal from_content = chat.receive(Json{{"content", "hello"}, {"user", "u1"}});
    EXPECT_EQ(from_content.content, "hello");
    EXPECT_EQ(from_content.signal_type, SignalType::need);
    EXPECT_EQ(from_content.metadata["user"], "u1");
    // With both keys present, message wins over content.
    EXPECT_EQ(chat.receive(Json{{"message", "m"}, {"content", "c"}}).content, "m");
    // A map with neither key gives empty content, not the map's text form.
    EXPECT_EQ(chat.receive(Json{{"other", 1}}).content, "");
    const NeuralSignal plain = chat.receive("just text");
    EXPECT_EQ(plain.content, "just text");
    EXPECT_TRUE(plain.metadata.empty());

    NeuralSignal out(SignalType::result, "hi", 0.5, "brain", Json{{"path", "system1"}});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(chat.send(out), (Json{{"message", "hi"}, {"confidence", 0.5}, {"source", "brain"},
                                    {"process_path", "system1"}}));
    out.metadata = Json::object();
    EXPECT_EQ(chat.send(out)["process_path"], "unknown");
}

TEST(AdapterTest, MemoryAdapterQueriesAddsAndChecksTheHeartbeat) {
    FakeMemoryService service;
    FakeHttpResponse beat;
    beat.body = "{}";
    service.override_route("GET", "/api/v1/heartbeat", beat);
    MemoryAdapter memory(service.url());
    EXPECT_TRUE(memory.is_available());
    EXPECT_TRUE(memory.add("deploy went fine", "deployer", "u1", {"ops"}));
    const Json found = memory.query("deploy", "u1");
    EXPECT_EQ(found["items"][0]["text"], "deploy went fine");
    // The requests lie in the order sent: 0 the heartbeat, 1 the add, 2 the query. A further call
    // above would shift the indexes used below.
    const auto requests = service.requests();
    EXPECT_EQ(common::parse_json(requests[1].body)["tags"], Json::array({"ops"}));
    // No k was passed to query, so this pins the default of 3.
    EXPECT_NE(requests[2].target.find("k=3"), std::string::npos);
    EXPECT_EQ(memory.send(NeuralSignal(SignalType::memory, Json{{"a", 1}})), "{'a': 1}");
}

TEST(AdapterTest, RegistryWithTheMemoryServiceDown) {
    const std::string url = "http://127.0.0.1:1";  // nothing listens there
    AdapterRegistry registry;
    registry.register_adapter(std::make_shared<ChatAdapter>());
    registry.register_adapter(std::make_shared<MemoryAdapter>(url));
    registry.register_adapter(std::make_shared<PipelineAdapter>());
    // A second adapter named "chat.api" takes over the first one's place, so the list below still
    // has three entries with chat at the front.
    auto replacement = std::make_shared<ChatAdapter>();
    registry.register_adapter(replacement);
    EXPECT_EQ(registry.get("chat.api"), replacement);
    EXPECT_EQ(registry.get("nothing"), nullptr);
    EXPECT_EQ(registry.list_available(),
              Json::parse(R"([{"name":"chat.api","available":true},{"name":"memory.chromadb","available":false},
                             {"name":"pipeline.dev","available":false}])"));
    // query is not part of BaseAdapter, hence the cast; with the service down it answers an empty
    // list.
    EXPECT_EQ(std::dynamic_pointer_cast<MemoryAdapter>(registry.get("memory.chromadb"))->query("x", "u"),
              Json::array());

    PipelineAdapter::register_runner([] { return true; });
    const auto available = registry.get_available();
    // Unregistered before the assertion, because a failing ASSERT leaves the test at once and the
    // probe would stay registered for later tests in this process.
    PipelineAdapter::unregister_runner();
    ASSERT_EQ(available.size(), 2u);
    EXPECT_EQ(available[1].first, "pipeline.dev");
}

TEST(AdapterTest, DefaultRegistryHoldsFiveAdaptersWithAReadOnlyOsAdapter) {
    const AdapterRegistry registry = create_default_registry();
    // Vectors compare element by element, so this checks the registration order as well as the
    // names.
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"llm.claude", "memory.chromadb", "pipeline.dev",
                                                          "chat.api", "os_adapter"}));
}

}  // namespace
}  // namespace pipeline::brain::cognition
