// The child program of the spawn tests:
//   spawn_child exit CODE            exits with CODE
//   spawn_child echo FILE ARGS...    writes each argument and a zero to FILE
//   spawn_child env FILE NAME...     writes each variable's value (or "-") and a zero
//   spawn_child stop FILE            writes its process id to FILE, exits 5 once asked to stop
//   spawn_child hang FILE            writes its process id to FILE, never ends by itself
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/spawn.h"

namespace {

// Written whole under a temporary name and renamed, so the test never reads
// half of it.
void write_file(const std::string& path, const std::string& content) {
  {
    std::ofstream out(path + ".part", std::ios::binary);
    out << content;
  }
  std::rename((path + ".part").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string mode = argv[1];
  if (mode == "exit") return std::atoi(argv[2]);
  std::string content;
  if (mode == "echo") {
    for (int i = 3; i < argc; ++i) content.append(argv[i]).push_back('\0');
  } else if (mode == "env") {
    for (int i = 3; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      content.append(value ? value : "-").push_back('\0');
    }
  } else if (mode == "stop" || mode == "hang") {
    if (mode == "stop" && platform_stop_watch() != 0) return 101;
    content = std::to_string(platform_process_id());
  } else {
    return 100;
  }
  write_file(argv[2], content);
  if (mode == "stop") {
    while (!platform_stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 5;
  }
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
