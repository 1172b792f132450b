// Private temporary folders, for tests and fuzzers that need a pipe folder
// of their own.
#ifndef TESTSUPPORT_PRIVATE_FOLDER_H
#define TESTSUPPORT_PRIVATE_FOLDER_H

#include <string>

namespace testsupport {

// Makes a fresh folder named prefix-<random> in the system's temporary folder,
// open to this user only. Its path, or empty with the reason in *error (when
// error is not null).
std::string make_private_folder(const std::string& prefix, std::string* error = nullptr);

// Removes a folder with everything in it; links are removed, never followed.
void remove_folder(const std::string& path);

}  // namespace testsupport

#endif
