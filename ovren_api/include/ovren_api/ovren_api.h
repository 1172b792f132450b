// Tracker access layer: the interfaces the game-facing layer calls and the
// records that travel upward through the sample channels.
//
// Interfaces are pure abstract classes without data and without a virtual
// destructor: every object behind them lives inside the process-wide device
// manager and is never deleted through an interface pointer. The order of the
// virtual operations is part of the contract.
#ifndef OVREN_API_OVREN_API_H
#define OVREN_API_OVREN_API_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace OvrenAPI {

// Name under which the device manager is found.
constexpr const char* kCoreApiInterfaceName = "Ovren Kavisto Core API 1";

// Index result meaning "no record".
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Stream numbering

enum class StreamType : uint32_t {
  Presence = 0,
  Head = 1,
  GazeOS = 2,
  Gaze = 3,
  Foveation = 4,
  EyeInfo = 5,
  HMD = 6,
  UnfilteredGaze = 7,
};

constexpr uint32_t kStreamTypeCount = 8;

// One bit (1 << StreamType) per stream. Masks travel as u32 of which only the
// low 16 bits are used.
enum class StreamFlags : uint32_t {
  None = 0,
  Presence = 1u << 0,
  Head = 1u << 1,
  GazeOS = 1u << 2,
  Gaze = 1u << 3,
  Foveation = 1u << 4,
  EyeInfo = 1u << 5,
  HMD = 1u << 6,
  UnfilteredGaze = 1u << 7,
};

constexpr uint32_t StreamBit(StreamType type) { return 1u << static_cast<uint32_t>(type); }

constexpr StreamFlags operator|(StreamFlags a, StreamFlags b) {
  return static_cast<StreamFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr StreamFlags operator&(StreamFlags a, StreamFlags b) {
  return static_cast<StreamFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
inline StreamFlags& operator|=(StreamFlags& a, StreamFlags b) {
  a = a | b;
  return a;
}

// ---------------------------------------------------------------------------
// Device records

enum class DeviceState : uint32_t {
  None = 0,         // placeholder record, or a device that could not be created
  Created = 1,      // neither gaze nor head pose offered
  HeadPose = 2,     // head pose only
  Gaze = 3,         // gaze only
  GazeAndHead = 4,  // gaze and head pose
  Wearable = 5,     // head-mounted display
};

// Kind argument of the finder's queries.
enum class DeviceKind : uint32_t {
  AnyDesktop = 1,   // states 1 to 4
  HeadPose = 2,     // states 2 and 4
  Gaze = 3,         // states 3 and 4
  GazeAndHead = 4,  // state 4
  Wearable = 5,     // state 5
};

// The Windows POINT and RECT shapes (right and bottom exclusive).
struct Point {
  int32_t x;
  int32_t y;
};

struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

constexpr size_t kDeviceUrlSize = 256;
constexpr size_t kDeviceNameSize = 64;
constexpr size_t kDisplayNameSize = 64;
constexpr size_t kDeviceInformationSize = 256;
constexpr size_t kDeviceInformationCount = 4;
constexpr uint32_t kMaxDeviceRecords = 8;

struct DeviceInfo {
  uint32_t index;         // own position in the finder's table
  uint32_t state;         // DeviceState
  uint32_t capabilities;  // StreamFlags
  Rect displayRect;       // monitor the device is mounted on
  uint32_t displayWidthMm;
  uint32_t displayHeightMm;
  char url[kDeviceUrlSize];
  char deviceName[kDeviceNameSize];
  char displayName[kDisplayNameSize];  // adapter device name, "\\.\DISPLAYn"
  char deviceInformation[kDeviceInformationCount][kDeviceInformationSize];
};

// ---------------------------------------------------------------------------
// Sample records. The channels copy them as raw bytes of their size, so the
// layouts below (natural alignment) are fixed.

struct OvrenPresence {
  int64_t timestampUs;
  uint32_t reserved;
  uint32_t status;  // 0 unknown, 1 present, 2 away
};

struct OvrenHead {
  int64_t timestampUs;
  uint32_t reserved;
  uint32_t validity;  // 1, 2, 4 position x, y, z; 8, 16, 32 rotation x, y, z
  float position[3];
  float rotation[3];
};

// Normalised display coordinates: 0,0 top-left, 1,1 bottom-right.
struct OvrenGaze {
  int64_t timestampUs;
  float x;
  float y;
};

struct OvrenGazeOS {
  int64_t timestampUs;
  int32_t x;  // pixels
  int32_t y;
};

struct OvrenPoint2 {
  float x;
  float y;
};

struct OvrenFoveation {
  int64_t timestampUs;
  OvrenPoint2 first;
  OvrenPoint2 second;
  OvrenPoint2 combined;
};

// The only record with its coordinates before the time stamp.
struct OvrenUnfilteredGaze {
  float x;
  float y;
  int64_t timestampUs;
  uint8_t valid;
};

struct OvrenEyeInfo {
  int64_t timestampUs;
  float first[3];
  float second[3];
  float combined[3];
  float scalar[3];  // first eye, second eye, combined
};

// Eye validity bits of OvrenHMD (second eye: shifted by kHmdSecondEyeShift).
enum HmdEyeBits : uint32_t {
  kHmdEyeOrigin = 1u << 0,
  kHmdEyeDirection = 1u << 1,
  kHmdEyePosition2d = 1u << 2,
  kHmdEyeScalar = 1u << 3,
  kHmdEyeScalar2 = 1u << 4,
};
constexpr uint32_t kHmdSecondEyeShift = 5;

struct HMDEye {
  float origin[3];      // eye bit 0
  float direction[3];   // eye bit 1
  float position2d[2];  // eye bit 2
  float scalar;         // eye bit 3
  float scalar2;        // eye bit 4
};

struct OvrenHMD {
  int64_t timestampUs;
  uint32_t reserved;
  uint32_t validity;  // bits 0-4 first eye, 5-9 second eye
  HMDEye first;
  HMDEye second;
};

static_assert(sizeof(OvrenPresence) == 16, "OvrenPresence layout");
static_assert(sizeof(OvrenHead) == 40, "OvrenHead layout");
static_assert(sizeof(OvrenGaze) == 16, "OvrenGaze layout");
static_assert(sizeof(OvrenGazeOS) == 16, "OvrenGazeOS layout");
static_assert(sizeof(OvrenFoveation) == 32, "OvrenFoveation layout");
static_assert(sizeof(OvrenUnfilteredGaze) == 24, "OvrenUnfilteredGaze layout");
static_assert(offsetof(OvrenUnfilteredGaze, timestampUs) == 8, "OvrenUnfilteredGaze time stamp");
static_assert(sizeof(OvrenEyeInfo) == 56, "OvrenEyeInfo layout");
static_assert(sizeof(HMDEye) == 40, "HMDEye layout");
static_assert(sizeof(OvrenHMD) == 96, "OvrenHMD layout");

// ---------------------------------------------------------------------------
// Interfaces

class IOvrenCustomMemoryAllocator {
 public:
  virtual void* malloc(size_t size) = 0;
  virtual bool free(void* block) = 0;

 protected:
  ~IOvrenCustomMemoryAllocator() = default;
};

class IOvrenThread {
 public:
  virtual bool start(void (*entry)(void*), void* argument) = 0;
  virtual bool isJoinable() = 0;
  virtual void join() = 0;
  virtual bool hasFinished() = 0;

 protected:
  ~IOvrenThread() = default;
};

class IOvrenThreading {
 public:
  virtual IOvrenThread* acquireThread() = 0;
  virtual void releaseThread(IOvrenThread* thread) = 0;

 protected:
  ~IOvrenThreading() = default;
};

// Results of IMiddlewareService operations.
enum MiddlewareResult : int32_t {
  kMiddlewareDone = 0,
  kMiddlewareClientFailed = 1,  // the status holds the client's error
  kMiddlewareBusy = 2,
  kMiddlewareNoClient = 3,
  kMiddlewareNothingToReconnect = 4,
};

class IMiddlewareService {
 public:
  virtual int32_t getDisplayInfo(DeviceInfo& device, int32_t* status) = 0;
  virtual int32_t sendStatistics(const char* name, const char* value, int32_t* status) = 0;
  virtual int32_t reconnect(int32_t* status) = 0;

 protected:
  ~IMiddlewareService() = default;
};

// What IOvrenDeviceFinder::getState answers.
enum FinderState : uint32_t {
  kFinderIdle = 0,
  kFinderStopping = 1,  // continuous scanning asked to stop
  kFinderScanningContinuously = 2,
  kFinderSingleScan = 3,
};

// What IOvrenDevice::getState answers of its device thread.
enum DeviceThreadState : uint32_t {
  kDeviceThreadStopped = 0,
  kDeviceThreadStopping = 1,
  kDeviceThreadRunning = 2,
  kDeviceThreadStarting = 3,  // starting, or switching to another device
  kDeviceThreadConnecting = 4,
};

class IOvrenDeviceFinder {
 public:
  // A FinderState.
  virtual uint32_t getState() = 0;
  // 0 started, 1 not initialised, 2 no thread, 3 busy, 4 other mode running.
  virtual uint32_t start(bool continuous) = 0;
  virtual void stop() = 0;
  virtual uint32_t getDeviceCount() = 0;
  virtual const DeviceInfo* getDeviceInfo(uint32_t index) = 0;
  virtual uint32_t findDeviceByUrl(const char* url) = 0;
  virtual uint32_t findDeviceAtPoint(const Point* point) = 0;
  virtual uint32_t findDeviceForRect(const Rect* rect) = 0;
  virtual uint32_t findDeviceByKind(uint32_t kind) = 0;
  virtual uint32_t findDeviceByKindAtPoint(uint32_t kind, const Point* point) = 0;
  virtual uint32_t findDeviceByKindForRect(uint32_t kind, const Rect* rect) = 0;
  virtual bool isDeviceConnected(uint32_t index) = 0;
  virtual void setUsageMode(bool usageMode) = 0;

 protected:
  ~IOvrenDeviceFinder() = default;
};

class IOvrenDevice {
 public:
  // A DeviceThreadState.
  virtual uint32_t getState() = 0;
  virtual bool isEnabled() = 0;
  virtual uint32_t getSubscription() = 0;
  virtual const DeviceInfo* getDeviceInfo() = 0;
  // 0 started, 1 not initialised, 2 no thread, 3 busy, 4 stopping,
  // 5 index out of range, 6 mask outside the capabilities.
  virtual uint32_t start(uint32_t deviceIndex, uint32_t streamMask) = 0;
  // 0 accepted, 3 busy, 6 mask outside the capabilities.
  virtual uint32_t subscribe(uint32_t streamMask) = 0;
  virtual void stop() = 0;

 protected:
  ~IOvrenDevice() = default;
};

template <typename Record>
class IOvrenStream {
 public:
  // The oldest sample not yet taken by this consumer, or false when none.
  virtual bool pop(Record& out) = 0;

 protected:
  ~IOvrenStream() = default;
};

class IOvrenStreamPresence : public IOvrenStream<OvrenPresence> {
 protected:
  ~IOvrenStreamPresence() = default;
};
class IOvrenStreamHead : public IOvrenStream<OvrenHead> {
 protected:
  ~IOvrenStreamHead() = default;
};
class IOvrenStreamGazeOS : public IOvrenStream<OvrenGazeOS> {
 protected:
  ~IOvrenStreamGazeOS() = default;
};
class IOvrenStreamGaze : public IOvrenStream<OvrenGaze> {
 protected:
  ~IOvrenStreamGaze() = default;
};
class IOvrenStreamUnfilteredGaze : public IOvrenStream<OvrenUnfilteredGaze> {
 protected:
  ~IOvrenStreamUnfilteredGaze() = default;
};
class IOvrenStreamFoveation : public IOvrenStream<OvrenFoveation> {
 protected:
  ~IOvrenStreamFoveation() = default;
};
class IOvrenStreamEyeInfo : public IOvrenStream<OvrenEyeInfo> {
 protected:
  ~IOvrenStreamEyeInfo() = default;
};
class IOvrenStreamHMD : public IOvrenStream<OvrenHMD> {
 protected:
  ~IOvrenStreamHMD() = default;
};

constexpr size_t kScratchTextSize = 256;

class IOvrenScratch {
 public:
  virtual char* getWriteBuffer() = 0;
  virtual void publish() = 0;
  virtual bool fetch() = 0;
  virtual const char* getReadBuffer() = 0;
  virtual const char* fetchAndRead() = 0;

 protected:
  ~IOvrenScratch() = default;
};

class IOvrenMessaging {
 public:
  virtual void clear() = 0;
  virtual bool post(uint64_t message) = 0;
  virtual bool pop(uint64_t& message) = 0;

 protected:
  ~IOvrenMessaging() = default;
};

class IOvrenDeviceContext {
 public:
  virtual IOvrenDevice* getDevice() = 0;
  virtual IOvrenStreamPresence* getPresenceStream() = 0;
  virtual IOvrenStreamHead* getHeadStream() = 0;
  virtual IOvrenStreamGazeOS* getGazeOSStream() = 0;
  virtual IOvrenStreamGaze* getGazeStream() = 0;
  virtual IOvrenStreamUnfilteredGaze* getUnfilteredGazeStream() = 0;
  virtual IOvrenStreamFoveation* getFoveationStream() = 0;
  virtual IOvrenStreamEyeInfo* getEyeInfoStream() = 0;
  virtual IOvrenStreamHMD* getHMDStream() = 0;
  virtual IOvrenScratch* getScratch() = 0;
  virtual IOvrenMessaging* getMessaging() = 0;

 protected:
  ~IOvrenDeviceContext() = default;
};

class IOvrenStatisticsMessageHandler {
 public:
  virtual bool isFree() = 0;
  virtual bool post(const char* name, const char* value) = 0;

 protected:
  ~IOvrenStatisticsMessageHandler() = default;
};

// Windows' wingdi.h defines ERROR as a macro; the level keeps its name, so a
// unit that includes both still declares it.
#pragma push_macro("ERROR")
#undef ERROR
enum LogLevel : uint32_t {
  TRACE = 0,
  DEBUG = 1,
  LOG = 2,
  WARNING = 3,
  ERROR = 4,
};
#pragma pop_macro("ERROR")

enum LogCategory : uint32_t {
  LOG_CATEGORY_USER = 0x80000000u,
  LOG_CATEGORY_UNSPECIFIED = 0x40000000u,
  LOG_CATEGORY_CORE = 0x20000000u,
  LOG_CATEGORY_CONNECTION = 0x10000000u,
  LOG_CATEGORY_MEMORY = 0x08000000u,
  LOG_CATEGORY_RIVENTA_INTERNAL = 0x04000000u,
  LOG_CATEGORY_MIDDLEWARELIB_INTERNAL = 0x02000000u,
  LOG_CATEGORY_CUSTOM_MASK = 0x0000FFFFu,
};

// level, category, text, size of the text in bytes including its zero, user data
using LogCallback = void (*)(uint32_t level, uint32_t category, const char* text, int64_t size, void* userData);

class IOvrenLogger {
 public:
  virtual void setCallback(LogCallback callback, void* userData, uint32_t minimumLevel, uint32_t categoryMask) = 0;
  virtual void setCallback(LogCallback callback, void* userData) = 0;
  virtual void setDebugOutput(bool enabled, uint32_t minimumLevel, uint32_t categoryMask) = 0;
  virtual void setCustomCategoryNames(const char* const* names) = 0;
  virtual void log(uint32_t level, uint32_t category, const char* format, ...)
      __attribute__((format(printf, 4, 5))) = 0;
  virtual void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
  virtual void log(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;

 protected:
  ~IOvrenLogger() = default;
};

class IOvrenAPI {
 public:
  virtual bool initialize(IOvrenThreading* threading, IOvrenCustomMemoryAllocator* clientAllocator,
                          IOvrenCustomMemoryAllocator* middlewareAllocator, IMiddlewareService* middleware,
                          bool usageMode) = 0;
  virtual int32_t shutdown(bool keepStreams) = 0;
  virtual bool isInitialized() = 0;
  virtual IOvrenDeviceFinder* getDeviceFinder() = 0;
  virtual IOvrenDeviceContext* getDeviceContext(uint32_t deviceSlot, bool second) = 0;
  virtual IOvrenStatisticsMessageHandler* getStatisticsMessageHandler() = 0;
  virtual IOvrenLogger* getLogger() = 0;

 protected:
  ~IOvrenAPI() = default;
};

// The process-wide device manager when name is exactly kCoreApiInterfaceName.
IOvrenAPI* findApiByName(const char* name);
// Module-load hook; called before findApiByName.
void loadApiModule(const char* name);

}  // namespace OvrenAPI

#endif  // OVREN_API_OVREN_API_H
