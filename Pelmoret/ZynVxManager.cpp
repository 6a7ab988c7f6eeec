#include "ZynVxManager.hpp"

#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynLog.hpp"

ZynVxManager::ZynVxManager() = default;

ZynVxManager::~ZynVxManager() = default;

ZynVxManager* ZynVxManager::vxManager() {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::vxManager");
  return iVxManager;
}

bool ZynVxManager::queueCreation(std::int32_t connectionHandle, std::int32_t objectHandle,
                                 ZynString& creationTime) {
  ZynTraceScope trace("ZynVxManager::queueCreation", connectionHandle, objectHandle);
  const std::int32_t selectors[2] = {VXCA_CREATION_DATE, VXCA_CREATION_TIME};
  char characters[20] = {};
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXINQ(connectionHandle, objectHandle, 2, selectors, 0, nullptr, sizeof characters, characters,
        &completionCode, &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << connectionHandle << objectHandle;
  const bool found = completionCode == VXCC_OK;
  if (found) {
    creationTime = ZynConverter::createLocalConverter()->toUnicode(
        reinterpret_cast<const std::uint8_t*>(characters), 20, false, u'\0');
    if (ZynLog::isTraceActive()) ZynLog::trace("Temp dynamic queue creation time") << creationTime;
  }
  trace.setResult(found);
  return found;
}

std::int32_t ZynVxManager::queueType(ZynVxQmgrHandle queueManager, std::int32_t objectHandle) {
  const std::int32_t connectionHandle = queueManager;
  ZynTraceScope trace("ZynVxManager::queueType", connectionHandle, objectHandle);
  const std::int32_t selector = VXIA_Q_TYPE;
  std::int32_t type = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXINQ(connectionHandle, objectHandle, 1, &selector, 1, &type, 0, nullptr, &completionCode,
        &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << connectionHandle << objectHandle;
  trace.setResult(type);
  return type;
}
