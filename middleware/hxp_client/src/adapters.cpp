/*
 * Turns a runtime response into the error code of the request that waited for it and, on success,
 * hands the useful part to the caller's callback. The adapters share one signature, so the
 * response reader can take them with an untyped context; connect, for one, passes connect_adapter
 * with a connect_context_t. Callbacks get pointers into the response record itself, as nothing is
 * copied here.
 */
#include "hxp_client_internal.h"

namespace hxp_client {

// Reads the code through invalid_operation whatever kind of response arrived, so a response passed
// here must keep its error field at that same place.
uint32_t response_error(const hxp_message_t* response) { return response->operation_union.invalid_operation.error; }

uint32_t plain_adapter(const hxp_message_t* response, void*) { return response_error(response); }

uint32_t notification_start_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<value_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0 && context->callback) {
    context->callback(&response->operation_union.command_response.command_union.notification_start.property_union,
                      context->user);
  }
  return error;
}

uint32_t property_get_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<value_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0) context->callback(&response->operation_union.property_get_response.property_union, context->user);
  return error;
}

uint32_t enumerate_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<enumerate_context_t*>(user);
  const hxp_property_enumeration_response_t& answer = response->operation_union.property_enumeration_response;
  if (answer.error != 0) return answer.error;
  if (answer.property_enum != context->property) return HXP_ERROR_ENUM_INTERNAL;
  // A count of -3 becomes 0 and succeeds without a callback; one above the capacity is cut to it,
  // which keeps the loop inside values.
  int32_t count = answer.value_count < 0 ? 0 : answer.value_count;
  if (count > HXP_ENUMERATION_VALUE_CAPACITY) count = HXP_ENUMERATION_VALUE_CAPACITY;
  for (int32_t i = 0; i < count; ++i) context->callback(&answer.values[i], context->user);
  return 0;
}

uint32_t command_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<command_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0 && context->callback) {
    context->callback(&response->operation_union.command_response.command_union, context->user);
  }
  return error;
}

uint32_t connect_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<connect_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0 && context->callback) {
    context->callback(context->client, &response->operation_union.command_response.command_union.device_connect,
                      context->user);
  }
  return error;
}

}  // namespace hxp_client
