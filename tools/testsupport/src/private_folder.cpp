#include "testsupport/private_folder.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

std::string make_private_folder(const std::string& prefix, std::string* error) {
  std::error_code failure;
  const fs::path temporary = fs::temp_directory_path(failure);
  if (failure) {
    if (error) *error = "no temporary folder: " + failure.message();
    return std::string();
  }
  // create_directory fails on any existing entry, a link included, so the
  // folder is always a fresh one. Six letters keep the path short: pipe paths
  // inside it have little room.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    const fs::path candidate = temporary / name;
    if (!fs::create_directory(candidate, failure)) continue;
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, failure);
    if (failure) {
      if (error) *error = "cannot make " + candidate.string() + " private: " + failure.message();
      fs::remove(candidate, failure);
      return std::string();
    }
    return candidate.string();
  }
  if (error) *error = "cannot make a folder in " + temporary.string();
  return std::string();
}

void remove_folder(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) fs::remove_all(path, ignored);
}

}  // namespace testsupport
