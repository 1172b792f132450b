// Built once per variant of the gaze-to-object library, each program in the
// folder of its variant, where object selection looks for the library first.
#include <cstring>

#include <gtest/gtest.h>

#include "fakes.h"
#include "kavisto/object_selection.h"

namespace OvrenKavisto {
namespace {

using testing_fakes::SettableTimer;

[[maybe_unused]] ObjectSelectionCandidate Candidate(uint64_t id, float x, float y, float z) {
  ObjectSelectionCandidate c;
  c.ObjectId = id;
  c.BoundsExtents = Vector3d{0.1f, 0.1f, 0.1f};
  for (int i = 0; i < 4; ++i) c.LocalToWorld.M[i * 5] = 1.0f;
  c.LocalToWorld.M[12] = x;
  c.LocalToWorld.M[13] = y;
  c.LocalToWorld.M[14] = z;
  return c;
}

// Looking down +z from the origin.
[[maybe_unused]] ObjectSelectionInput Input(const ObjectSelectionCandidate* candidates, uint32_t count) {
  ObjectSelectionInput in;
  in.WorldSpace.GazeOrigin = Vector3d{0, 0, 0};
  in.WorldSpace.GazeDirection = Vector3d{0, 0, 1};
  in.WorldSpace.CameraForward = Vector3d{0, 0, 1};
  in.WorldSpace.IsGazeValid = true;
  in.Candidates.Candidates = candidates;
  in.Candidates.Count = count;
  return in;
}

// Static, as in the library: the context is never destroyed by its owner and
// stays reachable until exit.
SettableTimer timer;
ObjectSelection shared;
ObjectSelection unbound;
ObjectSelection neverInitialized;

class ObjectSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { shared.BindTimer(&timer); }

  ObjectSelection& selection = shared;
};

#if defined(SELVO_VARIANT_GOOD)

TEST_F(ObjectSelectionTest, LoadsTheLibraryBesideUsAndCreatesAContext) {
  EXPECT_FALSE(selection.IsInitialized());
  EXPECT_TRUE(selection.Initialize());
  EXPECT_TRUE(selection.IsInitialized());
  EXPECT_TRUE(SelvoLibrary::Instance().loaded);
  EXPECT_STREQ(SelvoLibrary::Instance().getVersion(), "1.0.0");
  // A second Initialize replaces the context.
  EXPECT_TRUE(selection.Initialize());
}

TEST_F(ObjectSelectionTest, ScoresByAngularDistanceFromTheGaze) {
  ASSERT_TRUE(selection.Initialize());
  const ObjectSelectionCandidate candidates[3] = {Candidate(7, 1.0f, 0, 10), Candidate(8, 0, 0, 10),
                                                  Candidate(9, 0, 5, 10)};
  ScoredObject out[3];
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 3), out);
  EXPECT_EQ(out[0].ObjectId, 7u);
  EXPECT_EQ(out[1].ObjectId, 8u);
  EXPECT_EQ(out[2].ObjectId, 9u);
  EXPECT_EQ(out[1].Score, 1.0f);  // on the ray
  EXPECT_GT(out[0].Score, 0.0f);
  EXPECT_LT(out[0].Score, 1.0f);
  EXPECT_EQ(out[2].Score, 0.0f);  // far off the ray
}

TEST_F(ObjectSelectionTest, ARayCastHitWinsOutright) {
  ASSERT_TRUE(selection.Initialize());
  const ObjectSelectionCandidate candidates[2] = {Candidate(1, 0, 0, 10), Candidate(2, 0, 5, 10)};
  ObjectSelectionInput in = Input(candidates, 2);
  in.RayCast.IsHit = true;
  in.RayCast.ObjectId = 2;
  ScoredObject out[2];
  selection.GetObjectsThatTheUserLooksAt(in, out);
  EXPECT_EQ(out[1].Score, 1.0f);
}

TEST_F(ObjectSelectionTest, OnlyTheFirstThirtyCandidatesAreScored) {
  ASSERT_TRUE(selection.Initialize());
  ObjectSelectionCandidate candidates[45];
  for (int i = 0; i < 45; ++i) candidates[i] = Candidate(100 + i, 0, 0, 10);
  ScoredObject out[45];
  for (ScoredObject& o : out) o.ObjectId = 0xffff;
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 45), out);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i].ObjectId, 100u + i) << i;
  for (int i = 30; i < 45; ++i) EXPECT_EQ(out[i].ObjectId, 0xffffu) << i;
}

TEST_F(ObjectSelectionTest, NothingIsWrittenWithoutInitializeOrTimerOrCandidates) {
  const ObjectSelectionCandidate candidates[1] = {Candidate(5, 0, 0, 10)};
  ScoredObject out[1];
  out[0].ObjectId = 42;
  neverInitialized.BindTimer(&timer);
  neverInitialized.GetObjectsThatTheUserLooksAt(Input(candidates, 1), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
  ASSERT_TRUE(selection.Initialize());
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 0), out);  // no candidates
  EXPECT_EQ(out[0].ObjectId, 42u);
  ASSERT_TRUE(unbound.Initialize());  // never given a timer
  unbound.GetObjectsThatTheUserLooksAt(Input(candidates, 1), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
}

TEST_F(ObjectSelectionTest, NullCandidateArrayOrOutputIsRefused) {
  ASSERT_TRUE(selection.Initialize());
  ScoredObject out[1];
  out[0].ObjectId = 42;
  selection.GetObjectsThatTheUserLooksAt(Input(nullptr, 3), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
  const ObjectSelectionCandidate candidates[1] = {Candidate(5, 0, 0, 10)};
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 1), nullptr);  // must not crash
}

TEST_F(ObjectSelectionTest, LoadByPathNeedsAllEntryPoints) {
  SelvoLibrary& library = SelvoLibrary::Instance();
  library.Unload();
  EXPECT_FALSE(library.Load("/nonexistent/libovren_selvo.so"));
  EXPECT_EQ(library.module, nullptr);
  EXPECT_TRUE(library.Load(nullptr));
  EXPECT_TRUE(library.Load("/nonexistent/ignored-once-loaded.so"));
  EXPECT_TRUE(shared.Initialize());
}

#elif defined(SELVO_VARIANT_MISSING_ENTRY)

TEST_F(ObjectSelectionTest, AMissingEntryPointFailsAndUnloads) {
  EXPECT_FALSE(selection.Initialize());
  EXPECT_FALSE(selection.IsInitialized());
  EXPECT_FALSE(SelvoLibrary::Instance().loaded);
  EXPECT_EQ(SelvoLibrary::Instance().module, nullptr);
  EXPECT_EQ(SelvoLibrary::Instance().process, nullptr);
  const ObjectSelectionCandidate candidates[1] = {Candidate(5, 0, 0, 10)};
  ScoredObject out[1];
  out[0].ObjectId = 42;
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 1), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
}

#elif defined(SELVO_VARIANT_CREATE_FAILS)

TEST_F(ObjectSelectionTest, AFailedContextLeavesItUninitialized) {
  EXPECT_FALSE(selection.Initialize());
  EXPECT_TRUE(SelvoLibrary::Instance().loaded);  // the library itself stays
  EXPECT_FALSE(selection.IsInitialized());
}

#elif defined(SELVO_VARIANT_PROCESS_FAILS)

TEST_F(ObjectSelectionTest, AFailedProcessLeavesTheOutputUntouched) {
  ASSERT_TRUE(selection.Initialize());
  const ObjectSelectionCandidate candidates[2] = {Candidate(5, 0, 0, 10), Candidate(6, 0, 0, 10)};
  ScoredObject out[2];
  out[0].ObjectId = 42;
  out[1].ObjectId = 43;
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 2), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
  EXPECT_EQ(out[1].ObjectId, 43u);
}

#endif

}  // namespace
}  // namespace OvrenKavisto
