// Code-page conversion for converting gets and VXXCNVC, through ICU; an unknown coded character
// set answers false rather than converting.
#include <unicode/ucnv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VxQueueManager.hpp"

namespace vx::detail {

namespace {

// Maps a CCSID to an ICU converter name, with ibm-<number> for those not listed, so 850 becomes
// ibm-850. knownCcsid tests the name by opening it, and convert tests both sides before it
// converts.
std::string converterName(Int ccsid) {
  switch (ccsid) {
    case 1208:
      return "UTF-8";
    case 1200:
      return "UTF-16BE";
    case 819:
      return "ISO-8859-1";
    case 367:
      return "US-ASCII";
    case 1252:
      return "windows-1252";
    default:
      return "ibm-" + std::to_string(ccsid);
  }
}

}  // namespace

bool knownCcsid(Int ccsid) {
  if (ccsid <= 0) return false;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(converterName(ccsid).c_str(), &err);
  if (c) ucnv_close(c);
  // ICU counts warnings as success, so a fall back to a default converter has to be refused
  // separately.
  return U_SUCCESS(err) && err != U_USING_DEFAULT_WARNING && c != nullptr;
}

// Converts, or answers false for an unknown CCSID.
bool convert(Int from, Int to, const std::uint8_t* source, std::size_t length,
             std::vector<std::uint8_t>& out) {
  if (!knownCcsid(from) || !knownCcsid(to)) return false;
  // Answered before ICU is called, so source may be null here.
  if (length == 0) {
    out.clear();
    return true;
  }
  std::string toName = converterName(to), fromName = converterName(from);
  UErrorCode err = U_ZERO_ERROR;
  auto src = reinterpret_cast<const char*>(source);
  auto len = static_cast<std::int32_t>(length);
  // Only measures: with no room given, ICU reports an overflow and returns the length needed. One
  // accented letter in 819 needs two bytes in 1208.
  std::int32_t need = ucnv_convert(toName.c_str(), fromName.c_str(), nullptr, 0, src, len, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out.assign(static_cast<std::size_t>(need), 0);
  err = U_ZERO_ERROR;
  ucnv_convert(toName.c_str(), fromName.c_str(), reinterpret_cast<char*>(out.data()), need, src,
               len, &err);
  return U_SUCCESS(err);
}

}  // namespace vx::detail
