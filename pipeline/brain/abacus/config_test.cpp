/*
 * Checks that the keyword table, the column list and the keyword total agree with each other, that
 * feature flags can be switched by name, and that settings yield a data folder and a signing key.
 */
#include "pipeline/brain/abacus/config.h"

#include <gtest/gtest.h>

#include <set>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "common/text.h"

namespace pipeline::brain::abacus {
namespace {

TEST(AbacusConfigTest, KeywordRowsFollowTheColumnOrderAndCountAllKeywords) {
    std::size_t total = 0;
    // Walking by index ties three things together: the row's name, the column list and
    // column_index, which has to return the same i.
    for (std::size_t i = 0; i < NUM_COLUMNS; ++i) {
        EXPECT_EQ(DOMAIN_KEYWORDS[i].column, COLUMNS[i]);
        EXPECT_FALSE(DOMAIN_KEYWORDS[i].keywords.empty()) << COLUMNS[i];
        total += DOMAIN_KEYWORDS[i].keywords.size();
        EXPECT_EQ(column_index(COLUMNS[i]), i);
    }
    EXPECT_EQ(total, NUM_KEYWORDS);
    EXPECT_EQ(COLUMNS.front(), "medical");
    EXPECT_EQ(COLUMNS.back(), "general");
    // An unknown name gives an empty result and not some default column.
    EXPECT_FALSE(column_index("astrology"));
    EXPECT_TRUE(is_isolated("medical"));
    EXPECT_TRUE(is_isolated("legal"));
    EXPECT_FALSE(is_isolated("accounting"));
    EXPECT_EQ(flash_ttl_days("legal"), 30);
    EXPECT_EQ(flash_ttl_days("medical"), 30);
    EXPECT_EQ(flash_ttl_days("general"), 90);
}

TEST(AbacusConfigTest, FeatureFlagsAreAllOnAndSwitchByName) {
    FeatureFlags flags;
    EXPECT_EQ(flags.enabled().size(), FeatureFlags::COUNT);
    EXPECT_EQ(std::set<std::string_view>(FeatureFlags::names().begin(), FeatureFlags::names().end()).size(),
              FeatureFlags::COUNT);
    flags.set("canary_deploy", false);
    EXPECT_FALSE(flags.canary_deploy);
    // The field and the lookup by name must show the same change, while the other flags stay on.
    EXPECT_FALSE(flags.get("canary_deploy"));
    EXPECT_TRUE(flags.get("adversarial_test"));
    EXPECT_EQ(flags.enabled().size(), FeatureFlags::COUNT - 1);
    EXPECT_THROW(flags.set("telepathy", true), std::invalid_argument);
}

TEST(AbacusConfigTest, SettingsGiveTheDataFolderAndSigningKey) {
    common::testing::TempRoot root;
    // Clearing the setting first makes the test independent of the environment it runs in.
    root.unset("ABACUS_HMAC_KEY");
    auto config = AbacusConfig::from_settings();
    EXPECT_EQ(config->data_dir, common::brain_data_dir() / "abacus");
    // Without the setting the folder keeps a key of its own, the same at every start.
    EXPECT_EQ(config->signing_key.size(), 64u);
    // The key file may end in white space, so it is stripped before the comparison.
    EXPECT_EQ(common::strip(*common::read_text(config->data_dir / "flash_hmac.key")), config->signing_key);
    EXPECT_EQ(AbacusConfig::from_settings()->signing_key, config->signing_key);
    EXPECT_EQ(config->trace_suffix().size(), 8u);
    const double d = config->draw();
    EXPECT_TRUE(d >= 0.0 && d < 1.0);
    // A key from the setting takes precedence over the one already written to the folder.
    root.set("ABACUS_HMAC_KEY", "kilo-lima-mike");
    EXPECT_EQ(AbacusConfig::from_settings()->signing_key, "kilo-lima-mike");
}

}  // namespace
}  // namespace pipeline::brain::abacus
