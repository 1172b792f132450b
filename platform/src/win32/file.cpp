#include <windows.h>
#include <aclapi.h>

#include <string.h>

#include <string>

#include "platform/file.h"
#include "private_read.h"
#include "win32/private_file.h"
#include "win32/wide_text.h"

// "Private" on Windows: a disk file, not a reparse point, whose owner is this
// user (the token's user, or the owner the token gives what it creates) and
// whose access list grants nothing to anyone but that owner, the local system
// and the administrators (who may take any file anyway, like root).

namespace platform_win32 {

Token::~Token() {
  if (handle_) CloseHandle(handle_);
}

bool Token::open() {
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &handle_)) return false;
  return read(TokenUser, &user_) && read(TokenOwner, &owner_);
}

bool Token::read(TOKEN_INFORMATION_CLASS what, std::string* out) {
  DWORD size = 0;
  GetTokenInformation(handle_, what, nullptr, 0, &size);
  if (size == 0) return false;
  out->assign(size, '\0');
  return GetTokenInformation(handle_, what, &(*out)[0], size, &size) != 0;
}

PSID Token::user_sid() const { return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid; }

PSID Token::owner_sid() const { return reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner; }

namespace {

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

bool is_this_user(const Token& token, PSID sid) {
  return EqualSid(sid, token.user_sid()) || EqualSid(sid, token.owner_sid());
}

// An ACE that grants access to someone other than this user, the system or
// the administrators. Grants we cannot read the trustee of count as open.
bool grants_others(const Token& token, const ACE_HEADER* ace) {
  if (ace->AceFlags & INHERIT_ONLY_ACE) return false;  // applies to children only
  switch (ace->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
      if (allowed->Mask == 0) return false;
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      return !(is_this_user(token, sid) || is_well_known(sid, WinLocalSystemSid) ||
               is_well_known(sid, WinBuiltinAdministratorsSid) || is_well_known(sid, WinCreatorOwnerRightsSid));
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      return true;
    default:
      return false;  // denials and audits open nothing
  }
}

}  // namespace

platform_private_file_result_t judge_security(const Token& token, PSID owner, const ACL* dacl) {
  if (!owner || !is_this_user(token, owner)) return PLATFORM_PRIVATE_FILE_NOT_OWNED;
  if (!dacl) return PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS;  // no list: everyone may do anything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return PLATFORM_PRIVATE_FILE_ERROR;
    if (grants_others(token, static_cast<const ACE_HEADER*>(ace))) return PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS;
  }
  return PLATFORM_PRIVATE_FILE_OK;
}

}  // namespace platform_win32

namespace {

using platform_win32::Token;

platform_private_file_result_t check(HANDLE file, size_t size) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK) return PLATFORM_PRIVATE_FILE_NOT_REGULAR;
  if (!GetFileInformationByHandle(file, &info)) return PLATFORM_PRIVATE_FILE_ERROR;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    return PLATFORM_PRIVATE_FILE_NOT_REGULAR;
  }
  Token token;
  if (!token.open()) return PLATFORM_PRIVATE_FILE_ERROR;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return PLATFORM_PRIVATE_FILE_ERROR;
  }
  platform_private_file_result_t result = platform_win32::judge_security(token, owner, dacl);
  LocalFree(descriptor);
  if (result != PLATFORM_PRIVATE_FILE_OK) return result;
  uint64_t length = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return length > size ? PLATFORM_PRIVATE_FILE_TOO_LARGE : PLATFORM_PRIVATE_FILE_OK;
}

}  // namespace

extern "C" {

platform_private_file_result_t platform_read_private_file(const char* path, void* out, size_t size, size_t* length) {
  if (length) *length = 0;
  if (!path || !*path || !out || !length) return PLATFORM_PRIVATE_FILE_ERROR;
  std::wstring wide;
  if (!platform_win32::to_wide(path, &wide)) return PLATFORM_PRIVATE_FILE_ERROR;
  // A reparse point is opened as itself, never followed; a folder opens too,
  // so that it is refused as not regular rather than as unreadable.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PLATFORM_PRIVATE_FILE_MISSING;
    if (error == ERROR_PIPE_BUSY) return PLATFORM_PRIVATE_FILE_NOT_REGULAR;
    return PLATFORM_PRIVATE_FILE_ERROR;
  }
  platform_private_file_result_t result = check(file, size);
  if (result == PLATFORM_PRIVATE_FILE_OK) {
    result = platform_file::read_whole(
        [file](void* into, size_t want) -> long long {
          DWORD got = 0;
          DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
          return ReadFile(file, into, chunk, &got, nullptr) ? static_cast<long long>(got) : -1;
        },
        out, size, length);
  }
  CloseHandle(file);
  return result;
}

int platform_write_private_file(const char* path, const void* data, size_t size) {
  if (!path || !*path || (size && !data)) return -1;
  std::wstring wide;
  Token token;
  if (!platform_win32::to_wide(path, &wide) || !token.open()) return -1;
  // One grant, to this user; nothing inherited from the folder.
  PSID user = token.user_sid();
  DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  std::string acl_bytes(acl_size, '\0');
  auto* acl = reinterpret_cast<ACL*>(&acl_bytes[0]);
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return -1;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    DWORD chunk = size - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - done);
    DWORD written = 0;
    ok = WriteFile(file, bytes + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  if (!CloseHandle(file)) ok = false;
  if (!ok) DeleteFileW(wide.c_str());
  return ok ? 0 : -1;
}

}  // extern "C"
