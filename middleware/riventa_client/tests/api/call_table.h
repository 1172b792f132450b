// Every public call on a device, each with arguments that pass its own checks,
// so that a table can run them all with a null device or from inside a
// callback.
#ifndef RIVENTA_CLIENT_TESTS_API_CALL_TABLE_H
#define RIVENTA_CLIENT_TESTS_API_CALL_TABLE_H

#include <functional>
#include <string>
#include <vector>

#include "ovren/ovren.h"

namespace api_test {

struct DeviceCall {
  std::string name;
  std::function<ovren_error_t(ovren_device_t*)> call;
};

// Every public call that takes a device.
std::vector<DeviceCall> device_calls();

// A callback of any type that does nothing.
template <typename F>
struct Noop;
template <typename... A>
struct Noop<void (*)(A...)> {
  static void call(A...) {}
};
#define NOOP(type) (&api_test::Noop<type>::call)

}  // namespace api_test

#endif
