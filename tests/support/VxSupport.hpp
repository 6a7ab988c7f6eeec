// The queue-manager tests' helpers that need no test framework, so that the benchmarks share
// them: structure builders, the short forms of the calls, and a fresh queue manager defined with
// its queues.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VxAdmin.hpp"
#include "VxApi.hpp"

namespace vxtest {

namespace admin = vx::admin;

// Both start at -9, so codes that a call never wrote stand out in a failed check.
struct Codes {
  std::int32_t cc = -9;
  std::int32_t rc = -9;
};

// Taking the array by reference makes a field of another size a compile error. The field is
// returned so that the result can be passed straight to a call, as connect does.
inline char* name48(char (&field)[48], const std::string& text) {
  admin::setField(field, 48, text, '\0');
  return field;
}

inline VXOD od(const std::string& name, std::int32_t type = VXOT_Q, const std::string& qm = {}) {
  VXOD d{};
  std::memcpy(d.StrucId, VXOD_STRUC_ID, 4);
  d.Version = VXOD_VERSION_1;
  d.ObjectType = type;
  name48(d.ObjectName, name);
  name48(d.ObjectQMgrName, qm);
  name48(d.DynamicQName, VX_DYNAMIC_NAME_PATTERN);
  return d;
}

// The default descriptor, with its Format set to none (blanks).
inline VXMD md() {
  VXMD d = vxmdDefault();
  std::memcpy(d.Format, VXFMT_NONE, 8);
  return d;
}

// Uses version 2 because the group and segment statuses are written only into a version 2
// structure; callers that read them back depend on it.
inline VXGMO gmo(std::int32_t options, std::int32_t wait = 0, std::int32_t match = 0) {
  VXGMO g{};
  std::memcpy(g.StrucId, VXGMO_STRUC_ID, 4);
  g.Version = VXGMO_VERSION_2;
  g.Options = options;
  g.WaitInterval = wait;
  g.MatchOptions = match;
  g.GroupStatus = g.SegmentStatus = g.Segmentation = g.Reserved1 = ' ';
  g.ReturnedLength = -1;
  return g;
}

inline VXPMO pmo(std::int32_t options, std::int32_t context = 0) {
  VXPMO p = vxpmoDefault();
  p.Options = options;
  p.Context = context;
  return p;
}

// Clears the field first, so nothing of an earlier identifier remains. "G1" becomes two characters
// and 22 zero bytes, an empty text 24 zero bytes, and text beyond 24 characters is cut.
inline void id(std::uint8_t (&field)[24], const std::string& text) {
  std::memset(field, 0, 24);
  std::memcpy(field, text.data(), std::min<std::size_t>(24, text.size()));
}

// Keeps the zero bytes, so the result is 24 characters long and does not equal a short name such
// as "G1"; idName gives that form.
inline std::string idText(const std::uint8_t (&field)[24]) {
  return std::string(reinterpret_cast<const char*>(field), 24);
}

// An identifier's text up to its first zero byte, as the tests name their messages.
inline std::string idName(const std::uint8_t* bytes, std::size_t length) {
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  // Without a zero byte find returns npos, and substr then takes the whole text.
  return text.substr(0, text.find('\0'));
}
inline std::string idName(const std::uint8_t (&field)[24]) {
  return idName(field, 24);
}

// A got message.
struct Got {
  // The body holds at most the buffer's length while dataLength is what the call reported, so
  // dataLength can be the larger after a truncated get.
  Codes codes;
  VXMD md{};
  std::string body;
  std::int32_t dataLength = -1;
};

// No queue managers but this one, with these queues.
inline void freshQueueManager(const admin::QueueManagerDefinition& definition,
                              const std::vector<admin::QueueDefinition>& queues) {
  // The reset removes what an earlier test defined, and the manager is defined before the queues
  // that name it.
  admin::reset();
  admin::defineQueueManager(definition);
  for (const admin::QueueDefinition& queue : queues) admin::defineQueue(definition.name, queue);
}

// Short forms of the calls.
struct VxCalls {
  // A failure shows only in codes or in the returned handle, so a caller that passes no codes has
  // to notice it later.
  static std::int32_t connect(const std::string& qm = "QM1", Codes* codes = nullptr) {
    char name[48];
    std::int32_t h = -1;
    Codes c;
    VXCONN(name48(name, qm), &h, &c.cc, &c.rc);
    if (codes) *codes = c;
    return h;
  }

  static std::int32_t open(std::int32_t hconn, const std::string& name, std::int32_t options,
                           Codes* codes = nullptr, VXOD* desc = nullptr) {
    // A given descriptor replaces name altogether, and is copied back after the call so the caller
    // sees what the call changed.
    VXOD d = desc ? *desc : od(name);
    std::int32_t h = -1;
    Codes c;
    VXOPEN(hconn, &d, options, &h, &c.cc, &c.rc);
    if (desc) *desc = d;
    if (codes) *codes = c;
    return h;
  }

  static Codes put(std::int32_t hconn, std::int32_t hobj, const std::string& body,
                   std::int32_t options = VXPMO_NO_SYNCPOINT, VXMD* desc = nullptr) {
    // Works on a copy and stores it back only when the caller passed a descriptor; otherwise the
    // call's changes to it are dropped.
    VXMD d = desc ? *desc : md();
    VXPMO p = pmo(options);
    Codes c;
    VXPUT(hconn, hobj, &d, &p, static_cast<std::int32_t>(body.size()), body.data(), &c.cc, &c.rc);
    if (desc) *desc = d;
    return c;
  }

  static Got get(std::int32_t hconn, std::int32_t hobj, std::int32_t options,
                 std::int32_t bufferLength = 1024, std::int32_t wait = 0, std::int32_t match = 0,
                 const VXMD* in = nullptr) {
    Got g;
    g.md = in ? *in : md();
    VXGMO o = gmo(options, wait, match);
    // The extra byte keeps data() pointing at real storage even when bufferLength is 0.
    std::vector<char> buffer(static_cast<std::size_t>(bufferLength) + 1);
    VXGET(hconn, hobj, &g.md, &o, bufferLength, buffer.data(), &g.dataLength, &g.codes.cc,
          &g.codes.rc);
    // A message of 5 bytes got into a buffer of 3 reports 5, so the smaller number bounds the
    // copy. A length of -1 or 0 leaves the body empty.
    if (g.dataLength > 0) g.body.assign(buffer.data(), std::min(g.dataLength, bufferLength));
    return g;
  }
};

// Both codes have to match, so a call that completes with a warning does not count as ok.
inline bool ok(const Codes& c) {
  return c.cc == VXCC_OK && c.rc == VXRC_NONE;
}

}  // namespace vxtest
