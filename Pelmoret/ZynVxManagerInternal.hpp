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

// The text in the local code page into a fixed 48-byte field, NUL-padded. False when it does
// not fit: a longer name must not be cut into the name of another object.
inline bool toNameField(char (&field)[48], const ZynString& text) {
  const std::string bytes = ZynConverter::createLocalConverter()->fromUnicode(text);
  if (bytes.size() > sizeof field) return false;
  std::memcpy(field, bytes.data(), bytes.size());
  std::memset(field + bytes.size(), 0, sizeof field - bytes.size());
  return true;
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
