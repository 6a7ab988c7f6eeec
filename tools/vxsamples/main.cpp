// vxsamples: writes the sample messages of the README into a folder, built from field values
// rather than edited by hand.
//
//   vxsamples DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ZynConverter.hpp"

namespace {

class Image {
 public:
  Image(int encoding, int ccsid)
      : iEncoding(encoding), iConverter(ZynConverter::setCodepage(ccsid, 0)) {}
  Image& int32(std::int32_t value) {
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    const bool little = (iEncoding & 0xF) == 2;
    for (int i = 0; i < 4; ++i)
      iBytes.push_back(static_cast<std::uint8_t>(v >> (little ? 8 * i : 8 * (3 - i))));
    return *this;
  }
  Image& text(const char* text, int width, char16_t pad) {
    std::vector<std::uint8_t> field(static_cast<std::size_t>(width), 0);
    iConverter->fromUnicodeAtMost(field.data(), width, ZynConverter::localToUnicode(text), true,
                                  pad);
    iBytes.insert(iBytes.end(), field.begin(), field.end());
    return *this;
  }
  Image& bytes(int count, std::uint8_t byte) {
    iBytes.insert(iBytes.end(), static_cast<std::size_t>(count), byte);
    return *this;
  }
  const std::vector<std::uint8_t>& data() const { return iBytes; }

 private:
  int iEncoding;
  ZynConverterCPP* iConverter;
  std::vector<std::uint8_t> iBytes;
};

std::vector<std::uint8_t> workInformationHeader(int encoding, int ccsid) {
  Image h(encoding, ccsid);
  h.text("WIH ", 4, u' ').int32(1).int32(120).int32(546).int32(1208);
  h.text("VXSTR", 8, u' ').int32(0).text("ORDER.ENTRY", 32, u'\0').text("STEP01", 8, u'\0');
  h.bytes(16, 0x5A).text("", 32, u'\0');
  return h.data();
}

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxsamples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write(dir + "/wih-546-1208.bin", workInformationHeader(546, 1208));
  ok = write(dir + "/wih-273-500.bin", workInformationHeader(273, 500)) && ok;
  if (!ok) std::fprintf(stderr, "vxsamples: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
