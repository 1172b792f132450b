/* The record that the HXP client and the in-process runtime service exchange
 * over the pipes of an "hxp-embedded://" endpoint instead of serialized
 * frames: one reference per pipe message, written as its raw bytes. */
#ifndef HXP_CLIENT_EMBEDDED_MESSAGE_REF_H
#define HXP_CLIENT_EMBEDDED_MESSAGE_REF_H

#include "hxp/hxp_message.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*embedded_message_release_t)(const hxp_message_t* message, void* release_context);

/* A reference from the service names a message that stays valid and
 * unchanged until the receiver calls release once with (message,
 * release_context); a reference from the client (a request) carries no
 * release function and no context. */
typedef struct embedded_message_ref_t {
  const hxp_message_t* message;
  embedded_message_release_t release;
  void* release_context;
} embedded_message_ref_t;

#define EMBEDDED_MESSAGE_REF_SIZE 24u

#ifdef __cplusplus
static_assert(sizeof(embedded_message_ref_t) == EMBEDDED_MESSAGE_REF_SIZE, "a reference is 24 bytes");
}
#endif

#endif
