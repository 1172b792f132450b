/* The gaze-to-object library: scores a game's candidate objects by how close
 * they lie to the user's gaze ray. Every call returns 0 on success. */
#ifndef SELVO_SELVO_H
#define SELVO_SELVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SELVO_EXPORT __attribute__((visibility("default")))
#else
#define SELVO_EXPORT
#endif

#define SELVO_MAX_CANDIDATES 30u

enum {
  SELVO_OK = 0,
  SELVO_ERROR_INVALID_PARAMETER = 1,
  SELVO_ERROR_NO_MEMORY = 2,
  SELVO_ERROR_INTERNAL = 3,
};

typedef struct selvo_context_t selvo_context_t;

typedef struct {
  float x, y, z;
} selvo_vec3_t;

/* Row-vector convention: a point p maps to p * M, the translation in m[12..14]. */
typedef struct {
  float m[16];
} selvo_mat4_t;

typedef struct {
  uint32_t candidate_slots; /* most candidates one process call accepts */
  uint32_t flags;           /* bit 0: a ray-cast hit wins outright */
  uint8_t reserved[16];
} selvo_options_t;

typedef struct {
  float time_seconds;
  selvo_vec3_t gaze_origin;    /* world position of the eyes */
  selvo_vec3_t camera_forward; /* fallback ray when the gaze is not valid */
  uint8_t gaze_valid;
  uint8_t pad[3];
  selvo_vec3_t gaze_direction; /* world direction of the gaze ray */
  selvo_vec3_t camera_position;
} selvo_input_t;

typedef struct {
  uint8_t hit;
  uint8_t pad[7];
  uint64_t object_id;
} selvo_raycast_t;

typedef struct {
  uint64_t id;
  selvo_vec3_t bounds_centre;  /* object space */
  selvo_vec3_t bounds_extents; /* half sizes, object space */
  selvo_mat4_t object_to_world;
  selvo_mat4_t previous_object_to_world;
} selvo_candidate_t;

typedef struct {
  uint64_t object_id;
  float score; /* 1 on the gaze ray, falling to 0 at the search angle */
  float angle_degrees;
  uint32_t rank; /* 0 for the best candidate */
  uint8_t reserved[20];
} selvo_result_t;

SELVO_EXPORT int selvo_context_create(selvo_context_t** context);
SELVO_EXPORT int selvo_context_create_ex(selvo_context_t** context, const selvo_options_t* options);
/* Destroys *context and sets it to null; a null context is ignored. */
SELVO_EXPORT void selvo_context_destroy(selvo_context_t** context);
SELVO_EXPORT void selvo_context_options_init(selvo_options_t* options);
/* Writes up to count unit offsets (degrees, x yaw, y pitch) around the gaze
 * ray that a caller may ray-cast along; returns how many were written. */
SELVO_EXPORT uint32_t selvo_get_candidate_search_pattern(const selvo_context_t* context, selvo_vec3_t* offsets,
                                                         uint32_t count);
SELVO_EXPORT const char* selvo_get_version(void);
/* Corner 0..7 of a candidate's bounds in world space. */
SELVO_EXPORT int selvo_get_worldspace_corner_of_candidate(const selvo_candidate_t* candidate, uint32_t corner,
                                                          selvo_vec3_t* out);
SELVO_EXPORT int selvo_process(selvo_context_t* context, const selvo_input_t* input, const selvo_raycast_t* raycast,
                               uint32_t count, const selvo_candidate_t* candidates, selvo_result_t* results);

/* Only in the recording build that tests load: the bytes the last calls were
 * handed, as the caller laid them out. */
typedef struct {
  uint32_t creates;
  uint32_t destroys;
  uint32_t process_calls;
  uint32_t last_count;
  uint8_t options[sizeof(selvo_options_t)];
  uint8_t input[sizeof(selvo_input_t)];
  uint8_t raycast[sizeof(selvo_raycast_t)];
  uint8_t candidates[2][sizeof(selvo_candidate_t)];
} selvo_recording_t;

SELVO_EXPORT const selvo_recording_t* selvo_recording(void);

#ifdef __cplusplus
}
#endif

#endif
