// The simulated tracker's answers to requests: a table of the request codes
// it knows and what each answers.
#include "sim_tracker_internal.h"

#include <algorithm>

#include "platform/crypto.h"
#include "platform/random.h"

namespace sim {

// Turns each request packet into one answer. handle_packet reads the header, records the request,
// and then either sends the error word set for that code or looks the code up in a table whose
// functions write answer fields and return an error word; both go to answer() for sending. The
// functions share the tracker's state, so a value set by one request is what a later one reads.
// Opening the realm takes two steps: a challenge must have been handed out before its keyed hash,
// computed here with HMAC-MD5 over the challenge, can be accepted. The hash comes back empty when
// the computation fails.
std::vector<uint8_t> SimTracker::realm_answer(const std::string& key, const std::vector<uint8_t>& challenge) {
  // The key is the 32 characters as text with their terminating zero.
  std::vector<uint8_t> out(PLATFORM_HMAC_MD5_SIZE);
  if (platform_hmac_md5(key.c_str(), key.size() + 1, challenge.data(), challenge.size(), out.data()) != 0) out.clear();
  return out;
}

// What the tracker answers to each request code it knows: the fields of the
// answer and its error word, from the request's fields and the device state.
struct SimTracker::Answers {
  // One request being answered.
  struct Exchange {
    // The references point at data owned by handle_packet and its caller, so an Exchange must not
    // outlive the call it is made for.
    SimTracker& t;
    Conn& conn;
    // Lets one function serve several table entries: subscription tells 1220 from 1230 by it.
    uint32_t code;
    const std::vector<Field>& f;
    Bytes& out;
  };
  // Writes the answer's fields and gives its error word.
  typedef uint32_t (*Answer)(Exchange& x);
  struct Entry {
    uint32_t code;
    Answer answer;  // null: answered without fields
  };
  static const Entry table[];

  // A value of the device state that one request reads and another sets.
  template <std::string SimTracker::*member>
  static uint32_t get_text(Exchange& x) {
    x.out.str(x.t.*member);
    return 0;
  }
  // A request without fields changes nothing and still answers with error word 0; the other
  // setters of single values do the same.
  template <std::string SimTracker::*member>
  static uint32_t set_text(Exchange& x) {
    if (!x.f.empty()) x.t.*member = x.f[0].text();
    return 0;
  }
  // The member is a template argument, so each instance is a plain function that fits the table's
  // Answer pointer.
  template <uint32_t SimTracker::*member>
  static uint32_t get_u32(Exchange& x) {
    x.out.u32f(x.t.*member);
    return 0;
  }
  template <uint32_t SimTracker::*member>
  static uint32_t set_u32(Exchange& x) {
    if (!x.f.empty()) x.t.*member = x.f[0].u32();
    return 0;
  }

  static uint32_t protocol_version(Exchange& x) {
    x.out.u32f(x.t.options_.protocol_version);
    return 0;
  }
  // realm_open_ belongs to the tracker and not to a connection: once one connection has opened the
  // realm, this reports it as open on the others too.
  static uint32_t realm_state(Exchange& x) {
    x.out.u32f(x.t.options_.realm_required ? 1 : 0);
    x.out.u32f(x.t.options_.realm_id);
    x.out.u32f(x.t.realm_open_ ? 1 : 0);
    return 0;
  }
  static uint32_t realm_challenge(Exchange& x) {
    // Each call replaces the challenge, so only an answer to the latest one can open the realm.
    x.t.challenge_.assign(16, 0);
    platform_random_bytes(x.t.challenge_.data(), x.t.challenge_.size());
    // A nonzero realm_answer_id makes the challenge name that realm instead, while realm_open
    // still compares with realm_id. A client that repeats a differing id is then refused.
    x.out.u32f(x.t.options_.realm_answer_id ? x.t.options_.realm_answer_id : x.t.options_.realm_id);
    x.out.u32f(x.t.options_.realm_algorithm);
    x.out.blob(x.t.challenge_);
    return 0;
  }
  static uint32_t realm_open(Exchange& x) {
    // realm id, algorithm, answer blob
    const std::vector<Field>& f = x.f;
    // The size check has to come first because the later terms index the fields. The algorithm
    // must be 0 whatever realm_challenge announced, and without an earlier challenge the request
    // fails.
    bool ok = f.size() == 3 && f[0].tag == 2 && f[0].u32() == x.t.options_.realm_id && f[1].u32() == 0 &&
              f[2].tag == 21 && !x.t.challenge_.empty() &&
              f[2].bytes() == realm_answer(x.t.options_.realm_key, x.t.challenge_);
    if (!ok) return kErrorOperationFailed;
    x.t.realm_open_ = true;
    return 0;
  }
  static uint32_t device_information(Exchange& x) {
    x.out.str(x.t.options_.model);
    x.out.str("ST4-000123");
    x.out.str(x.t.options_.generation);
    x.out.str("1.2.3");
    return 0;
  }
  static uint32_t properties(Exchange& x) {
    x.out.kvp(0, x.t.options_.property_text);
    x.out.kvp(1, "true");
    x.out.kvp(3, "SIM-123");
    x.out.kvp(5, "false");
    x.out.kvp(9, "sim platform");
    return 0;
  }
  static uint32_t status(Exchange& x) {
    x.out.kvp(0, "false");
    x.out.kvp(1, "false");
    x.out.kvp(3, "false");
    x.out.kvp(4, "true");
    x.out.kvp(7, "0x1F");
    // The one entry here that follows the device state; the others are fixed.
    x.out.kvp(8, x.t.calibrating_ ? "true" : "false");
    x.out.kvp(5, "");
    return 0;
  }
  static uint32_t capabilities(Exchange& x) {
    // The list head carries the count, so it must equal the number of pairs written after it.
    x.out.list(static_cast<uint32_t>(x.t.options_.capabilities.size()), 10000);
    for (const auto& flag : x.t.options_.capabilities) x.out.kvp(flag.first, flag.second ? "true" : "false");
    return 0;
  }
  static uint32_t stream_types(Exchange& x) {
    x.out.list(static_cast<uint32_t>(x.t.options_.stream_codes.size()), 5001);
    for (uint32_t code : x.t.options_.stream_codes) {
      // The second argument of tree is the number of fields that follow for this element: four
      // here, five in stream_columns. Adding a field means raising it as well.
      x.out.tree(5001, 4);
      x.out.u32f(code);
      x.out.str(code == 1280 ? "gaze" : code == 1284 ? "presence" : "stream");
      x.out.str(code == 1280 ? "Gaze data" : code == 1284 ? "User presence" : "Stream");
      x.out.u32f(code == 1284 ? 4 : 2);
    }
    return 0;
  }
  static uint32_t stream_columns(Exchange& x) {
    uint32_t stream = x.f.empty() ? 0 : x.f[0].u32();
    auto listed = x.t.options_.stream_columns.find(stream);
    // A stream with no columns of its own in the options gets columns 1 and 2. That includes
    // stream 0, which stands in for a missing field.
    std::vector<uint32_t> columns =
        listed != x.t.options_.stream_columns.end() ? listed->second : std::vector<uint32_t>{1, 2};
    x.out.list(static_cast<uint32_t>(columns.size()), 5000);
    for (uint32_t column : columns) {
      x.out.tree(5000, 5);
      x.out.u32f(column);
      x.out.str(stream == 1284 ? "presence column" : "gaze column");
      x.out.str("description");
      x.out.u32f(stream);
      x.out.u32f(column * 10);
    }
    return 0;
  }
  static uint32_t track_box(Exchange& x) {
    // The three low bits of i pick the x, y and z side, which gives the eight corners of a box.
    // For i = 0 the corner is (-150, -100, 450); for i = 5, binary 101, it is (150, -100, 800).
    for (int i = 0; i < 8; ++i) x.out.p3d(i & 1 ? 150 : -150, i & 2 ? 100 : -100, i & 4 ? 800 : 450);
    return 0;
  }
  static uint32_t display_area(Exchange& x) {
    for (int i = 0; i < 3; ++i) {
      const float* p = x.t.display_area_ + 3 * i;
      x.out.p3d(p[0], p[1], p[2]);
    }
    return 0;
  }
  static uint32_t set_display_area(Exchange& x) {
    // The area cannot change while a calibration runs.
    if (x.t.calibrating_) return kErrorBadState;
    // Each point takes four fields, of which the first is skipped and the next three are x, y and
    // z. For i = 2 and c = 1 the value comes from field 10 and goes to element 7. A coordinate
    // missing from a short request keeps its old value.
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c)
        if (x.f.size() > size_t(4 * i + 1 + c)) {
          x.t.display_area_[3 * i + c] = static_cast<float>(x.f[4 * i + 1 + c].f22());
        }
    return 0;
  }
  static uint32_t display_area_writable(Exchange& x) {
    x.out.u32f(1);
    return 0;
  }
  static uint32_t lens_configuration(Exchange& x) {
    x.out.p3d(0, 0, 0);
    x.out.p3d(1, 1, 1);
    return 0;
  }
  static uint32_t geometry(Exchange& x) {
    x.out.u32f(2);
    x.out.f16f(0.5f);
    x.out.f16f(-1.25f);
    x.out.p3d(0, -10, 5);
    x.out.p3d(0, 0, 1);
    return 0;
  }
  static uint32_t configuration_key(Exchange& x) {
    x.out.tree(6000, 5);
    x.out.str(x.f.empty() ? "" : x.f[0].text());
    x.out.u32f(1);
    x.out.u32f(2);
    x.out.u32f(3);
    x.out.u32f(42);
    return 0;
  }
  static uint32_t output_frequency(Exchange& x) {
    x.out.f16f(x.t.output_frequency_);
    return 0;
  }
  static uint32_t set_output_frequency(Exchange& x) {
    // The field holds a signed fixed-point number with 16 fraction bits: 0x003C0000 is 3932160,
    // and divided by 65536 that gives 60.0. The cast to int32_t comes before the conversion to
    // float so that the sign survives.
    if (!x.f.empty()) x.t.output_frequency_ = static_cast<float>(static_cast<int32_t>(x.f[0].u32())) / 65536.0f;
    return 0;
  }
  static uint32_t output_frequencies(Exchange& x) {
    x.out.f16_array({30.0f, 60.0f, 90.0f});
    return 0;
  }
  static uint32_t frequency_pair(Exchange& x) {
    x.out.pair(x.t.sample_frequency_, x.t.output_frequency_pair_);
    return 0;
  }
  static uint32_t set_frequency_pair(Exchange& x) {
    // The first field is skipped and the two values follow it. With fewer than three fields
    // neither is changed, so the pair is never half updated.
    if (x.f.size() >= 3) {
      x.t.sample_frequency_ = x.f[1].u32();
      x.t.output_frequency_pair_ = x.f[2].u32();
    }
    return 0;
  }
  static uint32_t frequency_pairs(Exchange& x) {
    // Two pairs follow, matching the count in the list head.
    x.out.list(2, 11000);
    x.out.pair(1200, 120);
    x.out.pair(600, 60);
    return 0;
  }
  static uint32_t illumination_modes(Exchange& x) {
    x.out.str_array({"Default", "LOWBLINK"});
    return 0;
  }
  static uint32_t face_types(Exchange& x) {
    x.out.str_array({"Standard", "Small"});
    return 0;
  }
  static uint32_t extensions(Exchange& x) {
    x.out.list(1, 9000);
    x.out.tree(9000, 4);
    x.out.u32f(1);
    x.out.u32f(1);
    x.out.str("lowblink");
    x.out.u32f(0);
    return 0;
  }
  static uint32_t custom_command(Exchange& x) {
    // Echoes the command's bytes.
    x.out.blob(x.f.empty() ? std::vector<uint8_t>() : x.f[0].bytes());
    return 0;
  }
  static uint32_t diagnostics(Exchange& x) {
    x.out.blob(std::vector<uint8_t>(64, 0xd1));
    return 0;
  }
  static uint32_t calibration_start(Exchange& x) {
    // Starting twice is refused, as is stopping when nothing runs, so accepted starts and stops
    // alternate.
    if (x.t.calibrating_) return kErrorBadState;
    x.t.calibrating_ = true;
    return 0;
  }
  static uint32_t calibration_stop(Exchange& x) {
    if (!x.t.calibrating_) return kErrorBadState;
    x.t.calibrating_ = false;
    return 0;
  }
  static uint32_t calibration_per_eye(Exchange& x) {
    // Gives back the third field of the request, or 3 when the request is shorter.
    x.out.u32f(x.f.size() >= 3 ? x.f[2].u32() : 3);
    return 0;
  }
  static uint32_t calibration(Exchange& x) {
    x.out.blob(x.t.calibration_);
    return 0;
  }
  static uint32_t set_calibration(Exchange& x) {
    if (!x.f.empty()) x.t.calibration_ = x.f[0].bytes();
    return 0;
  }
  // 1220 subscribes, 1230 unsubscribes.
  static uint32_t subscription(Exchange& x) {
    Conn& conn = x.conn;
    // A missing field reads as stream 0, which is refused below as an invalid parameter.
    uint32_t stream = x.f.empty() ? 0 : x.f[0].u32();
    bool on = x.code == 1220;
    if (stream == 1280) {
      conn.gaze = on;
    } else if (stream == 1284) {
      conn.presence = on;
    } else if (stream == 0) {
      return kErrorInvalidParameter;
    } else {
      // Removing the stream before adding it keeps at most one entry for it, however often a
      // client subscribes. Unsubscribing from a stream that is not listed changes nothing and
      // still succeeds.
      conn.other.erase(std::remove(conn.other.begin(), conn.other.end(), stream), conn.other.end());
      if (on) conn.other.push_back(stream);
    }
    return 0;
  }
};

// Searched from the front, and the first entry with the code wins, so a second entry for the same
// code would never be reached. A code without an entry is answered with kErrorNotSupported,
// whereas an entry with a null function succeeds without fields.
const SimTracker::Answers::Entry SimTracker::Answers::table[] = {
    {1000, protocol_version},
    {1600, realm_state},
    {1900, realm_challenge},
    {1910, realm_open},
    {1420, device_information},
    {1330, properties},
    {1490, status},
    {1350, capabilities},
    {1200, stream_types},
    {1210, stream_columns},
    {1400, track_box},
    {1430, display_area},
    {1440, set_display_area},
    {1460, display_area_writable},
    {1480, lens_configuration},
    {2110, geometry},
    {1310, configuration_key},
    {1610, output_frequency},
    {1620, set_output_frequency},
    {1630, output_frequencies},
    {1650, frequency_pair},
    {1660, set_frequency_pair},
    {1670, frequency_pairs},
    {1700, get_text<&SimTracker::device_name_>},
    {1710, set_text<&SimTracker::device_name_>},
    {1920, get_u32<&SimTracker::lowblink_>},
    {1930, set_u32<&SimTracker::lowblink_>},
    {2010, get_text<&SimTracker::illumination_mode_>},
    {2020, set_text<&SimTracker::illumination_mode_>},
    {2030, illumination_modes},
    {3300, get_text<&SimTracker::face_type_>},
    {3310, set_text<&SimTracker::face_type_>},
    {3320, face_types},
    {3170, get_u32<&SimTracker::enabled_eye_>},
    {3160, set_u32<&SimTracker::enabled_eye_>},
    {1810, extensions},
    {1820, extensions},
    {5000, custom_command},
    {1510, diagnostics},
    {1010, calibration_start},
    {1020, calibration_stop},
    {1032, calibration_per_eye},
    {1071, calibration_per_eye},
    {1100, calibration},
    {1110, set_calibration},
    {1220, subscription},
    {1230, subscription},
    // Commands the tracker takes without a word.
    {3100, nullptr},
    {3000, nullptr},
    {3010, nullptr},
    {3040, nullptr},
    {3050, nullptr},
    {1800, nullptr},
    {1500, nullptr},
    {1030, nullptr},
    {1031, nullptr},
    {1060, nullptr},
    {1070, nullptr},
    {1080, nullptr},
    {1081, nullptr},
    {1470, nullptr},
    {3360, nullptr},
    {3361, nullptr},
};

// Expects a complete packet: the header is read without a look at size, and the length in it is
// taken as given. It takes no lock, while the control calls change refusals_ under mutex_, so the
// caller must hold that mutex.
void SimTracker::handle_packet(Conn& conn, const uint8_t* bytes, size_t size) {
  const uint32_t kind = be32_at(bytes);
  const uint32_t tid = be32_at(bytes + 4);
  const uint32_t code = be32_at(bytes + 12);
  const uint32_t length = be32_at(bytes + 20);
  // Other kinds of packet are dropped here, unrecorded and unanswered.
  if (kind != kRequest) return;
  // Recorded and counted before the refusal and the table lookup, so that refused and unknown
  // codes show up as well.
  requests_.push_back(Request{code, tid, std::vector<uint8_t>(bytes, bytes + size)});
  last_transaction_id_ = tid;
  ++counts_[code];
  changed_.notify_all();
  // The length includes two bytes that stand before the fields: a length of 10 means 8 bytes of
  // fields from offset 26. The check keeps the unsigned subtraction from wrapping for 0 and 1.
  std::vector<Field> f = length >= 2 ? fields_of(bytes + 26, length - 2) : std::vector<Field>();
  // A refused request never reaches its function, so the device state stays as it was. An error
  // word of 0 counts as no refusal, which is how refuse(code, 0) brings back the normal answer.
  auto it = refusals_.find(code);
  if (it != refusals_.end() && it->second != 0) {
    answer(conn, code, tid, {}, it->second);
    return;
  }
  Bytes out;
  // Stays in place when no entry matches.
  uint32_t error = kErrorNotSupported;
  for (const Answers::Entry& entry : Answers::table) {
    if (entry.code != code) continue;
    Answers::Exchange exchange{*this, conn, code, f, out};
    error = entry.answer ? entry.answer(exchange) : 0;
    break;
  }
  // The functions return their errors before writing any field, so an answer with an error word
  // has none.
  answer(conn, code, tid, out.b, error);
}

}  // namespace sim
