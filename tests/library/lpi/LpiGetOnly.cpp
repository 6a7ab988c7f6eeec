// A library with the internal get entry point but not the sync point: the input node's "hpo"
// is refused when either is missing.
#include "VxLpi.hpp"

extern "C" void lpiSPIGet(std::int32_t, std::int32_t, VXMD*, VXGMO*, std::int32_t, void*,
                          std::int32_t*, LGO*, std::int32_t* CompCode, std::int32_t* Reason) {
  *CompCode = VXCC_FAILED;
  *Reason = VXRC_NOT_AUTHORIZED;
}
