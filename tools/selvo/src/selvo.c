/*
 * Scores up to 30 objects by the angle between a viewing ray and each object's bounding sphere,
 * then ranks them. A context holds a checked copy of its options, and selvo_process needs one made
 * by either create call. Processing first writes one result per candidate, in the caller's order,
 * and then derives ranks from the finished scores. The search pattern and corner helpers only
 * compute geometry for the caller and leave the context unchanged. Build switches add a recording
 * of the arguments or make create or process report failure.
 */
#include "selvo/selvo.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* These records cross the library boundary as raw bytes, so a moved field stops the build here
   instead of misreading a caller's data. In the input record, for example, the flag byte at 28
   plus three pad bytes puts gaze_direction at 32. */
_Static_assert(sizeof(selvo_options_t) == 24, "options record");
_Static_assert(sizeof(selvo_input_t) == 56, "input record");
_Static_assert(offsetof(selvo_input_t, camera_forward) == 16, "input record");
_Static_assert(offsetof(selvo_input_t, gaze_valid) == 28, "input record");
_Static_assert(offsetof(selvo_input_t, gaze_direction) == 32, "input record");
_Static_assert(offsetof(selvo_input_t, camera_position) == 44, "input record");
_Static_assert(sizeof(selvo_raycast_t) == 16, "ray-cast record");
_Static_assert(offsetof(selvo_raycast_t, object_id) == 8, "ray-cast record");
_Static_assert(sizeof(selvo_candidate_t) == 160, "candidate record");
_Static_assert(offsetof(selvo_candidate_t, object_to_world) == 32, "candidate record");
_Static_assert(offsetof(selvo_candidate_t, previous_object_to_world) == 96, "candidate record");
_Static_assert(sizeof(selvo_result_t) == 40, "result record");

/* Beyond this angle from the gaze ray a candidate scores 0. */
#define SEARCH_ANGLE_DEGREES 10.0f
#define DEGREES_PER_RADIAN 57.295776f

struct selvo_context_t {
  selvo_options_t options;
  uint64_t calls;
};

#ifdef SELVO_RECORD
/* One record shared by all contexts. The accessor returns its address, so a pointer fetched
   earlier shows later calls too. */
static selvo_recording_t recording;

const selvo_recording_t* selvo_recording(void) { return &recording; }
#endif

void selvo_context_options_init(selvo_options_t* options) {
  if (!options) return;
  memset(options, 0, sizeof *options);
  options->candidate_slots = SELVO_MAX_CANDIDATES;
  options->flags = 1u;
}

int selvo_context_create_ex(selvo_context_t** context, const selvo_options_t* options) {
  if (!context || !options) return SELVO_ERROR_INVALID_PARAMETER;
  *context = NULL;
#ifdef SELVO_RECORD
  /* Counted before the slot check, so refused creates are included, whereas destroys counts only
     contexts that existed. */
  recording.creates++;
  memcpy(recording.options, options, sizeof recording.options);
#endif
#ifdef SELVO_FAIL_CREATE
  return SELVO_ERROR_INTERNAL;
#else
  /* Keeping the slots within 1 to 30 also bounds the pairwise ranking in selvo_process. */
  if (options->candidate_slots == 0 || options->candidate_slots > SELVO_MAX_CANDIDATES)
    return SELVO_ERROR_INVALID_PARAMETER;
  selvo_context_t* c = (selvo_context_t*)calloc(1, sizeof *c);
  if (!c) return SELVO_ERROR_NO_MEMORY;
  c->options = *options;
  *context = c;
  return SELVO_OK;
#endif
}

int selvo_context_create(selvo_context_t** context) {
  selvo_options_t options;
  selvo_context_options_init(&options);
  return selvo_context_create_ex(context, &options);
}

void selvo_context_destroy(selvo_context_t** context) {
  if (!context || !*context) return;
#ifdef SELVO_RECORD
  recording.destroys++;
#endif
  free(*context);
  *context = NULL;
}

#ifndef SELVO_OMIT_VERSION
const char* selvo_get_version(void) { return "1.0.0"; }
#endif

uint32_t selvo_get_candidate_search_pattern(const selvo_context_t* context, selvo_vec3_t* offsets, uint32_t count) {
  /* The centre, then a ring of eight at half the search angle. */
  static const float ring[8][2] = {{1, 0},  {0.7071068f, 0.7071068f},   {0, 1},  {-0.7071068f, 0.7071068f},
                                   {-1, 0}, {-0.7071068f, -0.7071068f}, {0, -1}, {0.7071068f, -0.7071068f}};
  if (!context || !offsets) return 0;
  uint32_t n = 0;
  if (n < count) offsets[n++] = (selvo_vec3_t){0.0f, 0.0f, 0.0f};
  /* The ring lies 5 degrees out: its first entry is (5, 0) and its second about (3.54, 3.54). A
     count below nine cuts the pattern short, centre first. */
  for (uint32_t i = 0; i < 8 && n < count; ++i)
    offsets[n++] =
        (selvo_vec3_t){ring[i][0] * SEARCH_ANGLE_DEGREES * 0.5f, ring[i][1] * SEARCH_ANGLE_DEGREES * 0.5f, 0.0f};
  return n;
}

static selvo_vec3_t transform_point(const selvo_mat4_t* m, selvo_vec3_t p) {
  const float* a = m->m;
  selvo_vec3_t r;
  /* Only the first three columns are read and there is no divide by w, so the matrix must be
     affine. */
  r.x = p.x * a[0] + p.y * a[4] + p.z * a[8] + a[12];
  r.y = p.x * a[1] + p.y * a[5] + p.z * a[9] + a[13];
  r.z = p.x * a[2] + p.y * a[6] + p.z * a[10] + a[14];
  return r;
}

static selvo_vec3_t sub(selvo_vec3_t a, selvo_vec3_t b) { return (selvo_vec3_t){a.x - b.x, a.y - b.y, a.z - b.z}; }
static float dot(selvo_vec3_t a, selvo_vec3_t b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static float length(selvo_vec3_t a) { return sqrtf(dot(a, a)); }

int selvo_get_worldspace_corner_of_candidate(const selvo_candidate_t* candidate, uint32_t corner, selvo_vec3_t* out) {
  if (!candidate || !out || corner > 7) return SELVO_ERROR_INVALID_PARAMETER;
  const selvo_vec3_t c = candidate->bounds_centre, e = candidate->bounds_extents;
  /* Each bit of the corner number picks a side, bit 0 for x, 1 for y and 2 for z: corner 5 is +x,
     -y, +z. */
  selvo_vec3_t p = {c.x + ((corner & 1) ? e.x : -e.x), c.y + ((corner & 2) ? e.y : -e.y),
                    c.z + ((corner & 4) ? e.z : -e.z)};
  *out = transform_point(&candidate->object_to_world, p);
  return SELVO_OK;
}

/* Angle in degrees between the ray and the nearest part of the candidate's
 * bounding sphere; 0 when the ray passes through it. */
static float angle_to_candidate(selvo_vec3_t origin, selvo_vec3_t direction, const selvo_candidate_t* candidate) {
  const selvo_vec3_t centre = transform_point(&candidate->object_to_world, candidate->bounds_centre);
  /* Measured after the transform so that the object's scale counts: extents (1, 2, 2) under a
     uniform scale of 2 give a radius of 6. */
  const selvo_vec3_t corner_offset =
      sub(transform_point(&candidate->object_to_world,
                          (selvo_vec3_t){candidate->bounds_centre.x + candidate->bounds_extents.x,
                                         candidate->bounds_centre.y + candidate->bounds_extents.y,
                                         candidate->bounds_centre.z + candidate->bounds_extents.z}),
          centre);
  const selvo_vec3_t to = sub(centre, origin);
  const float distance = length(to);
  const float dir_length = length(direction);
  /* Without a direction no angle exists; 180 degrees makes the score 0. This test precedes the one
     for an eye exactly at the centre, which gives 0 degrees. */
  if (dir_length <= 0.0f) return 180.0f;
  if (distance <= 0.0f) return 0.0f;
  float c = dot(to, direction) / (distance * dir_length);
  /* Rounding can push the cosine just past 1 or -1, where acosf would return NaN. */
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  float angle = acosf(c) * DEGREES_PER_RADIAN;
  const float radius = length(corner_offset);
  /* With the eye inside the sphere the ratio would leave asinf's domain, so the half size is
     capped at 90 degrees. Otherwise a radius of 1 at distance 10 covers about 5.7 degrees, and a
     centre 12 degrees off the ray ends up at about 6.3. */
  const float half_size = radius >= distance ? 90.0f : asinf(radius / distance) * DEGREES_PER_RADIAN;
  angle -= half_size;
  return angle > 0.0f ? angle : 0.0f;
}

int selvo_process(selvo_context_t* context, const selvo_input_t* input, const selvo_raycast_t* raycast, uint32_t count,
                  const selvo_candidate_t* candidates, selvo_result_t* results) {
  if (!context || !input || !raycast) return SELVO_ERROR_INVALID_PARAMETER;
  if (count > context->options.candidate_slots) return SELVO_ERROR_INVALID_PARAMETER;
  /* An empty call is valid and may pass null arrays. */
  if (count > 0 && (!candidates || !results)) return SELVO_ERROR_INVALID_PARAMETER;
#ifdef SELVO_RECORD
  recording.process_calls++;
  recording.last_count = count;
  memcpy(recording.input, input, sizeof recording.input);
  memcpy(recording.raycast, raycast, sizeof recording.raycast);
  /* Slots past count keep the bytes of an earlier call. */
  for (uint32_t i = 0; i < count && i < 2; ++i)
    memcpy(recording.candidates[i], &candidates[i], sizeof recording.candidates[i]);
#endif
  context->calls++;
  const selvo_vec3_t direction = input->gaze_valid ? input->gaze_direction : input->camera_forward;
  for (uint32_t i = 0; i < count; ++i) {
    selvo_result_t* r = &results[i];
    memset(r, 0, sizeof *r);
    r->object_id = candidates[i].id;
    r->angle_degrees = angle_to_candidate(input->gaze_origin, direction, &candidates[i]);
    /* Falls linearly: 2.5 degrees scores 0.75, and 10 or more scores 0 after the clamp. */
    float score = 1.0f - r->angle_degrees / SEARCH_ANGLE_DEGREES;
    if (score < 0.0f) score = 0.0f;
    /* Only the score is raised; angle_degrees keeps the measured angle. */
    if ((context->options.flags & 1u) && raycast->hit && raycast->object_id == candidates[i].id) score = 1.0f;
    r->score = score;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t rank = 0;
    /* Equal scores go to the lower index, so no two results share a rank: scores 0.4, 1, 0.4 get
       ranks 1, 0, 2. The results themselves are not reordered. */
    for (uint32_t j = 0; j < count; ++j)
      if (results[j].score > results[i].score || (results[j].score == results[i].score && j < i)) ++rank;
    results[i].rank = rank;
  }
#ifdef SELVO_FAIL_PROCESS
  /* The results are already filled in when this build reports the error. */
  return SELVO_ERROR_INTERNAL;
#else
  return SELVO_OK;
#endif
}
