#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZynBuffer.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"

namespace {

// "C1 4F" -> the two bytes; easier to read against code-page tables than escapes.
std::string bytes(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    char* end = nullptr;
    out.push_back(static_cast<char>(std::strtoul(std::string(p, 2).c_str(), &end, 16)));
    p += 2;
  }
  return out;
}

std::string hexOf(const std::string& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

const std::uint8_t* raw(const std::string& data) {
  return reinterpret_cast<const std::uint8_t*>(data.data());
}

// U+00E9 and U+1F600 (outside the BMP, a surrogate pair).
const char16_t kMixed[] = u"A\u00E9\U0001F600";

struct RoundTrip {
  std::int32_t ccsid;
  std::int32_t byteOrder;
  const char16_t* text;
  const char* hex;
};

class ZynConverterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ZynConverterRoundTrip, ConvertsBothWaysToTheExpectedBytes) {
  const RoundTrip& c = GetParam();
  ZynConverterCPP* converter = ZynConverter::setCodepage(c.ccsid, c.byteOrder);
  const ZynString text(c.text);
  const std::string expected = bytes(c.hex);

  EXPECT_EQ(hexOf(converter->fromUnicode(text)), hexOf(expected));
  EXPECT_EQ(converter->toUnicode(expected), text);

  ZynWriteBuffer buffer;
  buffer.appendByte(0x99);
  EXPECT_EQ(converter->fromUnicode(buffer, text), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length())),
            hexOf("\x99" + expected));
}

// '!' and '[' sit at different bytes in 500 and 37; UTF-16 has no byte-order mark either way.
INSTANTIATE_TEST_SUITE_P(ZynConverterCodePages, ZynConverterRoundTrip,
                         ::testing::Values(RoundTrip{500, 0, u"A![ \u00E9", "C1 4F 4A 40 51"},
                                           RoundTrip{37, 0, u"A![ \u00E9", "C1 5A BA 40 51"},
                                           RoundTrip{819, 0, u"A!\u00E9", "41 21 E9"},
                                           RoundTrip{1208, 0, kMixed, "41 C3 A9 F0 9F 98 80"},
                                           RoundTrip{0, 0, kMixed, "41 C3 A9 F0 9F 98 80"},
                                           RoundTrip{1200, 1, kMixed, "00 41 00 E9 D8 3D DE 00"},
                                           RoundTrip{1200, 0, kMixed, "00 41 00 E9 D8 3D DE 00"},
                                           RoundTrip{1200, -1, kMixed, "41 00 E9 00 3D D8 00 DE"}));

struct Fit {
  std::int32_t ccsid;
  std::int32_t byteOrder;
  const char16_t* text;
  std::int32_t width;
  bool pad;
  char16_t padCharacter;
  const char* field;  // the whole field afterwards; EE is what was there before
  std::int32_t taken;
};

class ZynConverterFit : public ::testing::TestWithParam<Fit> {};

TEST_P(ZynConverterFit, CutsAtWholeCharactersAndPads) {
  const Fit& c = GetParam();
  ZynConverterCPP* converter = ZynConverter::setCodepage(c.ccsid, c.byteOrder);
  const std::string expected = bytes(c.field);

  std::string field(static_cast<std::size_t>(c.width), '\xEE');
  EXPECT_EQ(converter->fromUnicodeAtMost(reinterpret_cast<std::uint8_t*>(field.data()), c.width,
                                         ZynString(c.text), c.pad, c.padCharacter),
            c.taken);
  EXPECT_EQ(hexOf(field), hexOf(expected));

  std::string fixed(static_cast<std::size_t>(c.width), '\xEE');
  std::int32_t length = c.width;
  converter->fromUnicode(reinterpret_cast<std::uint8_t*>(fixed.data()), length, ZynString(c.text),
                         c.pad, c.padCharacter);
  EXPECT_EQ(length, c.taken);
  EXPECT_EQ(hexOf(fixed), hexOf(expected));
}

INSTANTIATE_TEST_SUITE_P(
    ZynConverterWidths, ZynConverterFit,
    ::testing::Values(Fit{500, 0, u"AB", 5, true, u' ', "C1 C2 40 40 40", 2},
                      Fit{500, 0, u"AB", 5, true, u'\0', "C1 C2 00 00 00", 2},
                      Fit{500, 0, u"AB", 5, false, u' ', "C1 C2 EE EE EE", 2},
                      Fit{500, 0, u"ABCDEF", 3, true, u' ', "C1 C2 C3", 3},
                      Fit{500, 0, u"", 2, true, u' ', "40 40", 0},
                      // The 2-byte U+00E9 does not fit after 'a'.
                      Fit{1208, 0, u"a\u00E9", 2, false, u' ', "61 EE", 1},
                      Fit{1208, 0, u"a\u00E9", 2, true, u' ', "61 20", 1},
                      Fit{1208, 0, kMixed, 6, true, u' ', "41 C3 A9 20 20 20", 3},
                      // A 2-byte pad repeats whole; the odd byte left over is zero.
                      Fit{1208, 0, u"a", 4, true, u'\u00E9', "61 C3 A9 00", 1},
                      Fit{1200, 1, kMixed, 7, true, u' ', "00 41 00 E9 00 20 00", 4},
                      Fit{1200, -1, kMixed, 7, true, u' ', "41 00 E9 00 20 00 00", 4}));

struct Read {
  std::int32_t ccsid;
  const char* hex;
  std::int32_t capacity;
  bool pad;
  const char16_t* text;
};

class ZynConverterRead : public ::testing::TestWithParam<Read> {};

TEST_P(ZynConverterRead, KeepsAtMostCapacityLessOneUnitsAndTerminates) {
  const Read& c = GetParam();
  ZynConverterCPP* converter = ZynConverter::setCodepage(c.ccsid, 0);
  const std::string source = bytes(c.hex);
  const ZynString expected(c.text);

  std::u16string destination(16, u'#');
  const std::int32_t count =
      converter->toUnicodeAtMost(destination.data(), c.capacity, raw(source),
                                 static_cast<std::int32_t>(source.size()), c.pad, u' ');
  EXPECT_EQ(count, expected.length());
  EXPECT_EQ(ZynString(destination.data(), count), expected);
  EXPECT_EQ(destination[static_cast<std::size_t>(count)], u'\0');
  EXPECT_EQ(destination[static_cast<std::size_t>(count) + 1], u'#');
}

INSTANTIATE_TEST_SUITE_P(
    ZynConverterCapacities, ZynConverterRead,
    ::testing::Values(
        Read{500, "C1 C2 C3 C4", 3, false, u"AB"}, Read{500, "C1 C2 40 40", 10, true, u"AB"},
        Read{500, "C1 C2 40 40", 10, false, u"AB  "}, Read{500, "C1 C2 40 40", 3, true, u"AB"},
        // The surrogate pair does not fit after 'a' and is not split.
        Read{1208, "61 F0 9F 98 80", 3, false, u"a"},
        Read{1208, "61 F0 9F 98 80", 4, false, u"a\U0001F600"}, Read{1208, "", 4, false, u""}));

TEST(ZynConverter, ReadingEdgeCases) {
  ZynConverterCPP* ebcdic = ZynConverter::setCodepage(500, 0);
  const std::string padded = bytes("C1 40 C2 40 40");
  EXPECT_EQ(ebcdic->toUnicode(raw(padded), 5, true, u' '), ZynString(u"A B"));
  EXPECT_EQ(ebcdic->toUnicode(raw(padded), 5), ZynString(u"A B  "));

  const ZynString empty = ebcdic->toUnicode(nullptr, 0);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isNull());

  char16_t untouched[2] = {u'#', u'#'};
  EXPECT_EQ(ebcdic->toUnicodeAtMost(untouched, 0, raw(padded), 5, false, u' '), 0);
  EXPECT_EQ(untouched[0], u'#');

  EXPECT_EQ(ZynConverter::localToUnicode("caf\xC3\xA9"), ZynString(u"caf\u00E9"));
  EXPECT_EQ(ZynConverter::localToUnicode("caf\xC3\xA9", 3), ZynString(u"caf"));
  EXPECT_EQ(ZynConverter::unicodeToLocal(ZynString(u"caf\u00E9")), "caf\xC3\xA9");
}

TEST(ZynConverter, UnknownCodePageIsRefused) {
  try {
    ZynConverter::setCodepage(99999, 0);
    FAIL() << "no exception";
  } catch (const ZynRecoverableException& e) {
    EXPECT_NE(dynamic_cast<const ZynConversionException*>(&e), nullptr);
    EXPECT_EQ(e.number(), ZynHostMessages::UnknownCodePage);
    ASSERT_EQ(e.inserts().size(), 1u);
    EXPECT_EQ(e.inserts()[0].text, "99999");
  }
}

TEST(ZynConverter, UnconvertibleInputIsRefusedNotSubstituted) {
  ZynConverterCPP* utf8 = ZynConverter::setCodepage(1208, 0);
  ZynConverterCPP* latin1 = ZynConverter::setCodepage(819, 0);
  const std::string invalid = bytes("41 FF 42");
  const std::string truncated = bytes("41 C3");
  const ZynString euro(u"a\u20AC");
  const char16_t loneSurrogate[] = {u'a', 0xD83D, u'b', 0};
  std::uint8_t field[8] = {};
  char16_t units[8] = {};

  struct Refusal {
    const char* what;
    ZynConverterCPP* converter;
    std::function<void()> call;
  };
  const std::vector<Refusal> refusals = {
      {"invalid UTF-8", utf8, [&] { utf8->toUnicode(invalid); }},
      {"truncated UTF-8", utf8, [&] { utf8->toUnicode(truncated); }},
      {"invalid UTF-8, bounded", utf8,
       [&] { utf8->toUnicodeAtMost(units, 8, raw(invalid), 3, false, u' '); }},
      {"lone surrogate", utf8, [&] { utf8->fromUnicode(ZynString(loneSurrogate)); }},
      {"euro in 819", latin1, [&] { latin1->fromUnicode(euro); }},
      {"euro in 819, field", latin1,
       [&] { latin1->fromUnicodeAtMost(field, 8, euro, true, u' '); }},
      {"euro beyond the cut", latin1,
       [&] { latin1->fromUnicodeAtMost(field, 1, euro, false, u' '); }},
      {"euro as pad", latin1,
       [&] { latin1->fromUnicodeAtMost(field, 8, ZynString(u"a"), true, u'\u20AC'); }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    try {
      refusal.call();
      ADD_FAILURE() << "no exception";
    } catch (const ZynConversionException& e) {
      EXPECT_EQ(e.number(), ZynHostMessages::ConversionFailed);
      ASSERT_EQ(e.inserts().size(), 2u);
      EXPECT_EQ(e.inserts()[0].text, std::to_string(refusal.converter->ccsid()));
    }
    // The converter starts clean after a refusal.
    EXPECT_EQ(refusal.converter->toUnicode(bytes("41 42")), ZynString(u"AB"));
    EXPECT_EQ(refusal.converter->fromUnicode(ZynString(u"AB")), "AB");
  }
}

TEST(ZynConverter, OneSharedConverterPerCodePageAndByteOrder) {
  ZynConverterCPP* ebcdic = ZynConverter::setCodepage(500, 0);
  EXPECT_EQ(ZynConverter::setCodepage(500, 0), ebcdic);
  EXPECT_NE(ZynConverter::setCodepage(37, 0), ebcdic);
  EXPECT_EQ(ebcdic->ccsid(), 500);
  EXPECT_EQ(ebcdic->icuName(), "ibm-500");
  EXPECT_EQ(ebcdic->maxBytesPerCharacter(), 1);

  ZynConverterCPP* local = ZynConverter::createLocalConverter();
  EXPECT_EQ(local->ccsid(), 1208);
  EXPECT_EQ(local->maxBytesPerCharacter(), 3);
  EXPECT_EQ(ZynConverter::setCodepage(0, 0), local);
  EXPECT_EQ(ZynConverter::setCodepage(-2, 0), local);
  EXPECT_EQ(ZynConverter::createCompilerConverter(), local);

  ZynConverterCPP* little = ZynConverter::setCodepage(1200, -1);
  EXPECT_NE(ZynConverter::setCodepage(1200, 1), little);
  EXPECT_EQ(little->byteOrder(), -1);
  EXPECT_EQ(little->maxBytesPerCharacter(), 2);
}

TEST(ZynConverter, ThreadsShareOneConverter) {
  ZynConverterCPP* ebcdic = ZynConverter::setCodepage(500, 0);
  ZynConverterCPP* utf8 = ZynConverter::setCodepage(1208, 0);
  const ZynString text(u"Thread ![|] \u00E9");
  const std::string ebcdicBytes = ebcdic->fromUnicode(text);
  const std::string utf8Bytes = utf8->fromUnicode(text);
  const std::string invalid = bytes("C3 28");

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (ebcdic->fromUnicode(text) != ebcdicBytes) ++wrong;
        if (ebcdic->toUnicode(ebcdicBytes) != text) ++wrong;
        if (utf8->toUnicode(utf8Bytes) != text) ++wrong;
        std::uint8_t field[6];
        if (utf8->fromUnicodeAtMost(field, 6, text, true, u' ') != 6) ++wrong;
        if (i % 100 == 0) {
          try {
            utf8->toUnicode(invalid);
            ++wrong;
          } catch (const ZynConversionException&) {
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

#include <unicode/ucnv.h>

namespace {

// What ICU itself makes of the bytes (STOP on anything it cannot convert), or nothing.
bool icuDecode(const std::string& name, const std::string& in, std::u16string& out) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &error);
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  out.assign(in.size() * 2 + 2, u'\0');
  const std::int32_t n =
      ucnv_toUChars(c, reinterpret_cast<UChar*>(&out[0]), static_cast<std::int32_t>(out.size()),
                    in.data(), static_cast<std::int32_t>(in.size()), &error);
  ucnv_close(c);
  out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(n) : 0);
  return U_SUCCESS(error);
}
bool icuEncode(const std::string& name, const std::u16string& in, std::string& out) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &error);
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  out.assign(in.size() * 4 + 4, '\0');
  const std::int32_t n = ucnv_fromUChars(c, &out[0], static_cast<std::int32_t>(out.size()),
                                         reinterpret_cast<const UChar*>(in.data()),
                                         static_cast<std::int32_t>(in.size()), &error);
  ucnv_close(c);
  out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(n) : 0);
  return U_SUCCESS(error);
}

// The code pages converted through tables (single-byte ones and UTF-8) give what ICU gives, for
// every byte and every character below U+0180 alone and within a text, and refuse what ICU
// refuses; a text with anything outside the table still goes through ICU.
TEST(ZynConverter, TableCodePagesConvertAsICUDoes) {
  for (const std::int32_t ccsid : {37, 500, 1047, 819, 1252, 437, 850, 367, 1208}) {
    SCOPED_TRACE(ccsid);
    ZynConverterCPP* converter = ZynConverter::setCodepage(ccsid, 0);
    const std::string& name = converter->icuName();
    for (int b = 0; b < 256; ++b) {
      // Alone, between two letters of the code page, and at places in a longer text of letters
      // that the conversion may take in blocks (first, last and past a block of 16, last), and
      // of a text longer than the blocks of a thousand bytes it may be read in.
      std::string letters;
      ASSERT_TRUE(icuEncode(name, u"a", letters));
      std::vector<std::string> texts = {std::string(1, static_cast<char>(b)),
                                        letters + std::string(1, static_cast<char>(b)) + letters};
      const struct {
        int letters;
        std::size_t at;
      } places[] = {{34, 0},  {34, 15},     {34, 16},     {34, 17},
                    {34, 33}, {2100, 1023}, {2100, 1024}, {2100, 2099}};
      for (const auto& place : places) {
        std::string text;
        for (int i = 0; i < place.letters; ++i) text += letters;
        text[place.at * letters.size()] = static_cast<char>(b);
        texts.push_back(text);
      }
      for (const std::string& in : texts) {
        std::u16string expected;
        const bool converts = icuDecode(name, in, expected);
        try {
          const ZynString got =
              converter->toUnicode(reinterpret_cast<const std::uint8_t*>(in.data()),
                                   static_cast<std::int32_t>(in.size()));
          EXPECT_TRUE(converts) << "byte " << b;
          EXPECT_EQ(got.view(), std::u16string_view(expected)) << "byte " << b;
        } catch (const ZynConversionException&) {
          EXPECT_FALSE(converts) << "byte " << b;
        }
      }
    }
    for (char16_t u = 0; u < 0x180; ++u) {
      for (const std::u16string& in : {std::u16string(1, u), u"a" + std::u16string(1, u) + u"b"}) {
        std::string expected;
        const bool converts = icuEncode(name, in, expected);
        try {
          const std::string got = converter->fromUnicode(ZynString(in));
          EXPECT_TRUE(converts) << "unit " << static_cast<int>(u);
          EXPECT_EQ(hexOf(got), hexOf(expected)) << "unit " << static_cast<int>(u);
        } catch (const ZynConversionException&) {
          EXPECT_FALSE(converts) << "unit " << static_cast<int>(u);
        }
      }
    }
  }
}

}  // namespace
