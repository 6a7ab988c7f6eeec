// Fixture of the connection tests: the queue manager "QM1" of the queue-manager fixture, named
// in the start parameters, nothing persisted, parser defaults at 0 and an empty log; manager()
// builds a fresh connection manager in place of the one built at load, on first use, so that a
// test can set the start parameters or persisted values before it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VxFixture.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynResource.hpp"
#include "ZynThreads.hpp"
#include "ZynVxManager.hpp"

namespace managertest {

class ManagerTest : public vxtest::VxTest {
 protected:
  void SetUp() override {
    VxTest::SetUp();
    iSavedEncoding = ZynParser::iDefaultEncoding.exchange(0);
    iSavedCcsid = ZynParser::iDefaultCcsid.exchange(0);
    ZynStartParameters& parameters = ZynStartParameters::startParameters();
    iSavedName = parameters.queueManagerName();
    iSavedFastPath = parameters.fastPath();
    parameters.setQueueManagerName(ZynString(u"QM1"));
    parameters.setFastPath(false);
    ZynPersistentResource::clearPersistentStore();
    ZynLog::clear();
  }

  void TearDown() override {
    iFresh.reset();
    ZynPersistentResource::clearPersistentStore();
    ZynStartParameters& parameters = ZynStartParameters::startParameters();
    parameters.setQueueManagerName(iSavedName);
    parameters.setFastPath(iSavedFastPath);
    ZynParser::iDefaultEncoding = iSavedEncoding;
    ZynParser::iDefaultCcsid = iSavedCcsid;
    VxTest::TearDown();
  }

  ZynVxManager& manager() {
    if (!iFresh) iFresh = std::make_unique<ZynVxManager::Fresh>();
    return **iFresh;
  }
  // Destroys the fresh manager (a next manager() builds another).
  void dropManager() { iFresh.reset(); }

  static std::int32_t threadKey() { return ZynOsQuery::getThreadId(); }

 private:
  std::unique_ptr<ZynVxManager::Fresh> iFresh;
  std::int32_t iSavedEncoding = 0;
  std::int32_t iSavedCcsid = 0;
  ZynString iSavedName;
  bool iSavedFastPath = false;
};

inline ZynString zs(const std::string& text) {
  return ZynString::fromUtf8(text);
}

// The recorded queue-manager calls of one name, in order.
inline std::vector<vx::admin::CallRecord> callsOf(const std::string& call) {
  std::vector<vx::admin::CallRecord> out;
  for (const vx::admin::CallRecord& r : vx::admin::calls())
    if (r.call == call) out.push_back(r);
  return out;
}

}  // namespace managertest
