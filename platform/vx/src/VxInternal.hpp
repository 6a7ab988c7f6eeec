// Entry points shared by the queue manager and the internal library built on it.
#pragma once

#include <cstdint>

#include "VxApi.hpp"

namespace vx::detail {

void get(const char* call, std::int32_t hconn, std::int32_t hobj, VXMD* md, VXGMO* gmo,
         std::int32_t bufferLength, void* buffer, std::int32_t* dataLength, const LGO* lgo,
         std::int32_t* compCode, std::int32_t* reason);
void put(const char* call, std::int32_t hconn, std::int32_t hobj, VXMD* md, VXPMO* pmo,
         std::int32_t bufferLength, const void* buffer, const LPOP* lpop, std::int32_t* compCode,
         std::int32_t* reason);
void commit(const char* call, std::int32_t hconn, const LSO* lso, std::int32_t* compCode,
            std::int32_t* reason);

}  // namespace vx::detail
