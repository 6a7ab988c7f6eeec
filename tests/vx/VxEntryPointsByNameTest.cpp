#include <gtest/gtest.h>

#include "ZynLibrary.hpp"

namespace {

// The internal entry points as the library finds them: by name, in a library file named by a
// setting, through the host.
TEST(VxEntryPointsByName, FoundInTheirLibraryAndMissingElsewhere) {
  const ZynString lpi = ZynString::fromUtf8(VX_LPI_LIBRARY);
  const ZynString none = ZynString::fromUtf8(VX_LPI_NONE_LIBRARY);
  for (const char16_t* name : {u"lpiSPIGet", u"lpiSPISyncPoint", u"lpiSPIPut"}) {
    EXPECT_NE(ZynLibrary::getFunctionPointer(lpi, ZynString(name)), nullptr);
    EXPECT_EQ(ZynLibrary::getFunctionPointer(none, ZynString(name)), nullptr);
  }
  EXPECT_EQ(
      ZynLibrary::getFunctionPointer(ZynString(u"libno-such-library.so"), ZynString(u"lpiSPIGet")),
      nullptr);
  // Loaded once: the same address on a second lookup.
  EXPECT_EQ(ZynLibrary::getFunctionPointer(lpi, ZynString(u"lpiSPIGet")),
            ZynLibrary::getFunctionPointer(lpi, ZynString(u"lpiSPIGet")));
}

}  // namespace
