// Usage statistics: (message, value) text pairs handed to the device layer's
// single-slot mailbox, with a queue for pairs that find it busy.
#ifndef KAVISTO_CORE_STATISTICS_H
#define KAVISTO_CORE_STATISTICS_H

#include <cstdint>

#include "kavisto/interfaces.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

// Holds the longest feature message: 64 characters of application name, the separator, 128 of
// feature name and the terminator make 194 bytes.
constexpr int kStatisticsTextSize = 256;

// Owns copies of both texts, so a pair can wait in the queue after the caller's strings are gone.
struct StatisticsMessage {
  char name[kStatisticsTextSize];
  char value[kStatisticsTextSize];
};

// A ring of 32 pairs; a push onto a full ring overwrites the oldest.
class StatisticsQueue {
 public:
  static constexpr int kCapacity = 32;
  void Push(const char* name, const char* value);
  // Check IsEmpty first: on an empty ring this returns a slot with old or blank text. The
  // reference stays good until a Push reuses the slot.
  const StatisticsMessage& Front() const { return messages[head]; }
  void Pop();
  bool IsEmpty() const { return empty; }

 private:
  StatisticsMessage messages[kCapacity] = {};
  int32_t head = 0;
  // The slot the next Push writes; on a full ring it is also the oldest pair.
  int32_t tail = 0;
  bool empty = true;
};

// Borrows its collaborators as bare pointers. Each may be null, which switches off just the part
// that needs it, but those given must outlive this object's use of them.
class Statistics final : public IInternalStatistics {
 public:
  static constexpr int kMaxFeatures = 64;
  static constexpr int kFeatureNameSize = 129;
  static constexpr int kApplicationNameSize = 65;

  void SetFeatureList(const FeatureEntry* list, int count) override;
  const char* GetStatisticsLiteral(int index) override;
  void SendFeatureEnabled(uint32_t id) override;
  void SendFeatureDisabled(uint32_t id) override;
  void SendFeaturesState() override;
  void DisableStatistics() override { statisticsEnabled = false; }
  void EnableStatistics() override { statisticsEnabled = true; }
  bool SendStatistics(const char* message, const char* value) override;

  void Initialize(const char* name, OvrenAPI::IOvrenAPI* manager, IStreamsProvider* streams,
                  ITrackerController* controller, IOperatingSystemAPI* os);
  bool IsInitialized() const { return initialized; }
  void Update(float dt);

 private:
  struct Feature {
    uint32_t id;
    bool enabled;
    char name[kFeatureNameSize];
  };

  OvrenAPI::IOvrenStatisticsMessageHandler* Mailbox() const;
  bool MailboxFree() const;
  bool PostToMailbox(const char* name, const char* value);
  void SendFeatureChange(uint32_t id, bool enabled);
  void FeatureMessage(const Feature& feature, char (&out)[kStatisticsTextSize]) const;
  void SendEnvironmentReport(const TrackerInfo* infos, int count);
  void SendHeartBeat();

  bool initialized = false;
  // Cleared after the first report, so the environment is described once per object.
  bool environmentReportPending = true;
  // While false, PostToMailbox refuses every pair and Update leaves the queued ones in place.
  bool statisticsEnabled = true;
  char applicationName[kApplicationNameSize] = {};
  uint32_t applicationNameLength = 0;
  int32_t featureCount = 0;
  Feature features[kMaxFeatures] = {};
  StatisticsQueue queue;
  OvrenAPI::IOvrenAPI* deviceManager = nullptr;
  IStreamsProvider* streamsProvider = nullptr;
  ITrackerController* trackerController = nullptr;
  IOperatingSystemAPI* operatingSystem = nullptr;
  float heartBeatInterval = 600.0f;
  float secondsSinceHeartBeat = 0.0f;
  // The share of secondsSinceHeartBeat during which a user was present and the tracker connected;
  // both restart together after each beat.
  float presentSeconds = 0.0f;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_STATISTICS_H
