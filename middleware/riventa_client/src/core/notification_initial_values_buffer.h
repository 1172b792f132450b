/* The values a property read for a listener that has just started: the next
 * processing pass delivers them before any new data, each to the listener
 * kinds that asked for it. One entry per property; every operation but create
 * and destroy holds the buffer's mutex for its whole run and calls no user
 * code. */
#ifndef OVREN_CORE_NOTIFICATION_INITIAL_VALUES_BUFFER_H
#define OVREN_CORE_NOTIFICATION_INITIAL_VALUES_BUFFER_H

#include <stdint.h>

#include "hxp/hxp_enums.h"
#include "hxp/hxp_message.h"
#include "sif/sif.h"

typedef struct notification_initial_value_t {
  uint32_t property_id; /* hxp_property_enum_t */
  hxp_property_union_t value;
  bool own_callback_pending;  /* listener kind 1 */
  bool notifications_pending; /* listener kind 0 */
} notification_initial_value_t;

typedef struct notification_initial_values_buffer_t {
  sif_mutex* mutex;
  notification_initial_value_t entries[HXP_PROPERTYCOUNT];
  uint32_t buffered_initial_values_count;
} notification_initial_values_buffer_t;

/* Takes a mutex from the context; false for a null argument or when no mutex
 * slot is free. The entries start empty (the buffer is zero-filled). */
bool notification_initial_values_buffer_create(notification_initial_values_buffer_t* buffer, sif_context* sif);
void notification_initial_values_buffer_destroy(notification_initial_values_buffer_t* buffer);
/* Entries in use (0 for a null buffer). */
uint32_t notification_initial_values_buffer_count(notification_initial_values_buffer_t* buffer);
/* Stores the value in the property's entry (appended when absent) and marks
 * it pending for kind (true: the property's own callback, false: the
 * notifications callback), leaving the other kind's mark. False when full or
 * for null arguments. */
bool notification_initial_values_buffer_add(notification_initial_values_buffer_t* buffer, uint32_t property_id,
                                            const hxp_property_union_t* value, bool own_callback);
/* Returns and clears the kind's mark of the property's entry; an entry left
 * without marks is replaced by the last one. False when there is no entry. */
bool notification_initial_values_buffer_take(notification_initial_values_buffer_t* buffer, uint32_t property_id,
                                             bool own_callback);
/* Removes the last entry into *out (last in, first out); false when empty,
 * *out untouched. */
bool notification_initial_values_buffer_pop(notification_initial_values_buffer_t* buffer,
                                            notification_initial_value_t* out);
void notification_initial_values_buffer_clear(notification_initial_values_buffer_t* buffer);

#endif
