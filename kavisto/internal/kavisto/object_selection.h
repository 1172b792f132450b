// Object selection: scores the game's candidate objects by where the user
// looks, through the gaze-to-object library loaded at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavisto/interfaces.h"
#include "kavisto/types.h"

struct platform_module_t;

namespace OvrenKavisto {

// Records exchanged with the gaze-to-object library, in its byte layouts.
struct SelvoOptions {
  uint32_t candidateSlots;
  uint32_t flags;
  // Fills the record up to its fixed size: 4 + 4 + 16 = 24 bytes.
  uint8_t reserved[16];
};

struct SelvoVector {
  float x, y, z;
};

struct SelvoInput {
  float timeSeconds;
  SelvoVector gazeOrigin;
  SelvoVector cameraForward;
  uint8_t gazeValid;
  // Spells out the alignment gap: gazeValid sits at 4 + 12 + 12 = 28, and one byte plus these
  // three puts gazeDirection at 32.
  uint8_t pad[3];
  SelvoVector gazeDirection;
  SelvoVector cameraPosition;
};

struct SelvoRayCast {
  uint8_t hit;
  // The 64-bit id needs 8-byte alignment, so one byte of hit and seven of padding place it at
  // offset 8.
  uint8_t pad[7];
  uint64_t objectId;
};

// The id and the two bounds vectors take 8 + 12 + 12 = 32 bytes; each matrix adds 64, giving
// offsets 32 and 96 and a size of 160.
struct SelvoCandidate {
  uint64_t id;
  SelvoVector boundsCenter;
  SelvoVector boundsExtents;
  float localToWorld[16];
  float worldToLocal[16];
};

struct SelvoResult {
  uint64_t objectId;
  float score;
  // Keeps the array stride right: 8 + 4 + 28 = 40 bytes. Without it the record would shrink to 16,
  // and every result after the first would be read from the wrong place.
  uint8_t unread[28];
};

// These checks stop the build when a field edit shifts a layout, since a mismatch with the library
// would otherwise only show as garbled data at run time.
static_assert(sizeof(SelvoOptions) == 24, "options record");
static_assert(sizeof(SelvoInput) == 56 && offsetof(SelvoInput, cameraForward) == 16 &&
                  offsetof(SelvoInput, gazeValid) == 28 && offsetof(SelvoInput, gazeDirection) == 32 &&
                  offsetof(SelvoInput, cameraPosition) == 44,
              "input record");
static_assert(sizeof(SelvoRayCast) == 16 && offsetof(SelvoRayCast, objectId) == 8, "ray-cast record");
static_assert(sizeof(SelvoCandidate) == 160 && offsetof(SelvoCandidate, localToWorld) == 32 &&
                  offsetof(SelvoCandidate, worldToLocal) == 96,
              "candidate record");
static_assert(sizeof(SelvoResult) == 40 && offsetof(SelvoResult, score) == 8, "result record");

// Left incomplete: this side handles contexts only through pointers, and the library's own
// functions create and destroy them.
struct SelvoContext;

// The process-wide handle on the gaze-to-object library: loaded whole (all
// eight entry points) or not at all.
struct SelvoLibrary {
  using ContextCreate = int (*)(SelvoContext** context);
  using ContextCreateEx = int (*)(SelvoContext** context, const SelvoOptions* options);
  using ContextDestroy = void (*)(SelvoContext** context);
  using ContextOptionsInit = void (*)(SelvoOptions* options);
  using GetCandidateSearchPattern = uint32_t (*)(const SelvoContext* context, SelvoVector* offsets, uint32_t count);
  using GetVersion = const char* (*)();
  using GetWorldspaceCornerOfCandidate = int (*)(const SelvoCandidate* candidate, uint32_t corner, SelvoVector* out);
  using Process = int (*)(SelvoContext* context, const SelvoInput* input, const SelvoRayCast* rayCast, uint32_t count,
                          const SelvoCandidate* candidates, SelvoResult* results);

  bool loaded = false;
  platform_module_t* module = nullptr;
  ContextCreate contextCreate = nullptr;
  ContextCreateEx contextCreateEx = nullptr;
  ContextDestroy contextDestroy = nullptr;
  ContextOptionsInit contextOptionsInit = nullptr;
  GetCandidateSearchPattern getCandidateSearchPattern = nullptr;
  GetVersion getVersion = nullptr;
  GetWorldspaceCornerOfCandidate getWorldspaceCornerOfCandidate = nullptr;
  Process process = nullptr;

  static SelvoLibrary& Instance();

  // path null: the library's usual name, looked for beside this library first.
  bool Load(const char* path);
  // Destroy any live context first, because contextDestroy and the other entry points are code
  // inside the module and cannot be called once it is unmapped.
  void Unload();
  ~SelvoLibrary();
};

class ObjectSelection : public IObjectSelection {
 public:
  // Bounds both arrays below: 30 candidates of 160 bytes and 30 results of 40, or 6000 bytes held
  // inside the object with no allocation.
  static constexpr uint32_t MaxCandidates = 30;

  ObjectSelection();
  virtual ~ObjectSelection();
  // A copy would hold the same context pointer, leaving two objects with a claim to destroy it.
  ObjectSelection(const ObjectSelection&) = delete;
  ObjectSelection& operator=(const ObjectSelection&) = delete;

  bool Initialize() override;
  bool IsInitialized() override;
  void GetObjectsThatTheUserLooksAt(ObjectSelectionInput input, ScoredObject* output) override;

  // Initialize takes no arguments, so the timer arrives separately. Only the pointer is stored,
  // and the timer must outlive its use here.
  void BindTimer(ITimer* frameTimer) { timer = frameTimer; }

 private:
  SelvoContext* context;
  ITimer* timer;
  SelvoCandidate candidates[MaxCandidates];
  SelvoResult results[MaxCandidates];
};

}  // namespace OvrenKavisto
