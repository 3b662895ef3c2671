#include "pipeline/brain/v2/hub/brain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::quiet_options;
using testing::ScriptedTeacher;

TEST(BrainHubTest, FreshHubBuildsItsRowsAndReportsZeroRate) {
    common::testing::TempRoot root;
    RerudI2 hub(quiet_options(root.path() / "data", std::make_shared<ScriptedTeacher>()));
    EXPECT_TRUE(hub.engines.language);
    EXPECT_TRUE(hub.engines.reasoning);
    EXPECT_TRUE(hub.engines._thinking);
    EXPECT_TRUE(hub.engines.corrector);  // enhanced by default
    const Json s = hub.stats();
    EXPECT_EQ(s["self_sufficient_rate"], "0.0%");
    EXPECT_EQ(s["total_chats"], 0);
    EXPECT_EQ(s["enhanced_mode"], true);
    EXPECT_EQ(s["storage"]["dedup_engine"], "active");
    EXPECT_TRUE(s["concept_network"].is_object());
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
