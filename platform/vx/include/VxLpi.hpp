// The internal entry points of libvx_lpi.so. Callers find them by name; the types below are the
// ones to cast the looked-up addresses to.
#pragma once

#include <cstdint>

#include "VxApi.hpp"

extern "C" {

void lpiSPIGet(std::int32_t Hconn, std::int32_t Hobj, VXMD* MsgDesc, VXGMO* GetMsgOpts,
               std::int32_t BufferLength, void* Buffer, std::int32_t* DataLength, LGO* Options,
               std::int32_t* CompCode, std::int32_t* Reason);
void lpiSPISyncPoint(std::int32_t Hconn, LSO* Options, std::int32_t* CompCode,
                     std::int32_t* Reason);
void lpiSPIPut(std::int32_t Hconn, std::int32_t Hobj, VXMD* MsgDesc, VXPMO* PutMsgOpts,
               std::int32_t BufferLength, const void* Buffer, LPOP* Options, std::int32_t* CompCode,
               std::int32_t* Reason);

using LpiSPIGetFunction = decltype(&lpiSPIGet);
using LpiSPISyncPointFunction = decltype(&lpiSPISyncPoint);
using LpiSPIPutFunction = decltype(&lpiSPIPut);
}
