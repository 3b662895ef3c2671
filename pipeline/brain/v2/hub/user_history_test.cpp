/*
 * Runs whole chat turns through a HubRig to check which session ids can be saved as a user's
 * summary, then reads the stored summary back.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

TEST(UserHistoryTest, OnlyAUsersSessionWithATurnIsSaved) {
    HubRig rig;
    rig->chat("สวัสดีครับ วันนี้อยากคุยเรื่องดาราศาสตร์", "default");
    EXPECT_FALSE(rig->save_user_session("default"));   // no user
    EXPECT_FALSE(rig->save_user_session("chat:anon"));  // no user either
    EXPECT_FALSE(rig->save_user_session("chat:u"));     // no session yet

    // This one turn is what the refused save above was lacking; it also explains the turn_count of
    // 1 and is the last question in the summary.
    rig->chat("ดาวอังคารอยู่ห่างจากโลกแค่ไหนครับ", "chat:u");
    EXPECT_TRUE(rig->save_user_session("chat:u"));
    const Json history = rig->get_user_history("u");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["user_id"], "u");
    EXPECT_EQ(history[0]["session_id"], "chat:u");
    EXPECT_EQ(history[0]["turn_count"], 1);
    EXPECT_EQ(history[0]["last_question"], "ดาวอังคารอยู่ห่างจากโลกแค่ไหนครับ");
    EXPECT_EQ(rig->get_user_history("nobody"), Json::array());
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
