// The simulated tracker's answers to requests.
#include "sim_tracker_internal.h"

#include <algorithm>

#include "platform/crypto.h"
#include "platform/random.h"

namespace sim {

// Answers request packets: handle_packet records the request, lets a refusal set for its code win,
// and otherwise builds fields and an error word in a switch on the code, which answer sends.
// Setting requests store values in the tracker that the matching queries return later, so these
// are shared by all connections, while stream subscriptions belong to the one connection. Opening
// the realm takes two requests in order: 1900 creates the challenge and 1910 compares the client's
// reply with what realm_answer computes for it.
std::vector<uint8_t> SimTracker::realm_answer(const std::string& key, const std::vector<uint8_t>& challenge) {
  // The key is the 32 characters as text with their terminating zero.
  std::vector<uint8_t> out(PLATFORM_HMAC_MD5_SIZE);
  // size() + 1 takes in the zero that c_str() ends with, so a key of 32 characters is hashed as 33
  // bytes.
  if (platform_hmac_md5(key.c_str(), key.size() + 1, challenge.data(), challenge.size(), out.data()) != 0) out.clear();
  return out;
}

// The header words are read without a look at size, so the caller must pass a whole packet.
// Packets of another kind are dropped unrecorded and unanswered.
void SimTracker::handle_packet(Conn& conn, const uint8_t* bytes, size_t size) {
  const uint32_t kind = be32_at(bytes);
  const uint32_t tid = be32_at(bytes + 4);
  const uint32_t code = be32_at(bytes + 12);
  const uint32_t length = be32_at(bytes + 20);
  if (kind != kRequest) return;
  // Recorded and counted before the refusal check, so refused requests also show up in the counts
  // and wake the waiting tests.
  requests_.push_back(Request{code, tid, std::vector<uint8_t>(bytes, bytes + size)});
  last_transaction_id_ = tid;
  ++counts_[code];
  changed_.notify_all();
  // The payload starts at byte 24 and its first two bytes are skipped: a length of 10 leaves 8
  // bytes of fields from byte 26. A length below 2 means no fields, and the subtraction cannot
  // wrap.
  std::vector<Field> f = length >= 2 ? fields_of(bytes + 26, length - 2) : std::vector<Field>();
  auto it = refusals_.find(code);
  // A stored 0 counts as no refusal. A refused request never reaches the switch, so it changes no
  // device state.
  if (it != refusals_.end() && it->second != 0) {
    answer(conn, code, tid, {}, it->second);
    return;
  }
  Bytes out;
  uint32_t error = 0;
  auto point = [&](const float* p) { out.p3d(p[0], p[1], p[2]); };
  switch (code) {
    case 1000: out.u32f(options_.protocol_version); break;
    case 1600:
      out.u32f(options_.realm_required ? 1 : 0);
      out.u32f(options_.realm_id);
      out.u32f(realm_open_ ? 1 : 0);
      break;
    case 1900:
      // Each request replaces the challenge, so a reply computed for an earlier one no longer
      // matches.
      challenge_.assign(16, 0);
      platform_random_bytes(challenge_.data(), challenge_.size());
      // Only the id named here changes; 1910 still compares with realm_id. With realm_id 7 and
      // realm_answer_id 9, a client that repeats the 9 is turned down.
      out.u32f(options_.realm_answer_id ? options_.realm_answer_id : options_.realm_id);
      out.u32f(options_.realm_algorithm);
      out.blob(challenge_);
      break;
    // The field count is tested first because the later conditions index f. A reply before any
    // challenge fails, and a failed one leaves realm_open_ as it was.
    case 1910: {
      // realm id, algorithm, answer blob
      bool ok = f.size() == 3 && f[0].tag == 2 && f[0].u32() == options_.realm_id && f[1].u32() == 0 &&
                f[2].tag == 21 && !challenge_.empty() &&
                f[2].bytes() == realm_answer(options_.realm_key, challenge_);
      if (ok) {
        realm_open_ = true;
      } else {
        error = kErrorOperationFailed;
      }
      break;
    }
    case 1420:
      out.str(options_.model);
      out.str("ST4-000123");
      out.str(options_.generation);
      out.str("1.2.3");
      break;
    case 1330:
      out.kvp(0, options_.property_text);
      out.kvp(1, "true");
      out.kvp(3, "SIM-123");
      out.kvp(5, "false");
      out.kvp(9, "sim platform");
      break;
    case 1490:
      out.kvp(0, "false");
      out.kvp(1, "false");
      out.kvp(3, "false");
      out.kvp(4, "true");
      out.kvp(7, "0x1F");
      out.kvp(8, calibrating_ ? "true" : "false");
      out.kvp(5, "");
      break;
    case 1350:
      out.list(static_cast<uint32_t>(options_.capabilities.size()), 10000);
      for (const auto& flag : options_.capabilities) out.kvp(flag.first, flag.second ? "true" : "false");
      break;
    case 1200:
      out.list(static_cast<uint32_t>(options_.stream_codes.size()), 5001);
      for (uint32_t code : options_.stream_codes) {
        // The second argument is the number of fields that follow for this entry, here four;
        // change both together.
        out.tree(5001, 4);
        out.u32f(code);
        out.str(code == 1280 ? "gaze" : code == 1284 ? "presence" : "stream");
        out.str(code == 1280 ? "Gaze data" : code == 1284 ? "User presence" : "Stream");
        out.u32f(code == 1284 ? 4 : 2);
      }
      break;
    case 1210: {
      uint32_t stream = f.empty() ? 0 : f[0].u32();
      // A stream without configured columns gets columns 1 and 2; a request without fields is
      // treated as stream 0.
      auto listed = options_.stream_columns.find(stream);
      std::vector<uint32_t> columns = listed != options_.stream_columns.end() ? listed->second
                                                                             : std::vector<uint32_t>{1, 2};
      out.list(static_cast<uint32_t>(columns.size()), 5000);
      for (uint32_t column : columns) {
        out.tree(5000, 5);
        out.u32f(column);
        out.str(stream == 1284 ? "presence column" : "gaze column");
        out.str("description");
        out.u32f(stream);
        out.u32f(column * 10);
      }
      break;
    }
    case 1400:
      // The bits of i choose the corner of a box: i = 5 has bits 0 and 2 set and gives (150, -100,
      // 800).
      for (int i = 0; i < 8; ++i) out.p3d(i & 1 ? 150 : -150, i & 2 ? 100 : -100, i & 4 ? 800 : 450);
      break;
    case 1430:
      for (int i = 0; i < 3; ++i) point(display_area_ + 3 * i);
      break;
    case 1440:
      if (calibrating_) {
        error = kErrorBadState;
      } else {
        // Each point takes four fields, of which the first is skipped: i = 2, c = 1 reads field 10
        // into display_area_[7]. Values missing from a short request keep their old setting.
        for (int i = 0; i < 3; ++i)
          for (int c = 0; c < 3; ++c)
            if (f.size() > size_t(4 * i + 1 + c)) display_area_[3 * i + c] = static_cast<float>(f[4 * i + 1 + c].f22());
      }
      break;
    case 1460: out.u32f(1); break;
    case 1480:
      out.p3d(0, 0, 0);
      out.p3d(1, 1, 1);
      break;
    case 2110:
      out.u32f(2);
      out.f16f(0.5f);
      out.f16f(-1.25f);
      out.p3d(0, -10, 5);
      out.p3d(0, 0, 1);
      break;
    case 1310: {
      out.tree(6000, 5);
      out.str(f.empty() ? "" : f[0].text());
      out.u32f(1);
      out.u32f(2);
      out.u32f(3);
      out.u32f(42);
      break;
    }
    case 1610: out.f16f(output_frequency_); break;
    case 1620:
      // The field is a signed number with 16 fraction bits: 3932160 / 65536 gives 60.0.
      if (!f.empty()) output_frequency_ = static_cast<float>(static_cast<int32_t>(f[0].u32())) / 65536.0f;
      break;
    case 1630: out.f16_array({30.0f, 60.0f, 90.0f}); break;
    case 1650: out.pair(sample_frequency_, output_frequency_pair_); break;
    case 1660:
      // The two values are the second and third field; with fewer than three, both keep their
      // setting and the answer still reports no error.
      if (f.size() >= 3) {
        sample_frequency_ = f[1].u32();
        output_frequency_pair_ = f[2].u32();
      }
      break;
    case 1670:
      out.list(2, 11000);
      out.pair(1200, 120);
      out.pair(600, 60);
      break;
    case 1700: out.str(device_name_); break;
    case 1710:
      if (!f.empty()) device_name_ = f[0].text();
      break;
    case 1920: out.u32f(lowblink_); break;
    case 1930:
      if (!f.empty()) lowblink_ = f[0].u32();
      break;
    case 2010: out.str(illumination_mode_); break;
    case 2020:
      if (!f.empty()) illumination_mode_ = f[0].text();
      break;
    case 2030: out.str_array({"Default", "LOWBLINK"}); break;
    case 3300: out.str(face_type_); break;
    case 3310:
      if (!f.empty()) face_type_ = f[0].text();
      break;
    case 3320: out.str_array({"Standard", "Small"}); break;
    case 3170: out.u32f(enabled_eye_); break;
    case 3160:
      if (!f.empty()) enabled_eye_ = f[0].u32();
      break;
    case 1810:
    case 1820:
      out.list(1, 9000);
      out.tree(9000, 4);
      out.u32f(1);
      out.u32f(1);
      out.str("lowblink");
      out.u32f(0);
      break;
    case 5000:
      // Echoes the command's bytes.
      out.blob(f.empty() ? std::vector<uint8_t>() : f[0].bytes());
      break;
    case 1510: out.blob(std::vector<uint8_t>(64, 0xd1)); break;
    case 1010:
      // Starting twice, or stopping in 1020 without a start, is answered with kErrorBadState and
      // leaves the flag alone.
      if (calibrating_) {
        error = kErrorBadState;
      } else {
        calibrating_ = true;
      }
      break;
    case 1020:
      if (!calibrating_) {
        error = kErrorBadState;
      } else {
        calibrating_ = false;
      }
      break;
    case 1032:
    // Returns the request's third field, or 3 when there are fewer.
    case 1071: out.u32f(f.size() >= 3 ? f[2].u32() : 3); break;
    case 1100: out.blob(calibration_); break;
    case 1110:
      if (!f.empty()) calibration_ = f[0].bytes();
      break;
    case 1220:
    case 1230: {
      uint32_t stream = f.empty() ? 0 : f[0].u32();
      bool on = code == 1220;
      if (stream == 1280) {
        conn.gaze = on;
      } else if (stream == 1284) {
        conn.presence = on;
      } else if (stream == 0) {
        error = kErrorInvalidParameter;
      } else {
        // Removed before it is added, so subscribing twice leaves one entry and one unsubscribe is
        // enough.
        conn.other.erase(std::remove(conn.other.begin(), conn.other.end(), stream), conn.other.end());
        if (on) conn.other.push_back(stream);
      }
      break;
    }
    // These are acknowledged with no fields and no error, and change no state here.
    case 3100:
    case 3000:
    case 3010:
    case 3040:
    case 3050:
    case 1800:
    case 1500:
    case 1030:
    case 1031:
    case 1060:
    case 1070:
    case 1080:
    case 1081:
    case 1470:
    case 3360:
    case 3361: break;
    default: error = kErrorNotSupported; break;
  }
  // Unknown codes get an answer too. The cases that set an error add no fields.
  answer(conn, code, tid, out.b, error);
}

}  // namespace sim
