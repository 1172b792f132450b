// The plain functions of a shared library whose tracker access layer is the
// in-memory one: they obtain the library's one API object through its own file.
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fake_tracker_access.h"
#include "kavisto/flat_api.h"

// Gives the cases access to the fake device manager, whose mailbox keeps the statistics that were
// sent.
extern "C" KavistoFakes::FakeDeviceManager* FlatTestDeviceManager();
extern "C" float FlatTestTuningValue(const char* name, float value);

namespace {

// Searches everything posted so far. Nothing here empties the mailbox, so a match may stem from an
// earlier call; the cases therefore look for pairs of name and value that differ.
bool Posted(const std::string& name, const std::string& value) {
  for (const auto& pair : FlatTestDeviceManager()->mailbox.posted)
    if (pair.first == name && pair.second == value) return true;
  return false;
}

// One process, one API object: the cases run in order as one story.
TEST(FlatApiLibrary, ObtainsTheApiAsKvoCApiThenUnderTheGamesName) {
  Update();  // the first plain call obtains the API object
  EXPECT_TRUE(IsApiInitialized());
  Shutdown();
  // Without a name from the game, the messages go out under "KVO C API".
  EXPECT_TRUE(Posted("KVO C API", "stopped"));
  EXPECT_FALSE(IsApiInitialized());

  // The name is set while no API object exists, so that the Update below creates the next one
  // under it.
  SetApplicationName("Racer");
  Update();
  EXPECT_TRUE(IsApiInitialized());
  Shutdown();
  EXPECT_TRUE(Posted("Racer", "stopped"));
  // Obtains the API object once more, because the cases below expect a running one.
  Update();
}

TEST(FlatApiLibrary, ExtendedViewSettingsRoundTripWholeAndClamp) {
  KvoExtendedViewSettings s;
  std::memset(&s, 0, sizeof s);
  GetExtendedViewSettings(&s);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Value, 180.0f);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Max, 180.0f);  // ranges come along
  s.HeadTracking.YawRightDegrees.Limit.Value = 200.0f;
  s.HeadTracking.YawRightDegrees.Limit.Max = 500.0f;  // the caller's range is not taken
  // 200 lies above the upper bound of 180, so the call reports false. The read-back must give 180
  // for the value, and 180 for Max despite the 500 in the caller's record.
  EXPECT_FALSE(UpdateExtendedViewSettings(&s));
  GetExtendedViewSettings(&s);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Value, 180.0f);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Max, 180.0f);
  // A value inside the range is accepted, and it stays in force for the later cases, which share
  // this process.
  s.HeadTracking.YawRightDegrees.Limit.Value = 90.0f;
  EXPECT_TRUE(UpdateExtendedViewSettings(&s));
}

TEST(FlatApiLibrary, PauseReachesTheExtendedView) {
  EXPECT_FALSE(ExtendedViewIsPaused());
  ExtendedViewPause(false, 0.0f);
  EXPECT_TRUE(ExtendedViewIsPaused());
  ExtendedViewUnPause(0.0f);
  EXPECT_FALSE(ExtendedViewIsPaused());
  KvoTransformation t;
  // The fill pattern makes sure that a yaw of 0 was written by the call and is not left over from
  // the record's own start value.
  std::memset(&t, 0x5a, sizeof t);
  GetExtendedViewTransformation(&t);
  EXPECT_EQ(t.Rotation.Yaw, 0.0f);
}

TEST(FlatApiLibrary, ObjectSelectionReadsTheOutputArrayThroughThePointer) {
  ASSERT_TRUE(InitializeObjectSelection());  // the gaze-to-object library beside ours
  EXPECT_TRUE(IsObjectSelectionInitialized());
  KvoObjectSelectionCandidate candidates[2];
  std::memset(candidates, 0, sizeof candidates);
  for (int i = 0; i < 2; ++i) {
    candidates[i].ObjectId = 10 + i;
    candidates[i].BoundsExtents = KvoVector3d{0.1f, 0.1f, 0.1f};
    // d * 5 gives elements 0, 5, 10 and 15, the diagonal, which turns the zeroed matrix into an
    // identity.
    for (int d = 0; d < 4; ++d) candidates[i].LocalToWorld.M[d * 5] = 1.0f;
    // Both objects are 10 ahead, at heights 0 and 5. The first lies on the gaze ray along +z, the
    // second about 27 degrees off it, hence the scores 1 and 0 below.
    candidates[i].LocalToWorld.M[13] = i * 5.0f;
    candidates[i].LocalToWorld.M[14] = 10.0f;
  }
  KvoObjectSelectionInput input;
  std::memset(&input, 0, sizeof input);
  input.WorldSpace.GazeDirection = KvoVector3d{0, 0, 1};
  input.WorldSpace.IsGazeValid = true;
  input.Candidates.Candidates = candidates;
  input.Candidates.Count = 2;
  KvoScoredObject scores[2] = {};
  KvoScoredObject* output = scores;
  GetObjectsThatTheUserLooksAt(&input, &output);
  EXPECT_EQ(scores[0].ObjectId, 10u);
  EXPECT_EQ(scores[0].Score, 1.0f);
  EXPECT_EQ(scores[1].ObjectId, 11u);
  EXPECT_EQ(scores[1].Score, 0.0f);
  // Here the outer pointer is valid and only the array behind it is null, a case that a check of
  // the argument alone would let through.
  KvoScoredObject* none = nullptr;
  GetObjectsThatTheUserLooksAt(&input, &none);  // refused, no crash
}

TEST(FlatApiLibrary, FiltersAndTrackerReachTheirObjects) {
  KvoAimAtGazeFilterSettings aim = {true, 0.25f};
  SetAimAtGazeFilterSettings(aim);
  KvoAimAtGazeFilterSettings back = {false, 0.0f};
  GetAimAtGazeFilterSettings(&back);
  EXPECT_TRUE(back.Enabled);
  EXPECT_EQ(back.Radius, 0.25f);
  KvoResponsiveFilterSettings responsive = {true, 0.75f, 0.2f};
  SetResponsiveFilterSettings(&responsive);
  KvoResponsiveFilterSettings responsiveBack = {};
  GetResponsiveFilterSettings(&responsiveBack);
  EXPECT_EQ(responsiveBack.Responsiveness, 0.75f);
  EXPECT_STREQ(GetStatisticsLiteral(5), "stopped");
  // The negative first coordinate is what makes the rectangle unacceptable.
  const KvoRectangle negative = {-1, 0, 10, 10};
  EXPECT_FALSE(TrackRectangle(&negative));
  // Setting an unknown name must not add an entry. With an empty table the loop below has nothing
  // to compare and passes.
  SetTuningValue("not in the table", 1.0f);
  KvoTuningValue* values = nullptr;
  const int count = GetTuningValues(&values);
  for (int i = 0; i < count; ++i) EXPECT_STRNE(values[i].Name, "not in the table");
}

TEST(FlatApiLibrary, SetTuningValueChangesTheExactNameOnly) {
  // The first call registers the name with 0.25. Later calls pass 0.0 and still get the stored
  // value back, so the second argument counts only as the starting value.
  ASSERT_EQ(FlatTestTuningValue("Aim.Assist", 0.25f), 0.25f);
  SetTuningValue("aim.assist", 0.5f);  // other letter case: no match
  EXPECT_EQ(FlatTestTuningValue("Aim.Assist", 0.0f), 0.25f);
  SetTuningValue("Aim.Assist", 0.75f);
  EXPECT_EQ(FlatTestTuningValue("Aim.Assist", 0.0f), 0.75f);
  KvoTuningValue* values = nullptr;
  // Exactly one entry also shows that the misspelt name above created none.
  ASSERT_EQ(GetTuningValues(&values), 1);
  EXPECT_STREQ(values[0].Name, "Aim.Assist");
  EXPECT_EQ(values[0].Value, 0.75f);
}

}  // namespace
