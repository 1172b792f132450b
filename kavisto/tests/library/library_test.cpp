// The game-facing shared library as a game meets it: what it exports, what
// loading it does, and a process that ends without shutting it down.
#include <dlfcn.h>
#include <dirent.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "testsupport/pipe_directory.h"

extern char** environ;

namespace {

// The defined, exported symbols of an ELF shared object, read from its
// dynamic symbol table.
std::set<std::string> exported_symbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return names;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 1; s < count; ++s) {
      const Elf64_Sym& symbol = symbols[s];
      const int binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
      names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

size_t thread_count() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
    if (entry->d_name[0] != '.') ++count;
  }
  if (tasks) closedir(tasks);
  return count;
}

const char* const kPlainFunctions[] = {
    "ConvertGazePoint", "ExtendedViewIsPaused", "ExtendedViewPause", "ExtendedViewUnPause",
    "GetAimAtGazeFilterGazePoint", "GetAimAtGazeFilterSettings", "GetApi", "GetApiInternal",
    "GetDefaultExtendedViewSettings", "GetExtendedViewSettings", "GetExtendedViewTransformation", "GetGazePoints",
    "GetHMDGaze", "GetHeadPoses", "GetLatestGazePoint", "GetLatestHMDGaze", "GetLatestHeadPose",
    "GetObjectsThatTheUserLooksAt", "GetResponsiveFilterGazePoint", "GetResponsiveFilterSettings",
    "GetStatisticsLiteral", "GetTrackerInfo", "GetTrackerInfoByUrl", "GetTrackerInfos", "GetTuningValues",
    "InitializeObjectSelection", "IsApiInitialized", "IsConnected", "IsDeviceEnabled",
    "IsObjectSelectionInitialized", "IsPresent", "IsStreamSupported", "PlotCurvePoints",
    "ResetExtendedViewDefaultHeadPose", "SendFeatureDisabled", "SendFeatureEnabled", "SendFeaturesState",
    "SendStatistics", "SetAimAtGazeFilterSettings", "SetApplicationName", "SetAutoUnsubscribe",
    "SetCameraMaxAnglePitchDown", "SetCameraMaxAnglePitchUp", "SetCameraMaxAngleYaw", "SetCenterStabilization",
    "SetEyeHeadTrackingRatio", "SetFeatureList", "SetHeadAllPositionAxisSettingsLimitNormalized",
    "SetHeadAllPositionAxisSettingsSensitivity", "SetHeadAllRotationAxisSettingsLimitNormalized",
    "SetHeadAllRotationAxisSettingsSensitivity", "SetResponsiveFilterSettings", "SetTuningValue", "Shutdown",
    "StopTracking", "TrackHMD", "TrackRectangle", "TrackTracker", "TrackWindow", "UnsetAutoUnsubscribe", "Update",
    "UpdateExtendedViewSettings", "UpdateTrackerInfos",
};

bool is_game_layer_cxx(const std::string& name) {
  // Functions, constant members, vtables and type information of the game
  // layer's namespace.
  for (const char* prefix : {"_ZN12OvrenKavisto", "_ZNK12OvrenKavisto", "_ZTVN12OvrenKavisto",
                             "_ZTIN12OvrenKavisto", "_ZTSN12OvrenKavisto"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool has_symbol_with(const std::set<std::string>& names, std::initializer_list<const char*> parts) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::all_of(parts.begin(), parts.end(), [&](const char* part) { return name.find(part) != std::string::npos; });
  });
}

TEST(KavistoLibrary, ExportsThePlainFunctionsAndTheGameLayerOnly) {
  const std::set<std::string> names = exported_symbols(KAVISTO_LIBRARY);
  ASSERT_FALSE(names.empty()) << "cannot read " << KAVISTO_LIBRARY;
  const std::set<std::string> plain(std::begin(kPlainFunctions), std::end(kPlainFunctions));
  ASSERT_EQ(plain.size(), 63u);
  for (const std::string& name : plain) EXPECT_TRUE(names.count(name)) << "missing " << name;
  for (const std::string& name : names) {
    EXPECT_TRUE(plain.count(name) || is_game_layer_cxx(name)) << "exported by mistake: " << name;
  }
  // The settings helpers a C++ game calls directly.
  EXPECT_TRUE(has_symbol_with(names, {"12OvrenKavisto7SettingIfE5Clamp"}));
  EXPECT_TRUE(has_symbol_with(names, {"12AxisSettings15PlotCurvePoints"}));
  EXPECT_TRUE(has_symbol_with(names, {"25HeadTrackingHelpFunctions"}));
  EXPECT_TRUE(has_symbol_with(names, {"24GazeHeadMixHelpFunctions"}));
}

TEST(KavistoLibrary, LoadingRunsConstructorsOnlyAndStartsNoThread) {
  testsupport::PipeDirectory pipes;
  const size_t before = thread_count();
  void* library = dlopen(KAVISTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(thread_count(), before);
  EXPECT_NE(dlsym(library, "GetApi"), nullptr);
  // The library stays loaded: a second load only adds a reference.
  void* again = dlopen(KAVISTO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(again, library);
  if (again) dlclose(again);
  EXPECT_EQ(thread_count(), before);
}

// A game that obtains the API, runs frames and ends without Shutdown: the
// process exits with its own status, no crash, no sanitizer report.
TEST(KavistoLibrary, AProcessThatNeverShutsDownExitsCleanly) {
  testsupport::PipeDirectory pipes;
  // Through the interfaces, and through the plain functions with the game's
  // handle closed before the end (the library's own reference is then the
  // last one).
  const char* const runs[][2] = {{"0", nullptr}, {"30", nullptr}, {"30", "flat"}};
  for (const auto& run : runs) {
    const char* frames = run[0];
    const char* argv[] = {KAVISTO_EXIT_PROBE, KAVISTO_LIBRARY, frames, run[1], nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, KAVISTO_EXIT_PROBE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7) << "after " << frames << " frames"
                                                                << (run[1] ? " of plain functions" : "");
  }
}

}  // namespace
