// Message-mode named pipes: names, access lists, listeners, connected ends
// and their peers.
#include "ipc_object.h"
#include "pipe_lookup.h"

#include <aclapi.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform/clock.h"

namespace platform_win32 {
namespace {

constexpr char kNamespace[] = "\\\\.\\pipe";
constexpr uint32_t kEmptyMessagesPerReceive = 64;
constexpr DWORD kReadBuffer = 65536;  // a whole message of this size is taken in one read
constexpr DWORD kPipeBuffer = 65536;
constexpr DWORD kDefaultTimeoutMs = 5000;
constexpr size_t kMaxMessage = 0x7fffffff;

uint64_t now_ms() { return platform_monotonic_us() / 1000u; }

using platform_pipes::copy_text;

bool name_is_usable(const char* name) { return platform_pipes::name_is_usable(name, "/\\"); }

// ---- who we are, and who may open our pipes ----

struct identity_t {
  alignas(8) uint8_t user[SECURITY_MAX_SID_SIZE];  // this process's account
  PSID system = nullptr;
  PSID administrators = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
  bool ready = false;
};

identity_t g_identity;
INIT_ONCE g_identity_once = INIT_ONCE_STATIC_INIT;

bool read_token_user(HANDLE token, void* out, DWORD size) {
  alignas(8) uint8_t buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed)) return false;
  return CopySid(size, out, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
}

// The access list grants everything to the local system, the administrators
// and the creating account, and nothing to anyone else.
BOOL CALLBACK build_identity(PINIT_ONCE, PVOID, PVOID*) {
  identity_t& id = g_identity;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return TRUE;
  bool have_user = read_token_user(token, id.user, sizeof(id.user));
  CloseHandle(token);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!have_user || !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &id.system) ||
      !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &id.administrators)) {
    return TRUE;
  }
  EXPLICIT_ACCESS_A entries[3] = {};
  PSID sids[3] = {id.system, id.administrators, id.user};
  for (int i = 0; i < 3; ++i) {
    entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[i].grfAccessMode = GRANT_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entries[i].Trustee.ptstrName = static_cast<LPSTR>(sids[i]);
  }
  if (SetEntriesInAclA(3, entries, nullptr, &id.acl) != ERROR_SUCCESS) return TRUE;
  id.descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (!id.descriptor || !InitializeSecurityDescriptor(id.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(id.descriptor, TRUE, id.acl, FALSE)) {
    return TRUE;
  }
  id.attributes.nLength = sizeof(id.attributes);
  id.attributes.lpSecurityDescriptor = id.descriptor;
  id.attributes.bInheritHandle = FALSE;
  id.ready = true;
  return TRUE;
}

const identity_t* identity() {
  InitOnceExecuteOnce(&g_identity_once, build_identity, nullptr, nullptr);
  return g_identity.ready ? &g_identity : nullptr;
}

// Whether a process runs as this process's account or as the system.
platform_ipc_result_t process_is_trusted(DWORD pid, bool* trusted) {
  const identity_t* id = identity();
  if (!id) return PLATFORM_IPC_ERROR;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return PLATFORM_IPC_ERROR;
  HANDLE token = nullptr;
  alignas(8) uint8_t user[SECURITY_MAX_SID_SIZE];
  bool read = OpenProcessToken(process, TOKEN_QUERY, &token) && read_token_user(token, user, sizeof(user));
  if (token) CloseHandle(token);
  CloseHandle(process);
  if (!read) return PLATFORM_IPC_ERROR;
  *trusted = EqualSid(user, const_cast<uint8_t*>(id->user)) || EqualSid(user, id->system);
  return PLATFORM_IPC_OK;
}

// Whether objects owned by owner are ours: owned by this account, or by
// whatever this process makes its new objects' owner.
platform_ipc_result_t owner_is_us(PSID owner, bool* own) {
  const identity_t* id = identity();
  HANDLE token = nullptr;
  if (!id || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return PLATFORM_IPC_ERROR;
  alignas(8) uint8_t buffer[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  bool read = GetTokenInformation(token, TokenOwner, buffer, sizeof(buffer), &needed) != FALSE;
  CloseHandle(token);
  if (!read) return PLATFORM_IPC_ERROR;
  *own =
      EqualSid(owner, const_cast<uint8_t*>(id->user)) || EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
  return PLATFORM_IPC_OK;
}

// ---- a connected end ----

bool is_broken(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_PIPE_LISTENING || error == ERROR_OPERATION_ABORTED;
}

struct pipe_end : ipc_object {
  pipe_end(HANDLE pipe_handle, bool server, bool reads)
      : ipc_object(ipc_kind::pipe_end), pipe(pipe_handle), server_side(server), can_read(reads) {
    read_ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write_ov.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (can_read) buffer.resize(kReadBuffer);
  }
  ~pipe_end() override {
    // The system must be done with our records and buffers before they go.
    if (read_pending || write_pending) CancelIoEx(pipe, nullptr);
    DWORD ignored = 0;
    if (read_pending) GetOverlappedResult(pipe, &read_ov, &ignored, TRUE);
    if (write_pending) GetOverlappedResult(pipe, &write_ov, &ignored, TRUE);
    CloseHandle(pipe);
    if (read_ov.hEvent) CloseHandle(read_ov.hEvent);
    if (write_ov.hEvent) CloseHandle(write_ov.hEvent);
  }
  bool usable() const { return read_ov.hEvent && write_ov.hEvent; }

  HANDLE signal() const override { return read_ov.hEvent; }
  bool readable() override {
    if (read_pending && HasOverlappedIoCompleted(&read_ov)) collect_read();
    return have_result || failure != PLATFORM_IPC_OK;
  }

  // A broken connection stays readable, as a hang-up does.
  void fail(DWORD error) {
    if (failure == PLATFORM_IPC_OK) failure = is_broken(error) ? PLATFORM_IPC_CLOSED : PLATFORM_IPC_ERROR;
    SetEvent(read_ov.hEvent);
  }

  void post_read() {
    if (!can_read || failure != PLATFORM_IPC_OK || read_pending) return;
    have_result = false;
    held = taken = 0;
    if (ReadFile(pipe, buffer.data(), kReadBuffer, nullptr, &read_ov)) {
      read_pending = true;
      return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) {
      read_pending = true;
      return;
    }
    fail(error);
  }

  // Takes a finished read's chunk (possibly an empty message) or failure. A
  // read the system called off (its thread ended) yields nothing and is
  // posted again.
  void collect_read() {
    DWORD got = 0;
    BOOL done = GetOverlappedResult(pipe, &read_ov, &got, FALSE);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    read_pending = false;
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
      have_result = true;
      held = got;
      taken = 0;
    } else if (error == ERROR_OPERATION_ABORTED) {
      post_read();
    } else {
      fail(error);
    }
  }

  platform_ipc_result_t receive(void* data, size_t size, size_t* length) {
    if (!can_read) return PLATFORM_IPC_ERROR;
    for (uint32_t empties = 0; empties < kEmptyMessagesPerReceive;) {
      if (have_result && held > taken) {
        size_t take = held - taken < size ? held - taken : size;
        memcpy(data, buffer.data() + taken, take);
        taken += take;
        if (taken == held) post_read();
        *length = take;
        return PLATFORM_IPC_OK;
      }
      if (have_result) {
        ++empties;  // an empty message carries nothing
        post_read();
        continue;
      }
      if (failure != PLATFORM_IPC_OK) return failure;
      if (!read_pending || !HasOverlappedIoCompleted(&read_ov)) return PLATFORM_IPC_WOULD_BLOCK;
      collect_read();
      if (!have_result && failure == PLATFORM_IPC_OK) return PLATFORM_IPC_WOULD_BLOCK;
    }
    return PLATFORM_IPC_WOULD_BLOCK;  // the next read is posted, so the end stays readable
  }

  // Takes the outcome of the write in flight after at most wait_ms: false
  // while it is still in flight. One the system called off (its thread
  // ended) is written again from our copy.
  bool finish_write(DWORD wait_ms) {
    if (!write_pending) return true;
    if (WaitForSingleObject(write_ov.hEvent, wait_ms) != WAIT_OBJECT_0) return false;
    DWORD written = 0;
    write_pending = false;
    if (GetOverlappedResult(pipe, &write_ov, &written, FALSE)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_OPERATION_ABORTED) {
      start_write();
      return !write_pending;
    }
    fail(error);
    return true;
  }

  platform_ipc_result_t start_write() {
    static uint8_t nothing = 0;
    if (WriteFile(pipe, out.empty() ? &nothing : out.data(), static_cast<DWORD>(out.size()), nullptr, &write_ov)) {
      return PLATFORM_IPC_OK;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      write_pending = true;
      return PLATFORM_IPC_OK;
    }
    if (!is_broken(error)) return PLATFORM_IPC_ERROR;
    fail(error);
    return failure;
  }

  // A write the system has not finished yet still counts as sent: the bytes
  // wait in our copy, and the next send waits for them.
  platform_ipc_result_t send(const void* data, size_t size) {
    if (!finish_write(0)) return PLATFORM_IPC_WOULD_BLOCK;
    if (failure != PLATFORM_IPC_OK) return failure;
    if (size > kMaxMessage) return PLATFORM_IPC_ERROR;
    out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return start_write();
  }

  HANDLE pipe;
  const bool server_side;  // our end of a pipe we listen on, else one we opened
  const bool can_read;
  OVERLAPPED read_ov{};
  OVERLAPPED write_ov{};
  bool read_pending = false;
  bool have_result = false;  // a finished read's chunk is in buffer
  bool write_pending = false;
  platform_ipc_result_t failure = PLATFORM_IPC_OK;
  std::vector<uint8_t> buffer;  // the chunk the last read took
  size_t held = 0;
  size_t taken = 0;
  std::vector<uint8_t> out;
};

// ---- a listening pipe ----

struct instance_t {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  bool connected = false;  // a client came (or came and went)
  bool in_flight() const { return !connected && !HasOverlappedIoCompleted(&ov); }
};

// Posts the wait for a client; one that came before it is connected at once.
bool post_connect(instance_t* instance) {
  HANDLE event = instance->ov.hEvent;
  instance->ov = OVERLAPPED{};
  instance->ov.hEvent = event;
  BOOL posted = ConnectNamedPipe(instance->pipe, &instance->ov);
  DWORD error = posted ? ERROR_SUCCESS : GetLastError();
  if (!posted && error != ERROR_IO_PENDING && error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) return false;
  instance->connected = error != ERROR_IO_PENDING;
  return true;
}

// Whether a client came. A wait the system called off (the thread that
// posted it ended) is posted again.
bool instance_ready(instance_t* instance) {
  if (instance->in_flight()) return false;
  if (instance->connected) return true;
  DWORD ignored = 0;
  if (GetOverlappedResult(instance->pipe, &instance->ov, &ignored, FALSE) ||
      GetLastError() != ERROR_OPERATION_ABORTED || !post_connect(instance)) {
    instance->connected = true;  // handed on as it is; its end tells what became of it
  }
  return instance->connected;
}

void drop_instance(instance_t* instance) {
  if (instance->in_flight()) {
    CancelIoEx(instance->pipe, &instance->ov);
    DWORD ignored = 0;
    GetOverlappedResult(instance->pipe, &instance->ov, &ignored, TRUE);
  }
  CloseHandle(instance->pipe);
  delete instance;
}

struct listener_object : ipc_object {
  listener_object() : ipc_object(ipc_kind::listener) {
    // Every instance's connect signals this one event.
    arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~listener_object() override {
    for (instance_t* instance : waiting) drop_instance(instance);
    if (arrived) CloseHandle(arrived);
  }
  HANDLE signal() const override { return arrived; }
  bool readable() override {
    for (instance_t* instance : waiting) {
      if (instance_ready(instance)) return true;
    }
    return false;
  }
  void settle() override { refresh(); }

  // Reset first, so that a client arriving meanwhile sets the event again.
  void refresh() {
    ResetEvent(arrived);
    if (readable()) SetEvent(arrived);
  }

  // One more instance waiting for a client.
  platform_ipc_result_t arm(bool first) {
    const identity_t* id = identity();
    if (!id) return PLATFORM_IPC_ERROR;
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe =
        CreateNamedPipeA(path, open_mode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS,
                         PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, kDefaultTimeoutMs,
                         const_cast<SECURITY_ATTRIBUTES*>(&id->attributes));
    if (pipe == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) return PLATFORM_IPC_IN_USE;
      return error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ? PLATFORM_IPC_DENIED : PLATFORM_IPC_ERROR;
    }
    auto* instance = new instance_t;
    instance->pipe = pipe;
    instance->ov.hEvent = arrived;
    if (!post_connect(instance)) {
      CloseHandle(pipe);
      delete instance;
      refresh();
      return PLATFORM_IPC_ERROR;
    }
    waiting.push_back(instance);
    refresh();
    return PLATFORM_IPC_OK;
  }

  void replenish() {
    while (waiting.size() < wanted && arm(false) == PLATFORM_IPC_OK) {
    }
  }

  char path[PLATFORM_PIPE_PATH_MAX] = {};
  HANDLE arrived;
  std::vector<instance_t*> waiting;  // instances not yet accepted
  uint32_t wanted = 1;
};

// ---- names ----

// Tests give each case its own OVREN_PIPE_DIR; here that becomes a prefix of
// the pipe names, so that parallel tests cannot meet.
platform_ipc_result_t pipe_place(char* out, size_t size) {
  char configured[1024];
  DWORD length = GetEnvironmentVariableA("OVREN_PIPE_DIR", configured, sizeof(configured));
  if (length == 0 || length >= sizeof(configured)) {
    return copy_text(out, size, kNamespace) ? PLATFORM_IPC_OK : PLATFORM_IPC_NAME_TOO_LONG;
  }
  uint64_t hash = UINT64_C(14695981039346656037);
  for (DWORD i = 0; i < length; ++i) {
    hash ^= static_cast<uint8_t>(configured[i]);
    hash *= UINT64_C(1099511628211);
  }
  // Eight digits keep names as short as the POSIX test folders do.
  auto folded = static_cast<unsigned>((hash >> 32) ^ hash);
  int written = snprintf(out, size, "%s\\ovren-%08x", kNamespace, folded);
  return written > 0 && static_cast<size_t>(written) < size ? PLATFORM_IPC_OK : PLATFORM_IPC_NAME_TOO_LONG;
}

// Whether anything listens under the name or holds it with all instances busy.
bool pipe_exists(const char* path) {
  if (WaitNamedPipeA(path, 1)) return true;
  return GetLastError() == ERROR_SEM_TIMEOUT;
}

platform_ipc_result_t open_result(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return PLATFORM_IPC_NOT_FOUND;
    case ERROR_PIPE_BUSY:
      return PLATFORM_IPC_BUSY;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return PLATFORM_IPC_DENIED;
    default:
      return PLATFORM_IPC_ERROR;
  }
}

// One attempt to open the client end of a pipe; a server sees us only at the
// level of identification, so it cannot act as us.
platform_ipc_result_t open_end(const char* name, bool reads, platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  char path[PLATFORM_PIPE_PATH_MAX];
  platform_ipc_result_t result = platform_pipe_path(name, path, sizeof(path));
  if (result != PLATFORM_IPC_OK) return result;
  DWORD access = GENERIC_WRITE | (reads ? GENERIC_READ : 0);
  HANDLE pipe = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return open_result(GetLastError());
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    CloseHandle(pipe);
    return PLATFORM_IPC_ERROR;
  }
  auto* end = new pipe_end(pipe, false, reads);
  if (!end->usable()) {
    delete end;
    return PLATFORM_IPC_ERROR;
  }
  end->post_read();
  *out = handle_of(end);
  return PLATFORM_IPC_OK;
}

// Opens a pipe, waiting while it is busy: at most waits waits of up to
// wait_ms each, none past the deadline when one is given.
platform_ipc_result_t open_waiting(const char* name, bool reads, uint32_t waits, uint32_t wait_ms,
                                   platform_handle_t* out) {
  platform_ipc_result_t result = open_end(name, reads, out);
  char path[PLATFORM_PIPE_PATH_MAX];
  if (result != PLATFORM_IPC_BUSY || platform_pipe_path(name, path, sizeof(path)) != PLATFORM_IPC_OK) return result;
  for (uint32_t wait = 0; result == PLATFORM_IPC_BUSY && wait < waits; ++wait) {
    // 0 would mean the pipe's own default time-out.
    if (wait_ms == 0 || !WaitNamedPipeA(path, wait_ms)) break;
    result = open_end(name, reads, out);
  }
  return result;
}

pipe_end* end_of(platform_handle_t handle) { return object_as<pipe_end>(handle, ipc_kind::pipe_end); }

}  // namespace

platform_ipc_result_t pipe_wait_writable(ipc_object* object, int32_t timeout_ms) {
  auto* end = static_cast<pipe_end*>(object);
  DWORD wait_ms = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  // Once the write in flight is done, the next send reports how it went.
  return end->finish_write(wait_ms) ? PLATFORM_IPC_OK : PLATFORM_IPC_TIMED_OUT;
}

HANDLE listener_instance_handle(platform_handle_t listener) {
  auto* object = object_as<listener_object>(listener, ipc_kind::listener);
  return object && !object->waiting.empty() ? object->waiting.back()->pipe : INVALID_HANDLE_VALUE;
}

}  // namespace platform_win32

using namespace platform_win32;

extern "C" {

platform_ipc_result_t platform_pipe_directory(char* out, size_t size) {
  if (!out || size == 0) return PLATFORM_IPC_INVALID;
  return pipe_place(out, size);
}

platform_ipc_result_t platform_pipe_path(const char* name, char* out, size_t size) {
  if (!out) return PLATFORM_IPC_INVALID;
  if (!name_is_usable(name)) return PLATFORM_IPC_DENIED;
  char place[PLATFORM_PIPE_PATH_MAX];
  platform_ipc_result_t result = pipe_place(place, sizeof(place));
  if (result != PLATFORM_IPC_OK) return result;
  int written = snprintf(out, size, "%s\\%s", place, name);
  if (written < 0 || static_cast<size_t>(written) >= size) return PLATFORM_IPC_NAME_TOO_LONG;
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_list(bool (*visit)(const char* name, void* user), void* user) {
  if (!visit) return PLATFORM_IPC_INVALID;
  char place[PLATFORM_PIPE_PATH_MAX];
  platform_ipc_result_t result = pipe_place(place, sizeof(place));
  if (result != PLATFORM_IPC_OK) return result;
  // Names in the listing are relative to the namespace; ours start after our prefix.
  const char* prefix = place + sizeof(kNamespace) - 1;
  size_t prefix_length = *prefix ? strlen(prefix + 1) + 1 : 0;  // "name-prefix\"
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA("\\\\.\\pipe\\*", &entry);
  if (listing == INVALID_HANDLE_VALUE) return PLATFORM_IPC_ERROR;
  do {
    const char* name = entry.cFileName;
    if (prefix_length > 0) {
      if (platform_text_compare_nocase_n(name, prefix + 1, prefix_length - 1) != 0 || name[prefix_length - 1] != '\\')
        continue;
      name += prefix_length;
    }
    if (*name && !visit(name, user)) break;
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_find(const char* name, char* found, size_t size) {
  if (!name || !found) return PLATFORM_IPC_INVALID;
  platform_ipc_result_t result = platform_pipes::find_listed(name, found, size);
  if (result == PLATFORM_IPC_OK || result == PLATFORM_IPC_NOT_FOUND || result == PLATFORM_IPC_NAME_TOO_LONG) {
    return result;
  }
  // Where the namespace cannot be listed, the system still answers for one
  // name, without regard to case as always; only the listed spelling is lost.
  char path[PLATFORM_PIPE_PATH_MAX];
  result = platform_pipe_path(name, path, sizeof(path));
  if (result != PLATFORM_IPC_OK) return result;
  if (!pipe_exists(path)) return PLATFORM_IPC_NOT_FOUND;
  return copy_text(found, size, name) ? PLATFORM_IPC_OK : PLATFORM_IPC_NAME_TOO_LONG;
}

bool platform_running_under_wine(void) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void platform_pipe_listener_init(platform_pipe_listener_t* listener) {
  if (!listener) return;
  memset(listener, 0, sizeof(*listener));
  listener->handle = PLATFORM_INVALID_HANDLE;
}

platform_ipc_result_t platform_pipe_listen(const char* name, uint32_t instances, platform_pipe_listener_t* listener) {
  if (!listener || instances < 1) return PLATFORM_IPC_INVALID;
  platform_pipe_listener_init(listener);
  auto* object = new listener_object;
  platform_ipc_result_t result = platform_pipe_path(name, object->path, sizeof(object->path));
  if (result == PLATFORM_IPC_OK && !object->arrived) result = PLATFORM_IPC_ERROR;
  // The first instance alone may claim the name; the look beforehand also
  // catches systems that do not enforce that.
  if (result == PLATFORM_IPC_OK && pipe_exists(object->path)) result = PLATFORM_IPC_IN_USE;
  if (result == PLATFORM_IPC_OK) result = object->arm(true);
  if (result != PLATFORM_IPC_OK) {
    delete object;
    return result;
  }
  object->wanted = instances;
  object->replenish();
  listener->handle = handle_of(object);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_holder(const char* name, platform_pipe_holder_t* holder) {
  if (!holder) return PLATFORM_IPC_INVALID;
  *holder = PLATFORM_PIPE_HOLDER_NONE;
  char path[PLATFORM_PIPE_PATH_MAX];
  platform_ipc_result_t result = platform_pipe_path(name, path, sizeof(path));
  if (result != PLATFORM_IPC_OK || !pipe_exists(path)) return result;
  // A connection would reach the holder as a client; one more instance of
  // the pipe, closed at once, shows its owner without that. The system lets
  // us make one only where the pipe's access list grants it.
  HANDLE probe = CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, 0, 0, kDefaultTimeoutMs, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    *holder = PLATFORM_PIPE_HOLDER_FOREIGN_PIPE;
    return PLATFORM_IPC_OK;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD read = GetSecurityInfo(probe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                               &descriptor);
  CloseHandle(probe);
  bool own = false;
  result = read == ERROR_SUCCESS && owner ? owner_is_us(owner, &own) : PLATFORM_IPC_ERROR;
  LocalFree(descriptor);
  if (result == PLATFORM_IPC_OK) *holder = own ? PLATFORM_PIPE_HOLDER_OWN_PIPE : PLATFORM_PIPE_HOLDER_FOREIGN_PIPE;
  return result;
}

platform_ipc_result_t platform_pipe_set_instances(const platform_pipe_listener_t* listener, uint32_t instances) {
  auto* object = listener ? object_as<listener_object>(listener->handle, ipc_kind::listener) : nullptr;
  if (!object || instances < 1) return PLATFORM_IPC_INVALID;
  object->wanted = instances;
  // Clients already in keep their places, as they would in any queue.
  for (size_t i = object->waiting.size(); i-- > 0 && object->waiting.size() > instances;) {
    if (instance_ready(object->waiting[i])) continue;
    drop_instance(object->waiting[i]);
    object->waiting.erase(object->waiting.begin() + static_cast<ptrdiff_t>(i));
  }
  object->replenish();
  object->refresh();
  return object->waiting.size() >= instances ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

void platform_pipe_listener_close(platform_pipe_listener_t* listener) {
  if (!listener) return;
  platform_handle_close(&listener->handle);
  platform_pipe_listener_init(listener);
}

platform_ipc_result_t platform_pipe_accept(platform_handle_t listener, platform_handle_t* out) {
  auto* object = object_as<listener_object>(listener, ipc_kind::listener);
  if (!object || !out) return PLATFORM_IPC_INVALID;
  object->replenish();
  for (size_t i = 0; i < object->waiting.size(); ++i) {
    instance_t* instance = object->waiting[i];
    if (!instance_ready(instance)) continue;
    // A client that came and went is handed on too; its end reports CLOSED.
    auto* end = new pipe_end(instance->pipe, true, true);
    if (!end->usable()) {
      end->pipe = INVALID_HANDLE_VALUE;
      delete end;
      return PLATFORM_IPC_ERROR;
    }
    object->waiting.erase(object->waiting.begin() + static_cast<ptrdiff_t>(i));
    delete instance;
    object->replenish();
    object->refresh();
    end->post_read();
    *out = handle_of(end);
    return PLATFORM_IPC_OK;
  }
  object->refresh();
  return PLATFORM_IPC_WOULD_BLOCK;
}

platform_ipc_result_t platform_pipe_connect(const char* name, platform_handle_t* out) {
  return open_end(name, false, out);
}

platform_ipc_result_t platform_pipe_open(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                         platform_handle_t* out) {
  return open_waiting(name, false, busy_waits, wait_ms, out);
}

// Written out rather than left to the system's one-call form, which has no
// time limit on the answer.
platform_ipc_result_t platform_pipe_call(const char* name, const void* request, size_t request_size, void* answer,
                                         size_t answer_size, size_t* answer_length, uint32_t timeout_ms) {
  if (!request || !answer || !answer_length) return PLATFORM_IPC_INVALID;
  *answer_length = 0;
  uint64_t deadline = now_ms() + timeout_ms;
  auto remaining = [deadline]() {
    uint64_t now = now_ms();
    return now >= deadline ? 0 : static_cast<int32_t>(deadline - now);
  };
  platform_handle_t end = PLATFORM_INVALID_HANDLE;
  platform_ipc_result_t result = open_end(name, true, &end);
  while (result == PLATFORM_IPC_BUSY && remaining() > 0) {
    result = open_waiting(name, true, 1, static_cast<uint32_t>(remaining()), &end);
  }
  if (result == PLATFORM_IPC_OK) result = platform_pipe_check_peer(end, 0);
  if (result == PLATFORM_IPC_OK) result = platform_pipe_send(end, request, request_size);
  if (result == PLATFORM_IPC_OK) {
    size_t ready = 0;
    result = platform_wait_readable(&end, 1, remaining(), &ready);
  }
  if (result == PLATFORM_IPC_OK) {
    result = platform_pipe_receive(end, answer, answer_size, answer_length);
    if (result == PLATFORM_IPC_WOULD_BLOCK) result = PLATFORM_IPC_TIMED_OUT;
  }
  platform_handle_close(&end);
  return result;
}

platform_ipc_result_t platform_pipe_send(platform_handle_t handle, const void* data, size_t size) {
  pipe_end* end = end_of(handle);
  if (!end || (!data && size > 0)) return PLATFORM_IPC_INVALID;
  return end->send(data, size);
}

platform_ipc_result_t platform_pipe_receive(platform_handle_t handle, void* data, size_t size, size_t* length) {
  pipe_end* end = end_of(handle);
  if (!end || !data || size == 0 || !length) return PLATFORM_IPC_INVALID;
  *length = 0;
  return end->receive(data, size, length);
}

platform_ipc_result_t platform_pipe_receive_chunk(platform_handle_t handle, void* data, size_t size, size_t* length,
                                                  bool* more) {
  if (more) *more = true;
  return platform_pipe_receive(handle, data, size, length);
}

platform_ipc_result_t platform_pipe_peer(platform_handle_t handle, uint32_t* uid, uint32_t* pid) {
  pipe_end* end = end_of(handle);
  if (!end) return PLATFORM_IPC_ERROR;
  ULONG peer = 0;
  BOOL known =
      end->server_side ? GetNamedPipeClientProcessId(end->pipe, &peer) : GetNamedPipeServerProcessId(end->pipe, &peer);
  if (!known) return PLATFORM_IPC_ERROR;
  bool trusted = false;
  if (process_is_trusted(peer, &trusted) != PLATFORM_IPC_OK) return PLATFORM_IPC_ERROR;
  if (uid) *uid = trusted ? 0 : 1;
  if (pid) *pid = static_cast<uint32_t>(peer);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_check_peer(platform_handle_t handle, uint32_t required_pid) {
  uint32_t uid = 1, pid = 0;
  if (platform_pipe_peer(handle, &uid, &pid) != PLATFORM_IPC_OK || uid != 0) return PLATFORM_IPC_DENIED;
  if (required_pid != 0 && pid != required_pid) return PLATFORM_IPC_DENIED;
  return PLATFORM_IPC_OK;
}

uint32_t platform_process_id(void) { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // extern "C"
