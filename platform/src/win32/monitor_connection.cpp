/*
 * Asks WMI for the monitors' connection parameters and picks out the built-in panels.
 * query_monitor_connections enters COM, lets query_with_com collect one MonitorConnection per
 * object and leaves COM again; internal_panel_ids then filters that list or turns to the caller's
 * fallback. All interface pointers must be released before COM is left, which is why the query is
 * a function of its own.
 */
#include "win32/monitor_connection.h"

#include <objbase.h>
#include <wbemidl.h>
#include <wctype.h>

#include "win32/wide_text.h"

namespace platform_win32 {
namespace {

// The system's VideoOutputTechnology value of an internal connection.
constexpr uint32_t kOutputInternal = 0x80000000u;

// Takes a null pointer too, so query_with_com can release all three interfaces whichever step
// failed.
template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// A BSTR for the duration of a call.
class Text {
 public:
  explicit Text(const wchar_t* text) : value_(SysAllocString(text)) {}
  ~Text() { SysFreeString(value_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// The two properties are read independently: one that cannot be read leaves its field at the
// default, an empty name or kConnectionUnknown.
MonitorConnection read_connection(IWbemClassObject* object) {
  MonitorConnection connection;
  VARIANT value;
  VariantInit(&value);
  if (SUCCEEDED(object->Get(L"InstanceName", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
    connection.instance_name = monitor_instance_name(value.bstrVal);
  // Frees the string and leaves the variant empty for the next Get.
  VariantClear(&value);
  if (SUCCEEDED(object->Get(L"VideoOutputTechnology", 0, &value, nullptr, nullptr)))
    connection.kind = monitor_connection_kind(value);
  VariantClear(&value);
  return connection;
}

bool query_with_com(std::vector<MonitorConnection>* out) {
  HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // Security that the host process set already is the host's to choose.
  if (FAILED(security) && security != RPC_E_TOO_LATE) return false;
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* objects = nullptr;
  bool ran = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                 reinterpret_cast<void**>(&locator)))) {
    Text space(L"ROOT\\WMI");
    // The blanket must be on the services proxy before the query, because WMI acts on it under the
    // caller's identity.
    if (SUCCEEDED(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
        SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
      Text language(L"WQL");
      Text query(L"SELECT * FROM WmiMonitorConnectionParams");
      // With WBEM_FLAG_RETURN_IMMEDIATELY success only means that the query was started. An error
      // such as a missing class shows up at Next, which leaves the list empty, and
      // query_monitor_connections reports an empty list as false.
      ran = SUCCEEDED(services->ExecQuery(language.get(), query.get(),
                                          WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &objects));
    }
  }
  while (ran) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // The end of the list is a success code with no object, so the count has to be tested as well.
    if (FAILED(objects->Next(WBEM_INFINITE, 1, &object, &returned)) || returned == 0) break;
    out->push_back(read_connection(object));
    release(object);
  }
  release(objects);
  release(services);
  release(locator);
  return ran;
}

}  // namespace

std::wstring monitor_instance_name(const wchar_t* value) {
  std::wstring name = value ? value : L"";
  // "DISPLAY\ABC1234\5&1_0" becomes "DISPLAY\ABC1234\5&1", the form of a device instance id.
  size_t underscore = name.find(L'_');
  if (underscore != std::wstring::npos) name.resize(underscore);
  return name;
}

uint32_t monitor_connection_kind(const VARIANT& value) {
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return kConnectionOther;
  // The variant holds a signed number, in which the internal value is negative; the cast gives
  // back 0x80000000 for the comparison.
  return static_cast<uint32_t>(value.lVal) == kOutputInternal ? kConnectionInternal : kConnectionOther;
}

bool query_monitor_connections(std::vector<MonitorConnection>* out) {
  out->clear();
  // A thread of a single-threaded apartment cannot join this one: no answer.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  // A thread already in the multithreaded apartment gets S_FALSE above, which also counts as an
  // entry, so CoUninitialize is due on that path too.
  const bool ran = query_with_com(out);
  CoUninitialize();
  return ran && !out->empty();
}

std::vector<std::string> internal_panel_ids(bool wmi_answered, const std::vector<MonitorConnection>& connections,
                                            const std::function<std::vector<std::string>()>& fallback) {
  // An answer without internal connections gives an empty list and does not call the fallback.
  if (!wmi_answered) return fallback();
  std::vector<std::string> ids;
  for (const MonitorConnection& connection : connections) {
    if (connection.kind != kConnectionInternal) continue;
    std::wstring upper = connection.instance_name;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    // A UTF-16 unit needs at most three bytes in UTF-8, so four per unit and one for the zero are
    // enough: 10 units get 41 bytes. The resize then cuts the text to its real length.
    std::string id(4 * upper.size() + 1, '\0');
    id.resize(to_utf8(upper.data(), upper.size(), &id[0], id.size()));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace platform_win32
