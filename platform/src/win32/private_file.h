// How the Win32 back end judges a private file's security, apart from the
// file, so that tests can put any owner and access list before it.
#ifndef PLATFORM_WIN32_PRIVATE_FILE_H
#define PLATFORM_WIN32_PRIVATE_FILE_H

#include <windows.h>

#include <string>

#include "platform/file.h"

namespace platform_win32 {

// The calling process's user and the owner its token gives new objects.
class Token {
 public:
  Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token();
  bool open();  // false when the token cannot be read
  PSID user_sid() const;
  PSID owner_sid() const;

 private:
  bool read(TOKEN_INFORMATION_CLASS what, std::string* out);
  HANDLE handle_ = nullptr;
  std::string user_, owner_;  // TOKEN_USER and TOKEN_OWNER as returned
};

// OK, NOT_OWNED or OPEN_TO_OTHERS for a file of this owner and access list
// (null: none, which grants everyone everything), ERROR for an unreadable
// list.
platform_private_file_result_t judge_security(const Token& token, PSID owner, const ACL* dacl);

}  // namespace platform_win32

#endif
