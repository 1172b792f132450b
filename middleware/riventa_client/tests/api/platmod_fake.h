// Link-time stand-ins of the platform-module functions that the public calls
// reach on a legacy device. Each records its name and arguments (pointers and
// integers as words, in order) and answers fake_platmod::result; the
// enumerations and the diagnostics call also call the receiver once with a
// record of their own, as the module would.
#ifndef RIVENTA_CLIENT_TESTS_API_PLATMOD_FAKE_H
#define RIVENTA_CLIENT_TESTS_API_PLATMOD_FAKE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platmod_qlp.h"

namespace fake_platmod {

struct Call {
  std::string name;
  std::vector<uintptr_t> args;  // the module handle first
};

extern std::vector<Call> calls;
extern ovren_error_t result;
extern uint32_t answer;  // what the capability and flag reads write
extern platmod_error_t reconnect_result;

// The record the receivers of the enumerations get.
extern const platmod_qlp_stream_type_t kStreamType;
extern const platmod_qlp_stream_type_column_t kColumn;
extern const platmod_qlp_extension_t kExtension;
extern const uint8_t kBlob[3];

void reset();
template <typename T>
uintptr_t word(T value) {
  return (uintptr_t)(value);
}

}  // namespace fake_platmod

#endif
