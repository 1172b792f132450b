// What the game-facing shared library exports, read from the file itself: the
// dynamic symbol table of the Linux build's ELF object, the export table of
// the Windows build's DLL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Little-endian fields of the file at an offset; 0 past its end.
template <typename T>
T field(const std::vector<char>& bytes, size_t offset) {
  // Stays zero when the field does not fit, so a truncated file gives zeros instead of a read past
  // the buffer.
  T value = 0;
  // Subtracts instead of adding sizeof(T) to the offset, because a huge offset from a damaged
  // header could wrap around. With 100 bytes, a 4-byte field at 98 passes the first test but fails
  // the second, as 4 > 2.
  if (offset <= bytes.size() && sizeof(T) <= bytes.size() - offset)
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The zero-ended text at an offset, cut at the end of the file.
std::string text_at(const std::vector<char>& bytes, size_t offset) {
  if (offset >= bytes.size()) return std::string();
  const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  // Without a terminator, find returns the end and the text runs to the last byte.
  return std::string(start, std::find(start, bytes.end(), '\0'));
}

// The defined, exported symbols of a 64-bit ELF shared object, read from its
// dynamic symbol table (offsets as the ELF-64 format lays them out).
std::set<std::string> elf_exports(const std::vector<char>& bytes) {
  std::set<std::string> names;
  // The ELF header takes 64 bytes, and byte 4 is its class, where 2 means 64-bit. Other files give
  // an empty set.
  if (bytes.size() < 64 || bytes[4] != 2) return names;
  // From the header: where the section table starts, how large one entry is and how many there
  // are.
  const uint64_t sections = field<uint64_t>(bytes, 0x28);
  const uint16_t section_size = field<uint16_t>(bytes, 0x3a);
  const uint16_t section_count = field<uint16_t>(bytes, 0x3c);
  // The section type SHT_DYNSYM. The ordinary symbol table would also list internal names, and
  // stripping removes it.
  constexpr uint32_t kDynamicSymbols = 11;
  constexpr size_t kSymbolSize = 24;
  for (uint16_t i = 0; i < section_count; ++i) {
    const size_t section = sections + static_cast<size_t>(i) * section_size;
    if (field<uint32_t>(bytes, section + 4) != kDynamicSymbols) continue;
    const uint64_t symbols = field<uint64_t>(bytes, section + 0x18);
    // The section size in bytes divided by the entry size, so 240 bytes hold 10 symbols.
    const uint64_t count = field<uint64_t>(bytes, section + 0x20) / kSymbolSize;
    // The field at 0x28 is the index of the linked section, which for a symbol table is its string
    // table.
    const size_t strings_section =
        sections + static_cast<size_t>(field<uint32_t>(bytes, section + 0x28)) * section_size;
    const uint64_t strings = field<uint64_t>(bytes, strings_section + 0x18);
    // Entry 0 is the reserved null symbol.
    for (uint64_t s = 1; s < count; ++s) {
      const size_t symbol = symbols + s * kSymbolSize;
      // The upper four bits are the binding and the lower four the type, so 0x12 is a global
      // function.
      const uint8_t binding = field<uint8_t>(bytes, symbol + 4) >> 4;  // global 1, weak 2
      const uint8_t visibility = field<uint8_t>(bytes, symbol + 5) & 3;
      const uint16_t defined_in = field<uint16_t>(bytes, symbol + 6);
      // Section index 0 marks a symbol the library imports from elsewhere. Local symbols and those
      // without default visibility are skipped as well.
      if (defined_in == 0 || (binding != 1 && binding != 2) || visibility != 0) continue;
      // The symbol stores an offset into the string table, not the text.
      const size_t name = strings + field<uint32_t>(bytes, symbol);
      names.insert(text_at(bytes, name));
    }
  }
  return names;
}

// The exported names of a 64-bit PE file (a DLL), read from its export
// directory (offsets as the PE32+ format lays them out).
std::set<std::string> pe_exports(const std::vector<char>& bytes) {
  std::set<std::string> names;
  // The DOS header keeps the offset of the PE signature at 0x3c.
  const size_t pe = field<uint32_t>(bytes, 0x3c);
  if (pe == 0 || field<uint32_t>(bytes, pe) != 0x00004550) return names;  // "PE\0\0"
  const uint16_t section_count = field<uint16_t>(bytes, pe + 6);
  const uint16_t optional_size = field<uint16_t>(bytes, pe + 20);
  // The signature takes 4 bytes and the file header 20.
  const size_t optional = pe + 24;
  if (field<uint16_t>(bytes, optional) != 0x20b) return names;  // PE32+
  // The export directory is the first data directory, which starts 112 bytes into a PE32+ optional
  // header.
  const uint32_t export_rva = field<uint32_t>(bytes, optional + 112);
  // The section table follows the optional header, whose size is read from the file header because
  // it can vary.
  const size_t sections = optional + optional_size;
  // Where an address of the loaded image lies in the file.
  auto offset_of = [&](uint32_t rva) -> size_t {
    for (uint16_t i = 0; i < section_count; ++i) {
      const size_t section = sections + static_cast<size_t>(i) * 40;
      const uint32_t address = field<uint32_t>(bytes, section + 12);
      // The size in memory and the size in the file can differ, so the larger one bounds the
      // section.
      const uint32_t size = std::max(field<uint32_t>(bytes, section + 8), field<uint32_t>(bytes, section + 16));
      // Testing rva >= address first keeps the unsigned subtraction from wrapping. For a section
      // at 0x1000 stored at file offset 0x400, the address 0x1010 lies at 0x410.
      if (rva >= address && rva - address < size) return field<uint32_t>(bytes, section + 20) + (rva - address);
    }
    // An address in no section maps to the end of the file, where field gives 0 and text_at gives
    // an empty string.
    return bytes.size();
  };
  if (export_rva == 0) return names;
  const size_t directory = offset_of(export_rva);
  // Counts the names, not the functions, so an export that has just an ordinal does not appear.
  const uint32_t count = field<uint32_t>(bytes, directory + 24);
  // An array of 4-byte image addresses, each of which needs its own translation before the name
  // can be read.
  const size_t name_pointers = offset_of(field<uint32_t>(bytes, directory + 32));
  for (uint32_t i = 0; i < count; ++i)
    names.insert(text_at(bytes, offset_of(field<uint32_t>(bytes, name_pointers + 4 * i))));
  return names;
}

// Chooses the reader by the file's first bytes, not by the platform of the test. A file that
// cannot be opened reads as no bytes and gives an empty set, like an unknown format.
std::set<std::string> exported_symbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The literal is split because E is a hexadecimal digit and would otherwise become part of the
  // \x7f escape.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(),
                                       "\x7f"
                                       "ELF",
                                       4) == 0)
    return elf_exports(bytes);
  // 64 bytes cover the DOS header, including the offset at 0x3c that pe_exports starts from.
  if (bytes.size() >= 64 && bytes[0] == 'M' && bytes[1] == 'Z') return pe_exports(bytes);
  return std::set<std::string>();
}

// Matched exactly against the symbol table, so these must be exported under unmangled names. A new
// plain function needs a line here and a new count in the test below.
const char* const kPlainFunctions[] = {
    "ConvertGazePoint",
    "ExtendedViewIsPaused",
    "ExtendedViewPause",
    "ExtendedViewUnPause",
    "GetAimAtGazeFilterGazePoint",
    "GetAimAtGazeFilterSettings",
    "GetApi",
    "GetApiInternal",
    "GetDefaultExtendedViewSettings",
    "GetExtendedViewSettings",
    "GetExtendedViewTransformation",
    "GetGazePoints",
    "GetHMDGaze",
    "GetHeadPoses",
    "GetLatestGazePoint",
    "GetLatestHMDGaze",
    "GetLatestHeadPose",
    "GetObjectsThatTheUserLooksAt",
    "GetResponsiveFilterGazePoint",
    "GetResponsiveFilterSettings",
    "GetStatisticsLiteral",
    "GetTrackerInfo",
    "GetTrackerInfoByUrl",
    "GetTrackerInfos",
    "GetTuningValues",
    "InitializeObjectSelection",
    "IsApiInitialized",
    "IsConnected",
    "IsDeviceEnabled",
    "IsObjectSelectionInitialized",
    "IsPresent",
    "IsStreamSupported",
    "PlotCurvePoints",
    "ResetExtendedViewDefaultHeadPose",
    "SendFeatureDisabled",
    "SendFeatureEnabled",
    "SendFeaturesState",
    "SendStatistics",
    "SetAimAtGazeFilterSettings",
    "SetApplicationName",
    "SetAutoUnsubscribe",
    "SetCameraMaxAnglePitchDown",
    "SetCameraMaxAnglePitchUp",
    "SetCameraMaxAngleYaw",
    "SetCenterStabilization",
    "SetEyeHeadTrackingRatio",
    "SetFeatureList",
    "SetHeadAllPositionAxisSettingsLimitNormalized",
    "SetHeadAllPositionAxisSettingsSensitivity",
    "SetHeadAllRotationAxisSettingsLimitNormalized",
    "SetHeadAllRotationAxisSettingsSensitivity",
    "SetResponsiveFilterSettings",
    "SetTuningValue",
    "Shutdown",
    "StopTracking",
    "TrackHMD",
    "TrackRectangle",
    "TrackTracker",
    "TrackWindow",
    "UnsetAutoUnsubscribe",
    "Update",
    "UpdateExtendedViewSettings",
    "UpdateTrackerInfos",
};

// Works on Itanium mangled names, where each identifier follows its length: 12 is the length of
// OvrenKavisto.
bool is_game_layer_cxx(const std::string& name) {
  // Functions, constant members, vtables and type information of the game
  // layer's namespace.
  for (const char* prefix : {"_ZN12OvrenKavisto", "_ZNK12OvrenKavisto", "_ZTVN12OvrenKavisto", "_ZTIN12OvrenKavisto",
                             "_ZTSN12OvrenKavisto"}) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// All the parts must occur in one and the same name, in any order.
bool has_symbol_with(const std::set<std::string>& names, std::initializer_list<const char*> parts) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::all_of(parts.begin(), parts.end(),
                       [&](const char* part) { return name.find(part) != std::string::npos; });
  });
}

// Checks both directions: each listed function is exported, and nothing is exported beyond the
// list and the game layer's namespace.
TEST(KavistoLibrary, ExportsThePlainFunctionsAndTheGameLayerOnly) {
  const std::set<std::string> names = exported_symbols(KAVISTO_LIBRARY);
  // Stops here, since an empty set would otherwise report every function as missing.
  ASSERT_FALSE(names.empty()) << "cannot read " << KAVISTO_LIBRARY;
  const std::set<std::string> plain(std::begin(kPlainFunctions), std::end(kPlainFunctions));
  // The set drops duplicates, so a name listed twice makes the count fall short.
  ASSERT_EQ(plain.size(), 63u);
  for (const std::string& name : plain) EXPECT_TRUE(names.count(name)) << "missing " << name;
  for (const std::string& name : names) {
    EXPECT_TRUE(plain.count(name) || is_game_layer_cxx(name)) << "exported by mistake: " << name;
  }
  // The settings helpers a C++ game calls directly.
  EXPECT_TRUE(has_symbol_with(names, {"12OvrenKavisto7SettingIfE5Clamp"}));
  // Matching a part of the mangled name leaves the parameter types open.
  EXPECT_TRUE(has_symbol_with(names, {"12AxisSettings15PlotCurvePoints"}));
  EXPECT_TRUE(has_symbol_with(names, {"25HeadTrackingHelpFunctions"}));
  EXPECT_TRUE(has_symbol_with(names, {"24GazeHeadMixHelpFunctions"}));
}

}  // namespace
