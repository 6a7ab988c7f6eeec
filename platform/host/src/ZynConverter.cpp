#include "ZynConverter.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZynBuffer.hpp"
#include "ZynException.hpp"

static_assert(sizeof(UChar) == sizeof(char16_t), "ICU units must be 16-bit");

namespace {

// Converters handed out by setCodepage. Allocated once and never deleted: static destructors
// of other units may still convert while this one is being torn down.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::int32_t, std::int32_t>, ZynConverterCPP*> converters;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

bool isUtf16(std::int32_t ccsid) {
  return ccsid == 1200 || ccsid == 1201 || ccsid == 13488 || ccsid == 17584;
}

std::string icuNameOf(std::int32_t ccsid, std::int32_t byteOrder) {
  if (ccsid == 1208) return "UTF-8";
  if (isUtf16(ccsid)) return byteOrder == -1 ? "UTF-16LE" : "UTF-16BE";
  if (ccsid == 819) return "ISO-8859-1";
  if (ccsid == 1252) return "windows-1252";
  return "ibm-" + std::to_string(ccsid);
}

// Opens a converter that stops on anything it cannot convert; null when ICU has no such table.
UConverter* openStopping(const std::string& name) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &error);
  if (U_FAILURE(error)) return nullptr;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) {
    ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

// ICU converters carry conversion state, so each thread has its own. They are keyed by ICU name
// rather than by converter object: the UConverter depends only on the name, so an entry never
// goes stale even if a converter object is destroyed and another takes its address.
struct ThreadConverter {
  std::string name;
  UConverter* converter = nullptr;
  // The last pad character's bytes in this code page, kept because fields are padded often.
  bool padKnown = false;
  char16_t padUnit = 0;
  std::string padBytes;
};

thread_local bool tConvertersGone = false;

struct ThreadConverters {
  std::vector<std::unique_ptr<ThreadConverter>> entries;
  ThreadConverter* last = nullptr;

  ~ThreadConverters() {
    for (auto& entry : entries) ucnv_close(entry->converter);
    tConvertersGone = true;
  }
};

// The calling thread's converters, or null once they have been closed (a conversion from a
// destructor that runs after the thread's own storage went away).
ThreadConverters* threadConverters() {
  if (tConvertersGone) return nullptr;
  thread_local ThreadConverters converters;
  return &converters;
}

// A UConverter for one call: the thread's own, or a temporary one during thread teardown.
class Lease {
 public:
  explicit Lease(const std::string& name) {
    ThreadConverters* converters = threadConverters();
    if (!converters) {
      iOwned = openStopping(name);
      iConverter = iOwned;
    } else if (converters->last && converters->last->name == name) {
      iEntry = converters->last;
    } else {
      for (auto& entry : converters->entries) {
        if (entry->name == name) {
          iEntry = entry.get();
          break;
        }
      }
      if (!iEntry) {
        auto entry = std::make_unique<ThreadConverter>();
        entry->name = name;
        entry->converter = openStopping(name);
        if (entry->converter) {
          iEntry = entry.get();
          converters->entries.push_back(std::move(entry));
        }
      }
      converters->last = iEntry;
    }
    if (iEntry) iConverter = iEntry->converter;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (iOwned) ucnv_close(iOwned);
  }

  UConverter* get() const { return iConverter; }
  ThreadConverter* entry() const { return iEntry; }

 private:
  UConverter* iConverter = nullptr;
  UConverter* iOwned = nullptr;
  ThreadConverter* iEntry = nullptr;
};

// Output that lives on the stack for the usual short texts and moves to the heap for long ones.
template <class T, std::size_t N>
class Scratch {
 public:
  T* data() { return iHeap.empty() ? iLocal : iHeap.data(); }
  std::size_t capacity() const { return iHeap.empty() ? N : iHeap.size(); }
  // Room for at least capacity elements, keeping the first used.
  void ensure(std::size_t capacity, std::size_t used) {
    if (capacity <= this->capacity()) return;
    std::vector<T> bigger(capacity);
    std::memcpy(bigger.data(), data(), used * sizeof(T));
    iHeap.swap(bigger);
  }

 private:
  T iLocal[N];
  std::vector<T> iHeap;
};

using UnitScratch = Scratch<char16_t, 256>;
using ByteScratch = Scratch<char, 512>;
using OffsetScratch = Scratch<std::int32_t, 512>;

[[noreturn]] void conversionFailed(UConverter* converter, const char* function, std::int32_t ccsid,
                                   UErrorCode error) {
  ucnv_reset(converter);
  zynThrow(ZYN_EXCEPTION(ZynConversionException, nullptr, function,
                         ZynHostMessages::ConversionFailed, "Conversion failed")
           << ccsid << u_errorName(error));
}

UConverter* checked(const Lease& lease, const char* function, std::int32_t ccsid) {
  if (!lease.get()) {
    zynThrow(ZYN_EXCEPTION(ZynConversionException, nullptr, function,
                           ZynHostMessages::ConversionFailed, "Conversion failed")
             << ccsid << u_errorName(U_FILE_ACCESS_ERROR));
  }
  return lease.get();
}

// Decodes all count bytes into units; returns the unit count.
std::size_t decode(UConverter* converter, const std::uint8_t* bytes, std::int32_t count,
                   UnitScratch& units, const char* function, std::int32_t ccsid) {
  ucnv_resetToUnicode(converter);
  if (count <= 0) return 0;
  const char* source = reinterpret_cast<const char*>(bytes);
  const char* sourceEnd = source + count;
  // Most code pages give at most one unit per byte; the loop grows for the rest.
  units.ensure(static_cast<std::size_t>(count) + 1, 0);
  std::size_t used = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(units.data()) + used;
    UChar* targetEnd = reinterpret_cast<UChar*>(units.data()) + units.capacity();
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, targetEnd, &source, sourceEnd, nullptr, true, &error);
    used = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units.data()));
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      units.ensure(units.capacity() * 2, used);
      continue;
    }
    if (U_FAILURE(error)) conversionFailed(converter, function, ccsid, error);
    return used;
  }
}

// The most bytes length units can give, with room for shift codes (ICU's own bound, without its
// int overflow).
std::size_t maxBytesFor(std::int32_t length, const UConverter* converter) {
  return (static_cast<std::size_t>(length) + 10) *
         static_cast<std::size_t>(ucnv_getMaxCharSize(converter));
}

// Encodes the whole text into bytes; returns the byte count. With offsets, each byte gets the
// index of the unit it came from (-1 for bytes ICU cannot attribute, such as shift codes).
std::size_t encode(UConverter* converter, const char16_t* text, std::int32_t length,
                   ByteScratch& bytes, OffsetScratch* offsets, const char* function,
                   std::int32_t ccsid) {
  ucnv_resetFromUnicode(converter);
  if (length <= 0) return 0;
  const UChar* begin = reinterpret_cast<const UChar*>(text);
  const UChar* source = begin;
  const UChar* sourceEnd = begin + length;
  const std::size_t estimate = maxBytesFor(length, converter);
  bytes.ensure(estimate, 0);
  if (offsets) offsets->ensure(estimate, 0);
  std::size_t used = 0;
  for (;;) {
    char* target = bytes.data() + used;
    char* targetEnd = bytes.data() + bytes.capacity();
    std::int32_t* offsetTarget = offsets ? offsets->data() + used : nullptr;
    const std::int32_t base = static_cast<std::int32_t>(source - begin);
    UErrorCode error = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, targetEnd, &source, sourceEnd, offsetTarget, true, &error);
    const std::size_t now = static_cast<std::size_t>(target - bytes.data());
    // Offsets are relative to where this call started in the text.
    if (offsets && base > 0) {
      for (std::size_t i = used; i < now; ++i) {
        if (offsets->data()[i] >= 0) offsets->data()[i] += base;
      }
    }
    used = now;
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      bytes.ensure(bytes.capacity() * 2, used);
      if (offsets) offsets->ensure(bytes.capacity(), used);
      continue;
    }
    if (U_FAILURE(error)) conversionFailed(converter, function, ccsid, error);
    return used;
  }
}

// The bytes of the longest run of whole characters that fits in width.
std::size_t wholeCharactersWithin(const std::int32_t* offsets, std::size_t count,
                                  std::size_t width) {
  if (count <= width) return count;
  for (std::size_t cut = width; cut > 0; --cut) {
    if (offsets[cut] >= 0 && offsets[cut] != offsets[cut - 1]) return cut;
  }
  return 0;
}

const std::string& padBytesOf(Lease& lease, char16_t padUnit, std::string& own,
                              const char* function, std::int32_t ccsid) {
  ThreadConverter* entry = lease.entry();
  if (entry && entry->padKnown && entry->padUnit == padUnit) return entry->padBytes;
  ByteScratch bytes;
  const std::size_t count = encode(lease.get(), &padUnit, 1, bytes, nullptr, function, ccsid);
  std::string padBytes(bytes.data(), count);
  if (!entry) {
    own = std::move(padBytes);
    return own;
  }
  entry->padBytes = std::move(padBytes);
  entry->padUnit = padUnit;
  entry->padKnown = true;
  return entry->padBytes;
}

}  // namespace

ZynConverterCPP* ZynConverter::setCodepage(std::int32_t ccsid, std::int32_t byteOrder) {
  // The process has no code page of its own to stand for these but the local one.
  if (ccsid == 0 || ccsid == -2) ccsid = localCcsid();
  Registry& shared = registry();
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.converters.find({ccsid, byteOrder});
    if (found != shared.converters.end()) return found->second;
    // Probed first so that the refusal is raised outside the lock: raising writes a trace item,
    // and a trace listener may well ask for a converter.
    const std::string name = icuNameOf(ccsid, byteOrder);
    if (UConverter* probe = openStopping(name)) {
      ucnv_close(probe);
      ZynConverterCPP* converter = new ZynConverterCPP(ccsid, byteOrder, name);
      shared.converters.emplace(std::make_pair(ccsid, byteOrder), converter);
      return converter;
    }
  }
  zynThrow(ZYN_EXCEPTION(ZynConversionException, nullptr, "ZynConverter::setCodepage",
                         ZynHostMessages::UnknownCodePage, "Unknown coded character set")
           << ccsid);
}

ZynConverterCPP* ZynConverter::createLocalConverter() {
  return setCodepage(localCcsid(), 0);
}

// Literals are compiled as UTF-8 here, the same as the local code page.
ZynConverterCPP* ZynConverter::createCompilerConverter() {
  return setCodepage(localCcsid(), 0);
}

ZynString ZynConverter::localToUnicode(const char* text) {
  if (!text) return ZynString();
  return localToUnicode(text, static_cast<std::int32_t>(std::strlen(text)));
}

ZynString ZynConverter::localToUnicode(const char* text, std::int32_t length) {
  if (!text) return ZynString();
  if (length < 0) length = static_cast<std::int32_t>(std::strlen(text));
  return createLocalConverter()->toUnicode(reinterpret_cast<const std::uint8_t*>(text), length);
}

std::string ZynConverter::unicodeToLocal(const ZynString& text) {
  return createLocalConverter()->fromUnicode(text);
}

ZynConverterCPP::ZynConverterCPP(std::int32_t ccsid, std::int32_t byteOrder, std::string icuName)
    : ZynConverter(ccsid, byteOrder), iIcuName(std::move(icuName)) {
  UConverter* probe = openStopping(iIcuName);
  if (!probe) {
    zynThrow(ZYN_EXCEPTION(ZynConversionException, nullptr, "ZynConverter::setCodepage",
                           ZynHostMessages::UnknownCodePage, "Unknown coded character set")
             << ccsid);
  }
  iMaxBytes = ucnv_getMaxCharSize(probe);
  iByteOfUnit.fill(-1);
  const UConverterType type = ucnv_getType(probe);
  if (type == UCNV_UTF8) {
    // Bytes and characters below 0x80 are each other; anything else goes through ICU.
    iTabled = true;
    for (int b = 0; b < 0x80; ++b) {
      iUnitOfByte[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
      iByteDecodes[static_cast<std::size_t>(b)] = true;
      iByteOfUnit[static_cast<std::size_t>(b)] = static_cast<std::int16_t>(b);
    }
  } else if ((type == UCNV_SBCS || type == UCNV_LATIN_1 || type == UCNV_US_ASCII) &&
             iMaxBytes == 1) {
    // Each byte read on its own is what it is in any text: there is no state to depend on.
    iTabled = true;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const char* source = &byte;
      UChar units[2];
      UChar* target = units;
      UErrorCode e = U_ZERO_ERROR;
      ucnv_resetToUnicode(probe);
      ucnv_toUnicode(probe, &target, units + 2, &source, &byte + 1, nullptr, true, &e);
      if (U_SUCCESS(e) && target == units + 1 && !U16_IS_SURROGATE(units[0])) {
        iUnitOfByte[static_cast<std::size_t>(b)] = static_cast<char16_t>(units[0]);
        iByteDecodes[static_cast<std::size_t>(b)] = true;
      }
    }
    for (int u = 0; u < 256; ++u) {
      const UChar unit = static_cast<UChar>(u);
      const UChar* source = &unit;
      char bytes[4];
      char* target = bytes;
      UErrorCode e = U_ZERO_ERROR;
      ucnv_resetFromUnicode(probe);
      ucnv_fromUnicode(probe, &target, bytes + 4, &source, &unit + 1, nullptr, true, &e);
      if (U_SUCCESS(e) && target == bytes + 1)
        iByteOfUnit[static_cast<std::size_t>(u)] =
            static_cast<std::int16_t>(static_cast<unsigned char>(bytes[0]));
    }
  }
  ucnv_close(probe);
  iAsciiAsIs = iTabled;
  for (int b = 0; b < 0x80; ++b)
    if (!iByteDecodes[static_cast<std::size_t>(b)] ||
        iUnitOfByte[static_cast<std::size_t>(b)] != static_cast<char16_t>(b))
      iAsciiAsIs = false;
}

bool ZynConverterCPP::tableDecodesInto(char16_t* units, const std::uint8_t* bytes,
                                       std::int32_t count) const {
  if (!iTabled) return false;
  constexpr std::int32_t kBlock = 16;
  std::int32_t i = 0;
  while (i < count) {
    // Sixteen ASCII bytes at a time where they are the characters themselves: one test of the
    // block's top bits, then a widening copy.
    if (iAsciiAsIs) {
#if defined(__SSE2__)
      // In vector registers: the compiler cannot do it itself, units and bytes might overlap.
      const __m128i zero = _mm_setzero_si128();
      // Two blocks a turn where there are two: one test of both blocks' top bits.
      while (i + 2 * kBlock <= count) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i second =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + kBlock));
        if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_unpacklo_epi8(first, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8), _mm_unpackhi_epi8(first, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 16),
                         _mm_unpacklo_epi8(second, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 24),
                         _mm_unpackhi_epi8(second, zero));
        i += 2 * kBlock;
      }
      // One block more at most: fewer than two are left, or the second of two is not ASCII.
      if (i + kBlock <= count) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(block) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_unpacklo_epi8(block, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8),
                           _mm_unpackhi_epi8(block, zero));
          i += kBlock;
        }
      }
#else
      while (i + kBlock <= count) {
        std::uint64_t low, high;
        std::memcpy(&low, bytes + i, 8);
        std::memcpy(&high, bytes + i + 8, 8);
        if ((low | high) & 0x8080808080808080ull) break;
        for (std::int32_t j = 0; j < kBlock; ++j) units[i + j] = bytes[i + j];
        i += kBlock;
      }
#endif
      if (i >= count) break;
#if defined(__SSE2__)
      // The last bytes, fewer than a block, of a text of one block or more: the block that ends
      // the text, whose first units are written again as they were, where the units do not
      // overlap the bytes.
      const auto unitsAt = reinterpret_cast<std::uintptr_t>(units);
      const auto bytesAt = reinterpret_cast<std::uintptr_t>(bytes);
      if (count >= kBlock && count - i < kBlock &&
          (unitsAt + 2 * static_cast<std::uintptr_t>(count) <= bytesAt ||
           bytesAt + static_cast<std::uintptr_t>(count) <= unitsAt)) {
        const std::int32_t last = count - kBlock;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + last));
        if (_mm_movemask_epi8(block) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(units + last),
                           _mm_unpacklo_epi8(block, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(units + last + 8),
                           _mm_unpackhi_epi8(block, zero));
          return true;
        }
      }
#endif
    }
    // Fewer bytes left than a block (every short field): one tight loop to the end.
    if (!iAsciiAsIs || count - i < kBlock) {
      for (; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (!iByteDecodes[byte]) return false;
        units[i] = iUnitOfByte[byte];
      }
      return true;
    }
    const std::uint8_t byte = bytes[i];
    if (!iByteDecodes[byte]) return false;
    units[i++] = iUnitOfByte[byte];
  }
  return true;
}

bool ZynConverterCPP::tableDecodes(const std::uint8_t* bytes, std::int32_t count) const {
  if (!iTabled) return false;
  for (std::int32_t i = 0; i < count; ++i)
    if (!iByteDecodes[bytes[i]]) return false;
  return true;
}

bool ZynConverterCPP::tableEncodes(const char16_t* units, std::int32_t count) const {
  if (!iTabled) return false;
  for (std::int32_t i = 0; i < count; ++i)
    if (units[i] >= 256 || iByteOfUnit[units[i]] < 0) return false;
  return true;
}

// Threads' ICU converters are keyed by name and closed at thread exit, so nothing to free here.
ZynConverterCPP::~ZynConverterCPP() = default;

ZynString ZynConverterCPP::toUnicode(const std::uint8_t* bytes, std::int32_t count, bool pad,
                                     char16_t padCharacter) const {
  static const char* const function = "ZynConverterCPP::toUnicode";
  if (count <= 0) return ZynString(u"");
  if (iTabled) {
    // Checked and converted a block at a time into a scratch the cache holds, each block then
    // appended to the string's body: its room is written once, not cleared first.
    constexpr std::int32_t kBlock = 1024;
    char16_t block[kBlock];
    std::u16string units;
    units.reserve(static_cast<std::size_t>(count));
    std::int32_t at = 0;
    while (at < count) {
      const std::int32_t n = std::min(kBlock, count - at);
      if (!tableDecodesInto(block, bytes + at, n)) break;
      units.append(block, static_cast<std::size_t>(n));
      at += n;
    }
    if (at == count) {
      std::size_t length = units.size();
      if (pad) {
        while (length > 0 && units[length - 1] == padCharacter) --length;
        units.resize(length);
      }
      return ZynString(std::move(units));
    }
  }
  Lease lease(iIcuName);
  UnitScratch units;
  std::size_t length =
      decode(checked(lease, function, ccsid()), bytes, count, units, function, ccsid());
  if (pad) {
    while (length > 0 && units.data()[length - 1] == padCharacter) --length;
  }
  return ZynString(units.data(), static_cast<std::int32_t>(length));
}

std::int32_t ZynConverterCPP::toUnicodeAtMost(char16_t* destination, std::int32_t capacity,
                                              const std::uint8_t* bytes, std::int32_t count,
                                              bool pad, char16_t padCharacter) const {
  static const char* const function = "ZynConverterCPP::toUnicodeAtMost";
  if (!destination || capacity <= 0) return 0;
  if (count > 0 && tableDecodes(bytes, count)) {
    std::int32_t length = count;
    if (pad) {
      while (length > 0 && iUnitOfByte[bytes[length - 1]] == padCharacter) --length;
    }
    // One unit per byte: no pair of surrogates to keep together.
    const std::int32_t keep = std::min(length, capacity - 1);
    for (std::int32_t i = 0; i < keep; ++i) destination[i] = iUnitOfByte[bytes[i]];
    destination[keep] = u'\0';
    return keep;
  }
  std::size_t length = 0;
  UnitScratch units;
  if (count > 0) {
    Lease lease(iIcuName);
    length = decode(checked(lease, function, ccsid()), bytes, count, units, function, ccsid());
  }
  if (pad) {
    while (length > 0 && units.data()[length - 1] == padCharacter) --length;
  }
  std::size_t keep = static_cast<std::size_t>(capacity - 1);
  if (length <= keep) {
    keep = length;
  } else if (keep > 0 && U16_IS_LEAD(units.data()[keep - 1]) && U16_IS_TRAIL(units.data()[keep])) {
    --keep;
  }
  std::memcpy(destination, units.data(), keep * sizeof(char16_t));
  destination[keep] = u'\0';
  return static_cast<std::int32_t>(keep);
}

void ZynConverterCPP::fromUnicode(std::uint8_t* field, std::int32_t& length, const ZynString& text,
                                  bool pad, char16_t padCharacter) const {
  length = fromUnicodeAtMost(field, length, text, pad, padCharacter);
}

std::string ZynConverterCPP::fromUnicode(const ZynString& text) const {
  static const char* const function = "ZynConverterCPP::fromUnicode";
  if (text.isEmpty()) return std::string();
  if (tableEncodes(text.data(), text.length())) {
    std::string out(static_cast<std::size_t>(text.length()), '\0');
    for (std::int32_t i = 0; i < text.length(); ++i)
      out[static_cast<std::size_t>(i)] = static_cast<char>(iByteOfUnit[text[i]]);
    return out;
  }
  Lease lease(iIcuName);
  ByteScratch bytes;
  const std::size_t count = encode(checked(lease, function, ccsid()), text.data(), text.length(),
                                   bytes, nullptr, function, ccsid());
  return std::string(bytes.data(), count);
}

std::int32_t ZynConverterCPP::fromUnicode(ZynWriteBuffer& buffer, const ZynString& text) const {
  static const char* const function = "ZynConverterCPP::fromUnicode";
  if (text.isEmpty()) return 0;
  if (tableEncodes(text.data(), text.length())) {
    ByteScratch bytes;
    bytes.ensure(static_cast<std::size_t>(text.length()), 0);
    for (std::int32_t i = 0; i < text.length(); ++i)
      bytes.data()[i] = static_cast<char>(iByteOfUnit[text[i]]);
    buffer.append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                  static_cast<std::uint32_t>(text.length()));
    return text.length();
  }
  Lease lease(iIcuName);
  ByteScratch bytes;
  const std::size_t count = encode(checked(lease, function, ccsid()), text.data(), text.length(),
                                   bytes, nullptr, function, ccsid());
  buffer.append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                static_cast<std::uint32_t>(count));
  return static_cast<std::int32_t>(count);
}

// The whole text is converted even when only part of it fits, so that a character that cannot
// be converted is refused wherever it stands. Cutting inside a shift state of a stateful code
// page (EBCDIC double-byte) is not handled: the cut may leave the field shifted out.
std::int32_t ZynConverterCPP::fromUnicodeAtMost(std::uint8_t* destination, std::int32_t width,
                                                const ZynString& text, bool pad,
                                                char16_t padCharacter) const {
  static const char* const function = "ZynConverterCPP::fromUnicodeAtMost";
  if (!destination || width <= 0) return 0;
  if (tableEncodes(text.data(), text.length()) && (!pad || tableEncodes(&padCharacter, 1))) {
    // One byte per character: the cut falls between characters wherever it falls.
    const std::int32_t taken = std::min(text.length(), width);
    for (std::int32_t i = 0; i < taken; ++i)
      destination[i] = static_cast<std::uint8_t>(iByteOfUnit[text[i]]);
    if (pad && taken < width)
      std::memset(destination + taken, iByteOfUnit[padCharacter],
                  static_cast<std::size_t>(width - taken));
    return taken;
  }
  Lease lease(iIcuName);
  UConverter* converter = checked(lease, function, ccsid());
  const std::size_t room = static_cast<std::size_t>(width);
  // Offsets are only needed when the text might not fit.
  const bool mayCut = maxBytesFor(text.length(), converter) > room;
  ByteScratch bytes;
  OffsetScratch offsets;
  const std::size_t count = encode(converter, text.data(), text.length(), bytes,
                                   mayCut ? &offsets : nullptr, function, ccsid());
  const std::size_t taken = mayCut ? wholeCharactersWithin(offsets.data(), count, room) : count;
  std::string own;
  const bool padding = pad && taken < room;
  // The pad is converted before the field is touched, so that a refused pad leaves it as it was.
  const std::string& padBytes =
      padding ? padBytesOf(lease, padCharacter, own, function, ccsid()) : own;
  std::memcpy(destination, bytes.data(), taken);
  if (padding) {
    std::size_t at = taken;
    if (!padBytes.empty()) {
      for (; at + padBytes.size() <= room; at += padBytes.size()) {
        std::memcpy(destination + at, padBytes.data(), padBytes.size());
      }
    }
    std::memset(destination + at, 0, room - at);
  }
  return static_cast<std::int32_t>(taken);
}
