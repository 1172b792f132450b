/*
 * Checks the corner points that ovren_calculate_display_area_basic derives from a display's width
 * and height, a horizontal offset and a mounting. The cases go from an upright display to a
 * quarter turn, then add offsets before and after the tilt, so the steps of the calculation show
 * up separately in the corners. A last case covers null arguments and what they leave in the log.
 * The mounting starts zeroed in each test, which then sets just the fields it needs.
 */
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "ovren/ovren_config.h"

namespace {

using api_test::ApiFixture;

using DisplayArea = ApiFixture;

void expect_point(const ovren_point3_t& p, float x, float y, float z) {
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
  EXPECT_FLOAT_EQ(p.z, z);
}

TEST_F(DisplayArea, UprightDisplayGivesTheStartingCornersExactly) {
  ovren_geometry_mounting_t mounting{};
  ovren_display_area_t area;
  ASSERT_EQ(ovren_calculate_display_area_basic(api(), 400, 300, 0, &mounting, &area), OVREN_ERROR_NO_ERROR);
  // Half of 400 lies on each side of x = 0, and y runs from 0 at the bottom edge to 300 at the
  // top. Plain equality is used because zero tilt and zero offsets must not introduce any
  // rounding.
  EXPECT_EQ(area.top_left_mm.x, -200.0f);
  EXPECT_EQ(area.top_left_mm.y, 300.0f);
  EXPECT_EQ(area.top_left_mm.z, 0.0f);
  EXPECT_EQ(area.top_right_mm.x, 200.0f);
  EXPECT_EQ(area.top_right_mm.y, 300.0f);
  EXPECT_EQ(area.bottom_left_mm.x, -200.0f);
  EXPECT_EQ(area.bottom_left_mm.y, 0.0f);
  EXPECT_EQ(area.bottom_left_mm.z, 0.0f);
}

TEST_F(DisplayArea, TiltedQuarterTurnLaysTheDisplayFlat) {
  ovren_geometry_mounting_t mounting{};
  mounting.tilt_deg = 90;
  ovren_display_area_t area;
  ASSERT_EQ(ovren_calculate_display_area_basic(api(), 400, 300, 0, &mounting, &area), OVREN_ERROR_NO_ERROR);
  // cos of the quarter turn narrowed to float is about 6.1e-17, not zero.
  EXPECT_EQ(area.top_left_mm.x, -200.0f);
  // 300 times that cosine is about 1.8e-14. The check for greater than zero below pins the tiny
  // remainder, so rounding it away to 0 would fail.
  EXPECT_NEAR(area.top_left_mm.y, 1.8e-14f, 1e-15f);
  EXPECT_GT(area.top_left_mm.y, 0.0f);
  EXPECT_FLOAT_EQ(area.top_left_mm.z, 300.0f);
  expect_point(area.bottom_left_mm, -200, 0, 0);
}

TEST_F(DisplayArea, OffsetsApplyBeforeAndAfterTheTilt) {
  ovren_geometry_mounting_t mounting{};
  mounting.offset_before_tilt_mm[0] = 1;
  mounting.offset_before_tilt_mm[1] = 100;
  mounting.offset_before_tilt_mm[2] = 0;
  mounting.tilt_deg = 90;
  mounting.offset_after_tilt_mm[0] = 0;
  mounting.offset_after_tilt_mm[1] = 5;
  mounting.offset_after_tilt_mm[2] = 7;
  ovren_display_area_t area;
  ASSERT_EQ(ovren_calculate_display_area_basic(api(), 400, 300, 10, &mounting, &area), OVREN_ERROR_NO_ERROR);
  // top left: (-200, 300, 0) - (1, 100, 0) - x 10 = (-211, 200, 0); turned a
  // quarter about x: (-211, ~0, 200); plus (0, 5, 7).
  EXPECT_FLOAT_EQ(area.top_left_mm.x, -211);
  EXPECT_NEAR(area.top_left_mm.y, 5, 1e-4);
  EXPECT_FLOAT_EQ(area.top_left_mm.z, 207);
  EXPECT_FLOAT_EQ(area.top_right_mm.x, 189);
  // bottom left: (-200, 0, 0) - (1, 100, 0) - 10 = (-211, -100, 0) -> (-211, ~0, -100).
  EXPECT_FLOAT_EQ(area.bottom_left_mm.x, -211);
  EXPECT_FLOAT_EQ(area.bottom_left_mm.z, -93);
}

TEST_F(DisplayArea, OffsetXMovesEveryXComponent) {
  ovren_geometry_mounting_t mounting{};
  ovren_display_area_t area;
  ASSERT_EQ(ovren_calculate_display_area_basic(api(), 400, 300, 10, &mounting, &area), OVREN_ERROR_NO_ERROR);
  // The offset is subtracted from x: -200 - 10 = -210 on the left and 200 - 10 = 190 on the right.
  expect_point(area.top_left_mm, -210, 300, 0);
  expect_point(area.top_right_mm, 190, 300, 0);
  expect_point(area.bottom_left_mm, -210, 0, 0);
}

TEST_F(DisplayArea, ArgumentChecks) {
  ovren_geometry_mounting_t mounting{};
  ovren_display_area_t area;
  EXPECT_EQ(ovren_calculate_display_area_basic(nullptr, 1, 1, 0, &mounting, &area), OVREN_ERROR_INVALID_PARAMETER);
  // The call without an api leaves no log entry; the two calls below have one and log their
  // failure once each.
  EXPECT_EQ(log().size(), 0u);
  EXPECT_EQ(ovren_calculate_display_area_basic(api(), 1, 1, 0, nullptr, &area), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_calculate_display_area_basic(api(), 1, 1, 0, &mounting, nullptr), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(log().count("ovren_calculate_display_area_basic"), 2u);
}

}  // namespace
