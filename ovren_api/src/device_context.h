// A consumer's view of a device thread: eight sample streams, a scratch pad
// and a message pipe shared with the linked partner context.
#ifndef OVREN_API_SRC_DEVICE_CONTEXT_H
#define OVREN_API_SRC_DEVICE_CONTEXT_H

#include <cstdint>

#include "lock_free_channel.h"
#include "ovren_api/ovren_api.h"

namespace OvrenAPI {

// Joins one channel to the array it works in. Consumers get the stream through Interface and take
// records with pop, while the device thread uses the concrete type to push and clear.
template <typename Interface, typename Record>
class TOvrenStream : public Interface {
 public:
  static constexpr uint32_t kCapacity = 32;

  TOvrenStream() : channel_(storage_, sizeof(Record), kCapacity) {}

  bool pop(Record& out) override { return channel_.pop(&out); }
  void push(const Record& record) { channel_.push(&record); }
  void clear() { channel_.clear(); }

 private:
  LockFreeChannel channel_;
  // Room for 4 * 32 = 128 records, though the channel is given a capacity of 32. The channel holds
  // this address, so the array must live as long as it does.
  Record storage_[4 * kCapacity];
};

class OvrenStreamPresence : public TOvrenStream<IOvrenStreamPresence, OvrenPresence> {};
class OvrenStreamHead : public TOvrenStream<IOvrenStreamHead, OvrenHead> {};
class OvrenStreamGazeOS : public TOvrenStream<IOvrenStreamGazeOS, OvrenGazeOS> {};
class OvrenStreamGaze : public TOvrenStream<IOvrenStreamGaze, OvrenGaze> {};
class OvrenStreamUnfilteredGaze : public TOvrenStream<IOvrenStreamUnfilteredGaze, OvrenUnfilteredGaze> {};
class OvrenStreamFoveation : public TOvrenStream<IOvrenStreamFoveation, OvrenFoveation> {};
class OvrenStreamEyeInfo : public TOvrenStream<IOvrenStreamEyeInfo, OvrenEyeInfo> {};
class OvrenStreamHMD : public TOvrenStream<IOvrenStreamHMD, OvrenHMD> {};

// Writes go to the pad's own buffer and reads come from the partner's, so each side publishes
// without touching what it reads. With no partner set, reads fall back to the own buffer.
class OvrenScratchPad : public IOvrenScratch {
 public:
  char* getWriteBuffer() override { return own_.writeBuffer(); }
  void publish() override { own_.publish(); }
  bool fetch() override { return source().fetch(); }
  const char* getReadBuffer() override { return source().readBuffer(); }
  const char* fetchAndRead() override {
    // The result of fetch is dropped, so the caller gets the current read buffer in either case;
    // call fetch itself to learn the outcome.
    source().fetch();
    return source().readBuffer();
  }

  void setReadSource(TripleBuffer* source) { readSource_ = source; }
  TripleBuffer* own() { return &own_; }

 private:
  TripleBuffer& source() { return readSource_ != nullptr ? *readSource_ : own_; }

  TripleBuffer own_;
  // Not owned, and a plain pointer: the partner must outlive the link, and link or unlink must not
  // run while another thread reads.
  TripleBuffer* readSource_ = nullptr;
};

class OvrenMessaging : public IOvrenMessaging {
 public:
  OvrenMessaging() : channel_(storage_, sizeof(uint64_t), kCapacity) {}

  // Empties the own channel, which holds what this side posted. When linked, messages waiting to
  // be popped here sit in the partner's channel and stay.
  void clear() override { channel_.clear(); }
  bool post(uint64_t message) override { return channel_.tryPush(&message); }
  bool pop(uint64_t& message) override { return source().pop(&message); }

  void setReadSource(LockFreeChannel* source) { readSource_ = source; }
  LockFreeChannel* own() { return &channel_; }

 private:
  static constexpr uint32_t kCapacity = 32;
  LockFreeChannel& source() { return readSource_ != nullptr ? *readSource_ : channel_; }

  LockFreeChannel channel_;
  uint64_t storage_[4 * kCapacity];
  LockFreeChannel* readSource_ = nullptr;
};

class OvrenDeviceContext : public IOvrenDeviceContext {
 public:
  IOvrenDevice* getDevice() override { return owner_; }
  IOvrenStreamPresence* getPresenceStream() override { return &presence; }
  IOvrenStreamHead* getHeadStream() override { return &head; }
  IOvrenStreamGazeOS* getGazeOSStream() override { return &gazeOS; }
  IOvrenStreamGaze* getGazeStream() override { return &gaze; }
  IOvrenStreamUnfilteredGaze* getUnfilteredGazeStream() override { return &unfilteredGaze; }
  IOvrenStreamFoveation* getFoveationStream() override { return &foveation; }
  IOvrenStreamEyeInfo* getEyeInfoStream() override { return &eyeInfo; }
  IOvrenStreamHMD* getHMDStream() override { return &hmd; }
  IOvrenScratch* getScratch() override { return &scratch_; }
  IOvrenMessaging* getMessaging() override { return &messaging_; }

  void link(IOvrenDevice* owner, OvrenDeviceContext& partner);
  // Posted messages and scratch contents are kept whatever keepStreams says; it decides only
  // whether unread samples are dropped.
  void unlink(bool keepStreams);

  // Producer side, used by the owning device thread.
  OvrenStreamPresence presence;
  OvrenStreamHead head;
  OvrenStreamGazeOS gazeOS;
  OvrenStreamGaze gaze;
  OvrenStreamUnfilteredGaze unfilteredGaze;
  OvrenStreamFoveation foveation;
  OvrenStreamEyeInfo eyeInfo;
  OvrenStreamHMD hmd;

 private:
  // Null before link and after unlink, so getDevice returns null then.
  IOvrenDevice* owner_ = nullptr;
  OvrenScratchPad scratch_;
  OvrenMessaging messaging_;
};

}  // namespace OvrenAPI

#endif
