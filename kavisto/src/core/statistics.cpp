/*
 * Builds text pairs about the application, its features and its trackers and feeds them to a
 * mailbox that may be busy. SendStatistics posts at once when nothing waits and the mailbox is
 * free, otherwise it queues. Update sends the one-time environment report, keeps the heart beat
 * going and posts at most one waiting pair per call from the queue. Initialize must come first:
 * until then SendStatistics, the feature senders and Update do nothing.
 */
#include "core/statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace OvrenKavisto {
namespace {

// The order must match the StatisticsLiteral indices, since Literal looks a text up by position
// without a range check.
const char* const kLiterals[StatisticsLiteralCount] = {
    "Enabled",
    "Disabled",
    "Changed to enabled",
    "Changed to disabled",
    "started",
    "stopped",
    "#",
    "AutoPause",
    "CharacterAwareness",
    "EnvironmentalAwareness",
    "ObjectAwareness",
    "BungeeZoom",
    "ZoomAtGaze",
    "CleanUI",
    "DynamicDepthOfField",
    "DynamicLightAdaptation",
    "FlashlightControl",
    "PeripheralEffects",
    "AutoTurn",
    "ExtendedView",
    "FreeView",
    "AimAtGaze",
    "CoverAtGaze",
    "MarkAtGaze",
    "InteractAtGaze",
    "HackAtGaze",
    "ThrowAtGaze",
    "TeleportToGaze",
    "JumpAtGaze",
    "FireAtGaze",
    "FoveatedRendering",
    "WheelMenu",
    "CursorWarp",
    "CenterAtGaze",
    "DisplayCount",
    "EyetrackerInfo",
    "DisplayWhereTheGameRuns",
};

const char* Literal(int index) { return kLiterals[index]; }

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

void StatisticsQueue::Push(const char* name, const char* value) {
  platform_text_copy(messages[tail].name, sizeof(messages[tail].name), name);
  platform_text_copy(messages[tail].value, sizeof(messages[tail].value), value);
  const int32_t next = (tail + 1) % kCapacity;
  // Head equals tail both on an empty and on a full ring; the flag tells them apart. On a full
  // ring with both at 31, slot 31 is overwritten and both move to 0, so the next oldest pair
  // becomes the front.
  if (tail == head && !empty) head = next;
  tail = next;
  empty = false;
}

void StatisticsQueue::Pop() {
  if (empty) return;
  head = (head + 1) % kCapacity;
  // Head catching up with tail after a removal means the last pair is gone.
  if (head == tail) empty = true;
}

void Statistics::Initialize(const char* name, OvrenAPI::IOvrenAPI* manager, IStreamsProvider* streams,
                            ITrackerController* controller, IOperatingSystemAPI* os) {
  deviceManager = manager;
  streamsProvider = streams;
  trackerController = controller;
  operatingSystem = os;
  initialized = true;
  if (name) {
    applicationNameLength = static_cast<uint32_t>(std::strlen(name));
    platform_text_copy(applicationName, kApplicationNameSize, name);
  }
  if (trackerController) trackerController->UpdateTrackerInfos();
}

void Statistics::SetFeatureList(const FeatureEntry* list, int count) {
  // A null or empty list is ignored, so the features set earlier stay in force.
  if (!list || count < 1) return;
  std::memset(features, 0, sizeof(features));
  // Entries past the 64th are dropped.
  featureCount = std::min(count, kMaxFeatures);
  for (int i = 0; i < featureCount; ++i) {
    features[i].id = list[i].Id;
    features[i].enabled = list[i].Enabled;
    platform_text_copy(features[i].name, sizeof(features[i].name), OrEmpty(list[i].Name));
  }
}

const char* Statistics::GetStatisticsLiteral(int index) {
  // The index comes from the caller, so it is checked here before Literal uses it.
  if (index < 0 || index >= StatisticsLiteralCount) return "";
  return Literal(index);
}

OvrenAPI::IOvrenStatisticsMessageHandler* Statistics::Mailbox() const {
  return deviceManager ? deviceManager->getStatisticsMessageHandler() : nullptr;
}

bool Statistics::MailboxFree() const {
  OvrenAPI::IOvrenStatisticsMessageHandler* mailbox = Mailbox();
  return mailbox && mailbox->isFree();
}

bool Statistics::PostToMailbox(const char* name, const char* value) {
  if (!initialized || !name || !value || !statisticsEnabled) return false;
  OvrenAPI::IOvrenStatisticsMessageHandler* mailbox = Mailbox();
  if (!mailbox || !mailbox->isFree()) return false;
  return mailbox->post(name, value);
}

bool Statistics::SendStatistics(const char* message, const char* value) {
  if (!initialized || !message || !value) return false;
  // Direct posting needs an empty queue, or a new pair would overtake older ones still waiting.
  // The true result says that the arguments were usable, not that the pair has reached the
  // mailbox.
  if (queue.IsEmpty() && MailboxFree()) {
    PostToMailbox(message, value);
  } else {
    queue.Push(message, value);
  }
  return true;
}

void Statistics::FeatureMessage(const Feature& feature, char (&out)[kStatisticsTextSize]) const {
  std::snprintf(out, sizeof(out), "%s%s%s", applicationName, Literal(StatisticsLiteralSeparator), feature.name);
}

void Statistics::SendFeatureChange(uint32_t id, bool enabled) {
  if (!initialized || featureCount <= 0) return;
  Feature* match = nullptr;
  for (int i = 0; i < featureCount; ++i) {
    // The loop runs on after a hit, so with duplicate ids the last entry wins.
    if (features[i].id == id) match = &features[i];
  }
  if (!match) return;
  // Stored as well as sent, so that a later SendFeaturesState reports the new state.
  match->enabled = enabled;
  char message[kStatisticsTextSize];
  FeatureMessage(*match, message);
  SendStatistics(message, Literal(enabled ? StatisticsLiteralChangedToEnabled : StatisticsLiteralChangedToDisabled));
}

void Statistics::SendFeatureEnabled(uint32_t id) { SendFeatureChange(id, true); }

void Statistics::SendFeatureDisabled(uint32_t id) { SendFeatureChange(id, false); }

void Statistics::SendFeaturesState() {
  if (!initialized || featureCount <= 0) return;
  for (int i = 0; i < featureCount; ++i) {
    char message[kStatisticsTextSize];
    FeatureMessage(features[i], message);
    SendStatistics(message, Literal(features[i].enabled ? StatisticsLiteralEnabled : StatisticsLiteralDisabled));
  }
}

void Statistics::SendEnvironmentReport(const TrackerInfo* infos, int count) {
  char message[kStatisticsTextSize];
  char value[kStatisticsTextSize];
  const char* separator = Literal(StatisticsLiteralSeparator);
  SendStatistics(applicationName, Literal(StatisticsLiteralStarted));

  std::snprintf(message, sizeof(message), "%s%s%s", applicationName, separator, Literal(StatisticsLiteralDisplayCount));
  // Without an operating system API the count is reported as 0.
  std::snprintf(value, sizeof(value), "%d", operatingSystem ? operatingSystem->GetDisplayCount() : 0);
  SendStatistics(message, value);

  std::snprintf(message, sizeof(message), "%s%s%s", applicationName, separator,
                Literal(StatisticsLiteralEyetrackerInfo));
  // A null list sends no tracker pairs; otherwise there is one pair per tracker, all under the
  // same message text.
  for (int i = 0; infos && i < count; ++i) {
    std::snprintf(value, sizeof(value), "%s%s%s", OrEmpty(infos[i].DeviceInformation[0]), separator,
                  OrEmpty(infos[i].DisplayName));
    SendStatistics(message, value);
  }

  char displayName[kStatisticsTextSize] = {};
  if (operatingSystem && operatingSystem->GetActiveWindowDisplayName(displayName, sizeof(displayName))) {
    std::snprintf(message, sizeof(message), "%s%s%s", applicationName, separator,
                  Literal(StatisticsLiteralDisplayWhereTheGameRuns));
    std::snprintf(value, sizeof(value), "%s", displayName);
    SendStatistics(message, value);
  }
}

void Statistics::SendHeartBeat() {
  char value[kStatisticsTextSize];
  // For an application named Demo with 12.5 of 600 seconds present, the value reads
  // Demo#Present:12.500000#600.000000.
  std::snprintf(value, sizeof(value), "%s#Present:%f#%f", applicationName, static_cast<double>(presentSeconds),
                static_cast<double>(secondsSinceHeartBeat));
  SendStatistics("KVO Heart Beat", value);
}

void Statistics::Update(float dt) {
  if (!initialized) return;
  if (environmentReportPending && trackerController) {
    const TrackerInfo* infos = nullptr;
    int count = 0;
    // While the controller has no infos to give, the report stays pending and is tried again on
    // the next call.
    if (trackerController->GetTrackerInfos(&infos, &count)) {
      SendEnvironmentReport(infos, count);
      environmentReportPending = false;
    }
  }
  secondsSinceHeartBeat += dt;
  // With StreamsProvider behind the interface, IsPresent also renews the demand for the Presence
  // stream, so this check keeps that stream subscribed.
  if (streamsProvider && trackerController && streamsProvider->IsPresent() && trackerController->IsConnected()) {
    presentSeconds += dt;
  }
  if (secondsSinceHeartBeat >= heartBeatInterval) {
    SendHeartBeat();
    // Time past the interval is dropped, not carried over: a beat sent at 600.4 seconds restarts
    // the count from 0.
    secondsSinceHeartBeat = 0.0f;
    presentSeconds = 0.0f;
  }
  if (!queue.IsEmpty() && MailboxFree()) {
    const StatisticsMessage& front = queue.Front();
    // The front reference points into the ring, so Pop comes after the post. A refused post leaves
    // the pair in front for the next call.
    if (PostToMailbox(front.name, front.value)) queue.Pop();
  }
}

}  // namespace OvrenKavisto
