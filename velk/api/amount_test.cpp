/*
 * Pins the amount conversions with literal cases: truncation towards zero, refusal of unfit values
 * and the way back to coins.
 */
#include "velk/api/amount.h"

#include <gtest/gtest.h>

namespace velk::api {
namespace {

using common::Json;

TEST(AmountTest, CoinsBecomeMicroKeritCutTowardsZero) {
    struct Case {
        Json coins;
        int64_t ukerit;
    };
    const Case cases[] = {
        {0.0000015, 1},
        {0.0000009, 0},
        {0.000249, 249},
        {0.1, 100'000},
        {1.1, 1'100'000},
        {2, 2'000'000},
        {-0.5, -500'000},
        {-0.0000019, -1},
        {1e-12, 0},
        {123456.789012345, 123'456'789'012},
        {1e9, 1'000'000'000'000'000},
        {0.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(coins_to_ukerit(c.coins), c.ukerit) << c.coins;
}

TEST(AmountTest, WhatIsNotAFittingNumberIsRefused) {
    // A numeral in a string is not a number; 1e13 is past the 9.2e12 bound, and the integer
    // overflows once multiplied by a million.
    for (const Json& bad :
         {Json("1"), Json(nullptr), Json(1e13), Json(-1e300), Json(9'300'000'000'000'000LL)}) {
        EXPECT_THROW(coins_to_ukerit(bad), std::invalid_argument) << bad;
    }
}

TEST(AmountTest, CoinsShownToSixDecimals) {
    EXPECT_EQ(to_kerit(1), 0.000001);
    EXPECT_EQ(to_kerit(2'500'000), 2.5);
    EXPECT_EQ(to_kerit(-3), -0.000003);
}

}  // namespace
}  // namespace velk::api
