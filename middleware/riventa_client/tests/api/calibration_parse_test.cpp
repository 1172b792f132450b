/*
 * Builds calibration blobs by hand and runs them through ovren_calibration_parse, checking the
 * points received, the error returned and the log lines written. Blob appends the bytes, the
 * fixture's parse passes them on with the fixture's api, and Collected gathers each point in the
 * order it arrives. Malformed blobs must yield an error, one log line and no points.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "api_fixture.h"
#include "ovren/ovren_calibration.h"

namespace {

using api_test::ApiFixture;

// Blobs written out byte by byte from the layout: i32 H, H header bytes,
// i32 N, N points of {x, y, left x, left y, left status, 4 unread, right x,
// right y, right status, 4 unread}.
struct Blob {
  // The appending methods return the blob itself, so that a whole layout can be chained in the
  // order of its bytes.
  std::vector<uint8_t> bytes;
  // Lowest byte first whatever the host's byte order: 3 becomes 03 00 00 00. The shifts work on an
  // unsigned copy, so -1 gives four FF bytes.
  Blob& i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // Copies the bits instead of converting the value: 1.0f is 0x3F800000 and goes out as 00 00 80
  // 3F.
  Blob& f32(float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return i32(static_cast<int32_t>(u));
  }
  Blob& raw(size_t n, uint8_t fill) {
    bytes.insert(bytes.end(), n, fill);
    return *this;
  }
  // Adds 40 bytes: two halves of 20, each with four words of data and four filler bytes. The
  // filler is 0xEE so that a parser reading it by mistake gets a visibly wrong value.
  Blob& point(float x, float y, float lx, float ly, int32_t ls, float rx, float ry, int32_t rs) {
    return f32(x).f32(y).f32(lx).f32(ly).i32(ls).raw(4, 0xEE).f32(rx).f32(ry).i32(rs).raw(4, 0xEE);
  }
};

struct Collected {
  std::vector<ovren_calibration_point_data_t> points;
  // Copies the record, so the later checks do not depend on how long the parser keeps it.
  static void receive(const ovren_calibration_point_data_t* point, void* self) {
    static_cast<Collected*>(self)->points.push_back(*point);
  }
};

class CalibrationParse : public ApiFixture {
 protected:
  ovren_error_t parse(const Blob& blob, Collected* out) { return parse(blob, blob.bytes.size(), out); }
  // Takes the size apart from the blob, so a test can announce fewer bytes than are there.
  ovren_error_t parse(const Blob& blob, size_t size, Collected* out) {
    return ovren_calibration_parse(api(), blob.bytes.data(), size, &Collected::receive, out);
  }
};

TEST_F(CalibrationParse, PointsInOrderWithStatusesMapped) {
  Blob blob;
  // The three header bytes put the count at offset 7 and the points at 11 and 51, so none of these
  // fields is aligned to four bytes.
  blob.i32(3).raw(3, 0xAB).i32(2);
  blob.point(0.1f, 0.2f, 0.3f, 0.4f, -1, 0.5f, 0.6f, 5);
  blob.point(0.7f, 0.8f, 0.9f, 1.0f, 0, 1.1f, 1.2f, 1);
  Collected got;
  ASSERT_EQ(parse(blob, &got), OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(got.points.size(), 2u);
  const auto& a = got.points[0];
  EXPECT_FLOAT_EQ(a.point_xy[0], 0.1f);
  EXPECT_FLOAT_EQ(a.point_xy[1], 0.2f);
  EXPECT_FLOAT_EQ(a.left_xy[0], 0.3f);
  EXPECT_FLOAT_EQ(a.left_xy[1], 0.4f);
  // Stored statuses are renumbered: 0 becomes 1 and 1 becomes 2, while -1 and 5, which are outside
  // the known ones, become 0.
  EXPECT_EQ(a.left_status, 0);
  EXPECT_FLOAT_EQ(a.right_xy[0], 0.5f);
  EXPECT_FLOAT_EQ(a.right_xy[1], 0.6f);
  EXPECT_EQ(a.right_status, 0);
  const auto& b = got.points[1];
  EXPECT_FLOAT_EQ(b.point_xy[0], 0.7f);
  EXPECT_FLOAT_EQ(b.right_xy[1], 1.2f);
  EXPECT_EQ(b.left_status, 1);
  EXPECT_EQ(b.right_status, 2);
  EXPECT_EQ(log().size(), 0u);
}

TEST_F(CalibrationParse, EmptyCalibration) {
  Blob blob;
  // Eight bytes, a zero header length and a zero count, are the smallest blob accepted.
  blob.i32(0).i32(0);
  Collected got;
  EXPECT_EQ(parse(blob, &got), OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(got.points.empty());
}

TEST_F(CalibrationParse, ArgumentChecks) {
  Blob blob;
  blob.i32(0).i32(0);
  Collected got;
  EXPECT_EQ(ovren_calibration_parse(nullptr, blob.bytes.data(), 8, &Collected::receive, &got),
            OVREN_ERROR_INVALID_PARAMETER);
  // Without an api there is no log to write to, so the first refusal leaves no line and the three
  // after it make up the count of 3 below.
  EXPECT_EQ(log().size(), 0u);
  EXPECT_EQ(ovren_calibration_parse(api(), nullptr, 8, &Collected::receive, &got), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_calibration_parse(api(), blob.bytes.data(), 8, nullptr, &got), OVREN_ERROR_INVALID_PARAMETER);
  // One byte less than the two length words need counts as a bad argument, unlike the malformed
  // contents in the next test, which give OPERATION_FAILED.
  EXPECT_EQ(parse(blob, 7, &got), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(log().count("ovren_calibration_parse"), 3u);
}

// Every malformed length is refused before the receiver hears of any point,
// and nothing past size is read (the blobs below end exactly at size, so a
// read past it shows under the address sanitizer).
TEST_F(CalibrationParse, MalformedLengthsFailWithoutReadingPastTheEnd) {
  struct Case {
    const char* what;
    Blob blob;
  };
  std::vector<Case> cases;
  cases.push_back({"negative count", Blob().i32(0).i32(-1)});
  // Added to the 4 bytes of the first word, -4 would place the count back at offset 0.
  cases.push_back({"negative header", Blob().i32(-4).i32(0).i32(0)});
  cases.push_back({"header past the end", Blob().i32(8).raw(4, 0)});
  // The count would sit at bytes 8 to 11, but the blob ends after 10.
  cases.push_back({"count word past the end", Blob().i32(4).raw(4, 0).raw(2, 0)});
  // Two points need 88 bytes and there are 48.
  cases.push_back({"points past the end", Blob().i32(0).i32(2).point(1, 2, 3, 4, 0, 5, 6, 0)});
  cases.push_back({"one byte short", Blob().i32(0).i32(1).raw(39, 0)});
  cases.push_back({"header size wraps 32 bits", Blob().i32(INT32_MAX).i32(0)});
  // 107374183 times 40 is 2^32 + 24, so a 32-bit product would be 24 and seem to fit in the 40
  // bytes present.
  cases.push_back({"count times 40 wraps 32 bits", Blob().i32(0).i32(107374183).raw(40, 0)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the count of one line below belongs to this blob alone.
    log().clear();
    // An exact-size copy so that any over-read leaves the allocation.
    std::vector<uint8_t> exact(c.blob.bytes);
    Collected got;
    EXPECT_EQ(ovren_calibration_parse(api(), exact.data(), exact.size(), &Collected::receive, &got),
              OVREN_ERROR_OPERATION_FAILED);
    EXPECT_TRUE(got.points.empty());
    EXPECT_EQ(log().count("ovren_calibration_parse"), 1u);
  }
}

TEST_F(CalibrationParse, TrailingBytesAreIgnored) {
  Blob blob;
  // 8 bytes of lengths and 40 of the point are used; the 13 after them must not cause a refusal.
  blob.i32(0).i32(1).point(1, 2, 3, 4, 1, 5, 6, 0).raw(13, 0);
  Collected got;
  EXPECT_EQ(parse(blob, &got), OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(got.points.size(), 1u);
  EXPECT_EQ(got.points[0].left_status, 2);
  EXPECT_EQ(got.points[0].right_status, 1);
}

}  // namespace
