/*
 * Checks the icon through its two public functions: sampled pixels of the in-memory image, then
 * the signature of the written PNG. The pixel probes keep clear of the circle's antialiased edge,
 * so exact colours can be compared.
 */
#include "velk/tray/icon.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace velk::tray {
namespace {

TEST(IconTest, GreenCircleWithAWhiteLetterOnTransparency) {
    const IconImage img = make_icon();
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 64);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {4, 4}}) {
        EXPECT_EQ(img.at(x, y).a, 0) << "corner " << x << "," << y;
    }
    // Each probe lies inside the radius of 30: the centre of pixel (32, 4) is about 27.5 from the
    // middle.
    for (auto [x, y] : {std::pair{32, 4}, {6, 32}, {57, 32}, {32, 59}}) {
        const Rgba p = img.at(x, y);
        EXPECT_EQ(p.a, 255) << x << "," << y;
        EXPECT_EQ(p.r, 16) << x << "," << y;
        EXPECT_EQ(p.g, 185) << x << "," << y;
        EXPECT_EQ(p.b, 129) << x << "," << y;
    }
    // The letter: white pixels inside the circle's middle, none outside it.
    int white_inside = 0, white_outside = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgba p = img.at(x, y);
            if (p.a == 255 && p.r == 255 && p.g == 255 && p.b == 255) {
                // Adding 0.5 measures from the pixel's centre.
                const double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
                (dx * dx + dy * dy < 22 * 22 ? white_inside : white_outside)++;
            }
        }
    }
    EXPECT_GT(white_inside, 40);
    EXPECT_EQ(white_outside, 0);
}

TEST(IconTest, WritesAPngFile) {
    common::testing::TempRoot root;
    const auto file = root.path() / "velk-node.png";
    write_icon_png(file);
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // Byte 0 of the signature is not a letter, so the comparison starts at byte 1.
    EXPECT_EQ(std::string(head + 1, 3), "PNG");
}

}  // namespace
}  // namespace velk::tray
