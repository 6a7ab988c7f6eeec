// Helpers of the connection manager's units (the connection, the handle lock and the manager):
// the calls' fixed fields and descriptors, and what a failed call leaves in the log. Not part of
// the library's interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynLog.hpp"
#include "ZynString.hpp"

namespace ZynVxManagerInternal {

// Empty text without a body of its own: keys and locks are made on every request.
inline constexpr ZynConstText kEmpty{u""};

// The text in the local code page into a fixed field (48 bytes for names, 12 for a user),
// NUL-padded. False when it does not fit or holds a NUL, where the queue manager would end the
// name: a name must not be cut into the name of another object, nor a user into another user.
template <std::size_t N>
inline bool toNameField(char (&field)[N], const ZynString& text) {
  const std::string bytes = ZynConverter::createLocalConverter()->fromUnicode(text);
  if (bytes.size() > sizeof field || bytes.find('\0') != std::string::npos) return false;
  std::memcpy(field, bytes.data(), bytes.size());
  std::memset(field + bytes.size(), 0, sizeof field - bytes.size());
  return true;
}

// Reads text two characters at a time as hexadecimal digits (0-9, A-F, a-f; the first of a
// pair is the high half) into bytes, which start as zeros, and stops at the first pair that is
// not two digits, keeping the bytes read. A text longer than two characters a byte, or of odd
// length, leaves all of them zero.
template <std::size_t N>
inline void readHexPairs(const ZynString& text, std::uint8_t (&bytes)[N]) {
  std::memset(bytes, 0, N);
  const auto length = static_cast<std::size_t>(text.length());
  if (length > 2 * N || length % 2 != 0) return;
  auto digit = [](char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < length; i += 2) {
    const int high = digit(text[static_cast<std::int32_t>(i)]);
    const int low = digit(text[static_cast<std::int32_t>(i + 1)]);
    if (high < 0 || low < 0) return;
    bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
}

inline void setNarrow(char (&field)[48], const char* text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text, std::strlen(text));
}

inline bool failed(std::int32_t completionCode) {
  return completionCode == VXCC_FAILED || completionCode == VXCC_UNKNOWN;
}

inline VXOD objectDescriptor(std::int32_t objectType) {
  VXOD od{};
  std::memcpy(od.StrucId, VXOD_STRUC_ID, 4);
  od.Version = VXOD_VERSION_1;
  od.ObjectType = objectType;
  setNarrow(od.DynamicQName, "AVX.*");
  return od;
}

inline VXBO beginOptions() {
  VXBO bo{};
  std::memcpy(bo.StrucId, VXBO_STRUC_ID, 4);
  bo.Version = VXBO_VERSION_1;
  bo.Options = VXBO_NONE;
  return bo;
}

inline ZynLogItem event(ZynLogKind kind, const ZynLogSource* source, const char* function,
                        std::uint32_t number, const char* text) {
  return ZynLog::event(kind, source, __FILE__, __LINE__, function, number, text);
}

// What a transaction or disconnect call leaves: its debug line and, when it failed and is to be
// reported, its event item with the queue-manager name and the codes. True when it succeeded.
struct CallItem {
  const char* function;
  const char* call;
  ZynLogKind kind;
  std::uint32_t number;
  const char* text;
};

inline bool callDone(const ZynLogSource* source, const CallItem& item, bool report,
                     const ZynString& queueManagerName, std::int32_t completionCode,
                     std::int32_t reasonCode) {
  if (ZynLog::isDebugTraceActive()) ZynLog::debug(item.call) << completionCode << reasonCode;
  if (completionCode == VXCC_OK) return true;
  if (report)
    event(item.kind, source, item.function, item.number, item.text)
        << queueManagerName << completionCode << reasonCode;
  return false;
}

}  // namespace ZynVxManagerInternal
