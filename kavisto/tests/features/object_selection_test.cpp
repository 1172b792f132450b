// Built once per variant of the gaze-to-object library, each program in the
// folder of its variant, where object selection looks for the library first.
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.h"
#include "kavisto/object_selection.h"
#include "platform/module.h"
#include "selvo/selvo.h"

namespace OvrenKavisto {
namespace {

using testing_fakes::SettableTimer;

// Builds an unrotated box around (x, y, z). The position goes into elements 12 to 14, so
// translation sits in the last group of four, and i * 5 fills the diagonal. The attribute is
// needed because not every variant's cases use the helper.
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
  // Only the pointer is kept, so the array must outlive the input. The count is passed on
  // unchecked, which lets a case pair a null array with a count of 3.
  in.Candidates.Candidates = candidates;
  in.Candidates.Count = count;
  return in;
}

// Static, as in the library: the context is never destroyed by its owner and
// stays reachable until exit.
SettableTimer timer;
// Used by the cases through the fixture, so a context created in one case is still there in the
// next when they run in one process.
ObjectSelection shared;
// Gets Initialize but no timer. It has to be a separate object because SetUp binds a timer to the
// shared one.
ObjectSelection unbound;
// Gets a timer but no Initialize, so that the missing context is the only reason for it to do
// nothing.
ObjectSelection neverInitialized;

class ObjectSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { shared.BindTimer(&timer); }

  // A reference and not a copy: what a case does to it remains after the fixture object is gone.
  ObjectSelection& selection = shared;
};

#if defined(SELVO_VARIANT_GOOD)

TEST_F(ObjectSelectionTest, LoadsTheLibraryBesideUsAndCreatesAContext) {
  // Holds only while no other case has initialised the shared object in this process, so this case
  // has to run first.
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
  // At 10 ahead, 1 to the side is about 6 degrees off the gaze and 5 up is about 27. The three
  // scores therefore fall between 0 and 1, at 1, and at 0.
  const ObjectSelectionCandidate candidates[3] = {Candidate(7, 1.0f, 0, 10), Candidate(8, 0, 0, 10),
                                                  Candidate(9, 0, 5, 10)};
  ScoredObject out[3];
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 3), out);
  // Results keep the order of the candidates and are not sorted by score.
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
  // Candidate 2 lies as far off the ray as the one that scored 0 by angle, so its score of 1 can
  // only come from the hit.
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
  // Marks all entries beforehand, so that the 15 beyond the limit can be seen to stay unwritten.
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
  // The count claims three candidates, so the null array itself has to be noticed before anything
  // is read.
  selection.GetObjectsThatTheUserLooksAt(Input(nullptr, 3), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
  const ObjectSelectionCandidate candidates[1] = {Candidate(5, 0, 0, 10)};
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 1), nullptr);  // must not crash
}

TEST_F(ObjectSelectionTest, LoadByPathNeedsAllEntryPoints) {
  SelvoLibrary& library = SelvoLibrary::Instance();
  // Load returns true at once when the library is already loaded, whatever the path, so it has to
  // be unloaded before a wrong path can fail.
  library.Unload();
  EXPECT_FALSE(library.Load("/nonexistent/libovren_selvo.so"));
  EXPECT_EQ(library.module, nullptr);
  // A null path leaves the choice of location to the library's own search.
  EXPECT_TRUE(library.Load(nullptr));
  EXPECT_TRUE(library.Load("/nonexistent/ignored-once-loaded.so"));
  // The shared object must be able to create a context from the newly loaded library, which also
  // leaves it usable for other cases.
  EXPECT_TRUE(shared.Initialize());
}

#elif defined(SELVO_VARIANT_RECORDING)

// The records as the library receives them, byte by byte.
using Bytes = std::vector<uint8_t>;

// Copies the float's bytes in the machine's own order, just as the library would read them. The
// buffer must already reach four bytes past the offset.
void PutFloat(Bytes& b, size_t offset, float v) { std::memcpy(&b[offset], &v, sizeof v); }
void PutFloats(Bytes& b, size_t offset, std::initializer_list<float> values) {
  for (float v : values) {
    PutFloat(b, offset, v);
    offset += 4;
  }
}
void PutU64(Bytes& b, size_t offset, uint64_t v) {
  // Writes the lowest byte first, so the expected records are those of a little-endian machine.
  for (int i = 0; i < 8; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

const selvo_recording_t& Recording() {
  using Fn = const selvo_recording_t* (*)();
  // The lookup needs a loaded module, so a case must have initialised successfully before it calls
  // this.
  const Fn fn = reinterpret_cast<Fn>(platform_module_symbol(SelvoLibrary::Instance().module, "selvo_recording"));
  EXPECT_NE(fn, nullptr);
  static const selvo_recording_t none{};
  // Returns the library's live record, whose counters go on changing. If the symbol is missing,
  // the failed expectation is reported and an all-zero record stands in, so the caller does not
  // crash.
  return fn ? *fn() : none;
}

TEST_F(ObjectSelectionTest, RecordsReachTheLibraryInItsByteLayouts) {
  ASSERT_TRUE(selection.Initialize());
  Bytes options(24, 0);
  options[0] = 30;  // candidate slots
  options[4] = 1;
  // All 24 bytes are compared, so bytes between and after the set fields must be zero too.
  EXPECT_EQ(Bytes(Recording().options, Recording().options + 24), options);

  timer.ticks = 2500000;  // 2.5 s at 1e6 ticks a second
  ObjectSelectionCandidate candidates[2];
  for (int i = 0; i < 2; ++i) {
    // Each byte of the id's upper part differs, which makes a wrong byte order visible. Adding i
    // to some fields tells the two records apart and so checks the distance between them.
    candidates[i].ObjectId = 0x1122334455667700u + i;
    candidates[i].BoundsCenter = Vector3d{1.0f + i, 2.0f, 3.0f};
    candidates[i].BoundsExtents = Vector3d{4.0f, 5.0f, 6.0f + i};
    for (int k = 0; k < 16; ++k) {
      candidates[i].LocalToWorld.M[k] = 100.0f + k;
      candidates[i].WorldToLocal.M[k] = 200.0f + k + i;
    }
  }
  ObjectSelectionInput in;
  in.WorldSpace.GazeOrigin = Vector3d{1, 2, 3};
  in.WorldSpace.GazeDirection = Vector3d{4, 5, 6};
  in.WorldSpace.CameraPosition = Vector3d{7, 8, 9};
  in.WorldSpace.CameraForward = Vector3d{10, 11, 12};
  in.WorldSpace.IsGazeValid = true;
  in.RayCast.IsHit = true;
  in.RayCast.ObjectId = 0x0102030405060708u;
  in.Candidates.Candidates = candidates;
  in.Candidates.Count = 2;
  ScoredObject out[2];
  selection.GetObjectsThatTheUserLooksAt(in, out);

  const selvo_recording_t& r = Recording();
  EXPECT_EQ(r.last_count, 2u);
  // The library's record orders its fields differently from ObjectSelectionInput: the camera's
  // forward vector follows the gaze origin, and the gaze direction comes after the validity flag.
  // The flag takes one byte at 28, and bytes 29 to 31 stay zero so that the next vector starts at
  // 32.
  Bytes input(56, 0);
  PutFloat(input, 0, 2.5f);
  PutFloats(input, 4, {1, 2, 3});      // first vector
  PutFloats(input, 16, {10, 11, 12});  // fourth vector
  input[28] = 1;
  PutFloats(input, 32, {4, 5, 6});  // second vector
  PutFloats(input, 44, {7, 8, 9});  // third vector
  EXPECT_EQ(Bytes(r.input, r.input + 56), input);

  // The 8-byte id starts at offset 8, which leaves seven zero bytes after the hit flag.
  Bytes rayCast(16, 0);
  rayCast[0] = 1;
  PutU64(rayCast, 8, 0x0102030405060708u);
  EXPECT_EQ(Bytes(r.raycast, r.raycast + 16), rayCast);

  for (int i = 0; i < 2; ++i) {
    // The size has no gaps: 8 for the id, 12 each for centre and extents, then 64 for each matrix,
    // at 32 and 96. Matrix elements keep their order and are not transposed.
    Bytes candidate(160, 0);
    PutU64(candidate, 0, 0x1122334455667700u + i);
    PutFloats(candidate, 8, {1.0f + i, 2, 3});
    PutFloats(candidate, 20, {4, 5, 6.0f + i});
    for (int k = 0; k < 16; ++k) {
      PutFloat(candidate, 32 + 4 * k, 100.0f + k);
      PutFloat(candidate, 96 + 4 * k, 200.0f + k + i);
    }
    EXPECT_EQ(Bytes(r.candidates[i], r.candidates[i] + 160), candidate) << i;
  }
}

TEST_F(ObjectSelectionTest, ASecondInitializeDestroysTheFirstContext) {
  ASSERT_TRUE(selection.Initialize());
  // Copied by value, since Recording returns the live record. The comparison is relative because
  // earlier cases may have created contexts too.
  const uint32_t creates = Recording().creates;
  const uint32_t destroys = Recording().destroys;
  ASSERT_TRUE(selection.Initialize());
  EXPECT_EQ(Recording().creates, creates + 1);
  EXPECT_EQ(Recording().destroys, destroys + 1);
}

// An empty selection is passed on and not cut short, so the library sees that nothing is
// selectable in this frame; a null array is acceptable when the count is 0.
TEST_F(ObjectSelectionTest, NoCandidatesStillCallTheLibraryWithCountZero) {
  ASSERT_TRUE(selection.Initialize());
  const uint32_t calls = Recording().process_calls;
  ScoredObject out[1];
  out[0].ObjectId = 42;
  selection.GetObjectsThatTheUserLooksAt(Input(nullptr, 0), out);
  EXPECT_EQ(Recording().process_calls, calls + 1);
  EXPECT_EQ(Recording().last_count, 0u);
  EXPECT_EQ(out[0].ObjectId, 42u);
}

#elif defined(SELVO_VARIANT_MISSING_ENTRY)

// One absent function makes the whole library unusable: the module is released and the function
// pointers are cleared, so no half-filled table is left to call through. Scoring afterwards must
// do nothing.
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

// Loading and creating a context fail separately. Here only the second fails, so the library stays
// loaded while the selection reports itself uninitialised.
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
  // Two different markers show that neither entry was written, not even in part, when the library
  // reports failure.
  out[0].ObjectId = 42;
  out[1].ObjectId = 43;
  selection.GetObjectsThatTheUserLooksAt(Input(candidates, 2), out);
  EXPECT_EQ(out[0].ObjectId, 42u);
  EXPECT_EQ(out[1].ObjectId, 43u);
}

#endif

}  // namespace
}  // namespace OvrenKavisto
