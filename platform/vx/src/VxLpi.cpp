// The internal entry points, on the queue manager's own get, put and sync point: they share its
// connections and units of work, and show in its call record under their own names.
#include "VxLpi.hpp"

#include "VxInternal.hpp"

extern "C" {

void lpiSPIGet(std::int32_t Hconn, std::int32_t Hobj, VXMD* MsgDesc, VXGMO* GetMsgOpts,
               std::int32_t BufferLength, void* Buffer, std::int32_t* DataLength, LGO* Options,
               std::int32_t* CompCode, std::int32_t* Reason) {
  vx::detail::get("lpiSPIGet", Hconn, Hobj, MsgDesc, GetMsgOpts, BufferLength, Buffer, DataLength,
                  Options, CompCode, Reason);
}

void lpiSPISyncPoint(std::int32_t Hconn, LSO* Options, std::int32_t* CompCode,
                     std::int32_t* Reason) {
  vx::detail::commit("lpiSPISyncPoint", Hconn, Options, CompCode, Reason);
}

void lpiSPIPut(std::int32_t Hconn, std::int32_t Hobj, VXMD* MsgDesc, VXPMO* PutMsgOpts,
               std::int32_t BufferLength, const void* Buffer, LPOP* Options, std::int32_t* CompCode,
               std::int32_t* Reason) {
  vx::detail::put("lpiSPIPut", Hconn, Hobj, MsgDesc, PutMsgOpts, BufferLength, Buffer, Options,
                  CompCode, Reason);
}
}
