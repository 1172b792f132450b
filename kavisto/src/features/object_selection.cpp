/*
 * Scores candidate objects against the user's gaze by passing them to a function library that is
 * loaded at run time. One process-wide SelvoLibrary holds the module and the function pointers
 * found in it, and an ObjectSelection holds a context created through those pointers. Initialize
 * has to succeed, and a timer has to be set, before a query writes any scores. A query then
 * converts the input into the library's own structs, runs process, and copies the results to the
 * caller.
 */
#include "kavisto/object_selection.h"

#include <cstring>

#include "platform/module.h"

namespace OvrenKavisto {

namespace {

constexpr const char* SelvoLibraryName = "ovren_selvo.dll";

SelvoVector ToSelvo(const Vector3d& v) { return SelvoVector{v.X, v.Y, v.Z}; }

// Stores the looked-up address in out even when it is null, so a failed look-up overwrites the old
// pointer as well as returning false.
template <typename F>
bool Resolve(platform_module_t* module, const char* name, F& out) {
  out = reinterpret_cast<F>(platform_module_symbol(module, name));
  return out != nullptr;
}

}  // namespace

SelvoLibrary& SelvoLibrary::Instance() {
  static SelvoLibrary library;
  return library;
}

// Loads all or nothing: if one symbol is missing, Unload drops the module and clears the pointers,
// so a later call starts afresh. Once loaded, further calls return true and ignore path.
bool SelvoLibrary::Load(const char* path) {
  if (!loaded) {
    if (!module) module = platform_module_load(path ? path : SelvoLibraryName);
    if (module) {
      bool all = true;
      // Resolve stands to the left of && so that it runs even after an earlier symbol was missing.
      all = Resolve(module, "selvo_context_create", contextCreate) && all;
      all = Resolve(module, "selvo_context_create_ex", contextCreateEx) && all;
      all = Resolve(module, "selvo_context_destroy", contextDestroy) && all;
      all = Resolve(module, "selvo_context_options_init", contextOptionsInit) && all;
      all = Resolve(module, "selvo_get_candidate_search_pattern", getCandidateSearchPattern) && all;
      all = Resolve(module, "selvo_get_version", getVersion) && all;
      all = Resolve(module, "selvo_get_worldspace_corner_of_candidate", getWorldspaceCornerOfCandidate) && all;
      all = Resolve(module, "selvo_process", process) && all;
      loaded = all;
    }
  }
  if (!loaded) Unload();
  return loaded;
}

// Can be called repeatedly. The pointers are cleared because they lead into the module that has
// just been unloaded.
void SelvoLibrary::Unload() {
  loaded = false;
  if (module) {
    platform_module_unload(module);
    module = nullptr;
  }
  contextCreate = nullptr;
  contextCreateEx = nullptr;
  contextDestroy = nullptr;
  contextOptionsInit = nullptr;
  getCandidateSearchPattern = nullptr;
  getVersion = nullptr;
  getWorldspaceCornerOfCandidate = nullptr;
  process = nullptr;
}

SelvoLibrary::~SelvoLibrary() { Unload(); }

ObjectSelection::ObjectSelection() : context(nullptr), timer(nullptr), candidates(), results() {}

// The context is left to the library, which is unloaded at exit.
ObjectSelection::~ObjectSelection() = default;

// Calling this again replaces the context: the old one is destroyed before the new one is
// requested, so a failed creation leaves none and returns false.
bool ObjectSelection::Initialize() {
  SelvoLibrary& library = SelvoLibrary::Instance();
  if (!library.loaded) library.Load(nullptr);
  if (library.loaded) {
    if (context) library.contextDestroy(&context);
    context = nullptr;
    SelvoOptions options{};
    options.candidateSlots = MaxCandidates;
    options.flags = 1;
    SelvoContext* created = nullptr;
    if (library.contextCreateEx(&created, &options) == 0) context = created;
  }
  return IsInitialized();
}

bool ObjectSelection::IsInitialized() { return SelvoLibrary::Instance().loaded && context != nullptr; }

void ObjectSelection::GetObjectsThatTheUserLooksAt(ObjectSelectionInput input, ScoredObject* output) {
  SelvoLibrary& library = SelvoLibrary::Instance();
  if (!IsInitialized() || !timer || !library.loaded) return;
  const ObjectSelectionCandidates& given = input.Candidates;
  // Candidates beyond MaxCandidates are ignored, matching the number of slots requested in
  // Initialize.
  const uint32_t count = given.Count < MaxCandidates ? given.Count : MaxCandidates;
  // A null candidate list is accepted when the count is zero; process is then still called, with
  // no candidates.
  if (!output || (count > 0 && !given.Candidates)) return;

  SelvoInput in{};
  const int64_t ticks = timer->GetCurrentTicks();
  const int64_t perSecond = timer->GetTicksPerSecond();
  if (perSecond > 0) {
    // Whole seconds and the remainder are converted separately: 25 ticks at 10 per second give 2 +
    // 5/10 = 2.5. With a rate of zero or less the time stays 0.
    in.timeSeconds =
        static_cast<float>(ticks / perSecond) + static_cast<float>(ticks % perSecond) / static_cast<float>(perSecond);
  }
  const GameWorldSpaceInput& w = input.WorldSpace;
  in.gazeOrigin = ToSelvo(w.GazeOrigin);
  in.cameraForward = ToSelvo(w.CameraForward);
  in.gazeValid = w.IsGazeValid ? 1 : 0;
  in.gazeDirection = ToSelvo(w.GazeDirection);
  in.cameraPosition = ToSelvo(w.CameraPosition);

  SelvoRayCast rayCast{};
  rayCast.hit = input.RayCast.IsHit ? 1 : 0;
  rayCast.objectId = input.RayCast.ObjectId;

  for (uint32_t i = 0; i < count; ++i) {
    const ObjectSelectionCandidate& c = given.Candidates[i];
    SelvoCandidate& s = candidates[i];
    s.id = c.ObjectId;
    s.boundsCenter = ToSelvo(c.BoundsCenter);
    s.boundsExtents = ToSelvo(c.BoundsExtents);
    // The matrices are copied as raw bytes, so both structs must agree on element type and order.
    std::memcpy(s.localToWorld, c.LocalToWorld.M, sizeof s.localToWorld);
    std::memcpy(s.worldToLocal, c.WorldToLocal.M, sizeof s.worldToLocal);
  }

  // A nonzero result leaves output as it was. On success output needs room for count entries.
  if (library.process(context, &in, &rayCast, count, candidates, results) != 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    output[i].ObjectId = results[i].objectId;
    output[i].Score = results[i].score;
  }
}

}  // namespace OvrenKavisto
