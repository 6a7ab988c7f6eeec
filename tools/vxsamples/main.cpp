// vxsamples: writes the sample messages into a folder, built from field values rather than
// edited by hand.
//
//   vxsamples DIR
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "VxApi.hpp"
#include "ZynConverter.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A header image: integers in the byte order of an encoding, texts in a coded character set.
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
    Bytes field(static_cast<std::size_t>(width), 0);
    iConverter->fromUnicodeAtMost(field.data(), width, ZynConverter::localToUnicode(text), true,
                                  pad);
    iBytes.insert(iBytes.end(), field.begin(), field.end());
    return *this;
  }
  Image& bytes(int count, std::uint8_t byte) {
    iBytes.insert(iBytes.end(), static_cast<std::size_t>(count), byte);
    return *this;
  }
  const Bytes& data() const { return iBytes; }

 private:
  int iEncoding;
  ZynConverterCPP* iConverter;
  Bytes iBytes;
};

// A descriptor: the default one with some fields set. Its integers are always little-endian,
// its texts in the local code page here.
Bytes descriptor(const char* format, std::int32_t encoding, std::int32_t ccsid) {
  VXMD md = vxmdDefault();
  md.Encoding = encoding;
  md.CodedCharSetId = ccsid;
  std::memcpy(md.Format, format, 8);
  md.Priority = 4;
  md.Persistence = VXPER_PERSISTENT;
  for (int i = 0; i < 24; ++i) md.MsgId[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::memcpy(md.ReplyToQ, "ORDERS.REPLY", 12);
  std::memcpy(md.ReplyToQMgr, "QM1", 3);
  std::memcpy(md.UserIdentifier, "clerk", 5);
  md.PutApplType = 6;
  std::memcpy(md.PutApplName, "order-entry", 11);
  std::memcpy(md.PutDate, "20261218", 8);
  std::memcpy(md.PutTime, "09301525", 8);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&md);
  return Bytes(p, p + sizeof md);
}

// A work-information header in an encoding and coded character set, naming the same for the
// data after it.
Bytes workInformationHeader(int encoding, int ccsid, const char* format) {
  Image h(encoding, ccsid);
  h.text("WIH ", 4, u' ').int32(1).int32(120).int32(encoding).int32(ccsid);
  h.text(format, 8, u' ').int32(0).text("ORDER.ENTRY", 32, u'\0').text("STEP01", 8, u'\0');
  h.bytes(16, 0x5A).text("", 32, u'\0');
  return h.data();
}

// A dead-letter header: why the message could not be delivered, and where it was going.
Bytes deadLetterHeader(const char* format) {
  Image h(546, 1208);
  h.text("DLH ", 4, u' ').int32(1).int32(2053).text("ORDERS.IN", 48, u'\0');
  h.text("QM2", 48, u'\0').int32(546).int32(1208).text(format, 8, u' ').int32(6);
  h.text("router", 28, u'\0').text("20261218", 8, u'\0').text("09311000", 8, u'\0');
  return h.data();
}

// A descriptor extension: the message is the second segment of a group.
Bytes descriptorExtension(const char* format) {
  Image h(546, 1208);
  h.text("MDE ", 4, u' ').int32(2).int32(72).int32(546).int32(1208).text(format, 8, u' ');
  h.int32(0).bytes(24, 0x47).int32(2).int32(4096).int32(2).int32(-1);
  return h.data();
}

// A reference-message header naming the file that holds the data, its strings after the fixed
// part.
Bytes referenceMessageHeader(const char* format) {
  const char* strings[] = {"src-env", "orders.dat", "", "archive/orders.dat"};
  std::int32_t length = 108;
  std::int32_t lengths[4], offsets[4];
  for (int i = 0; i < 4; ++i) {
    lengths[i] = static_cast<std::int32_t>(std::strlen(strings[i]));
    offsets[i] = lengths[i] ? length : 0;
    length += lengths[i];
  }
  Image h(546, 1208);
  h.text("RMH ", 4, u' ').int32(1).int32(length).int32(546).int32(1208).text(format, 8, u' ');
  h.int32(0).text("FILE", 8, u'\0').bytes(24, 0x11);
  for (int i = 0; i < 4; ++i) h.int32(lengths[i]).int32(offsets[i]);
  h.int32(4096).int32(0).int32(0);
  for (const char* s : strings) h.text(s, static_cast<int>(std::strlen(s)), u'\0');
  return h.data();
}

Bytes join(Bytes a, const Bytes& b);

// A rules-and-formatting header of version 2 with several folders of mark-up, each padded with
// blanks to a multiple of four bytes.
Bytes rulesAndFormattingHeader(const char* format) {
  const char* folders[] = {
      "<mcd><Msd>jms_text</Msd></mcd>",
      "<jms><Dst>queue:///ORDERS.IN</Dst><Pri>4</Pri><Dlv>2</Dlv></jms>",
      ("<usr><OrderId dt='i4'>4711</OrderId><Note lang=\"en\">3 &lt; 4 &amp; fragile</Note>"
       "<Gift/></usr>"),
  };
  Image data(546, 1208);
  for (const char* folder : folders) {
    std::string text = folder;
    while (text.size() % 4 != 0) text += ' ';
    data.int32(static_cast<std::int32_t>(text.size()));
    data.text(text.c_str(), static_cast<int>(text.size()), u' ');
  }
  Image h(546, 1208);
  h.text("RFH ", 4, u' ').int32(2).int32(36 + static_cast<std::int32_t>(data.data().size()));
  h.int32(546).int32(1208).text(format, 8, u' ').int32(0).int32(1208);
  return join(h.data(), data.data());
}

// A version 1 rules-and-formatting header as its writer lays it out: the option text, a NUL and
// blanks up to a multiple of four bytes.
Bytes rulesAndFormattingHeaderV1(int encoding, int ccsid, const char* format, const char* options) {
  const int text = static_cast<int>(std::strlen(options)) + 1;
  const int length = (32 + text + 3) / 4 * 4;
  Image h(encoding, ccsid);
  h.text("RFH ", 4, u' ').int32(1).int32(length).int32(546).int32(1208).text(format, 8, u' ');
  h.int32(0).text(options, text, u'\0').text("", length - 32 - text, u' ');
  return h.data();
}

// A command server's response in the programmable command format: the attributes of a queue.
Bytes commandResponse(int encoding, int ccsid) {
  Image h(encoding, ccsid);
  // Type response, Version 1, Command 13 (inquire queue), MsgSeqNumber 1, Control last,
  // CompCode 0, Reason 0, four parameters.
  h.int32(2).int32(36).int32(1).int32(13).int32(1).int32(1).int32(0).int32(0).int32(4);
  // The queue name, blank-padded to its 48 characters.
  h.int32(4).int32(68).int32(2016).int32(ccsid).int32(48).text("ORDERS.IN", 48, u' ');
  // The current depth.
  h.int32(3).int32(16).int32(3).int32(42);
  // Three integer attributes.
  h.int32(5).int32(28).int32(1002).int32(3).int32(1).int32(0).int32(5000);
  // The names of two queues, each in 8 characters.
  h.int32(6).int32(40).int32(3001).int32(0).int32(2).int32(8);
  h.text("REPLY.Q", 8, u' ').text("DLQ", 8, u' ');
  return h.data();
}

Bytes text(const char* body, int ccsid) {
  const std::string bytes =
      ZynConverter::setCodepage(ccsid, 0)->fromUnicode(ZynConverter::localToUnicode(body));
  return Bytes(bytes.begin(), bytes.end());
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool write(const std::string& path, const Bytes& bytes) {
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
  const std::string dir = std::string(argv[1]) + "/";
  struct Sample {
    const char* name;
    Bytes bytes;
  };
  const Sample samples[] = {
      // Descriptor, work-information header in the local code page, text body.
      {"md-wih-text.bin",
       join(join(descriptor("VXHWIH  ", 546, 1208), workInformationHeader(546, 1208, "VXSTR")),
            text("Order 4711: 3 boxes", 1208))},
      // The work-information header and the body after it big-endian in EBCDIC, as a mainframe
      // sends them.
      {"md-wih-ebcdic.bin",
       join(join(descriptor("VXHWIH  ", 785, 500), workInformationHeader(785, 500, "VXSTR")),
            text("Order 4712: 1 crate", 500))},
      // A message on a dead-letter queue: descriptor, dead-letter header, descriptor extension,
      // reference-message header, body.
      {"md-dlh-mde-rmh.bin",
       join(join(join(join(descriptor("VXDEAD  ", 546, 1208), deadLetterHeader("VXHMDE")),
                      descriptorExtension("VXHREF")),
                 referenceMessageHeader("VXSTR")),
            text("first 4096 bytes follow", 1208))},
      // A rules-and-formatting header of version 2 with three folders before a text body.
      {"md-rfh2-text.bin",
       join(join(descriptor("VXHRF2  ", 546, 1208), rulesAndFormattingHeader("VXSTR")),
            text("Order 4713: 2 parcels", 1208))},
      // A version 1 rules-and-formatting header between the descriptor and the body: topics,
      // a pair with blanks and one with doubled quotes.
      {"md-rfh-text.bin",
       join(join(descriptor("VXHRF   ", 546, 1208),
                 rulesAndFormattingHeaderV1(546, 1208, "VXSTR",
                                            "VXPSTopic orders/new VXPSTopic orders/all "
                                            "\"ship to\" \"Dock 4\" note \"say \"\"now\"\"\"")),
            text("Order 4713: 2 pallets", 1208))},
      // A command server's response, big-endian, after its descriptor.
      {"md-pcf.bin", join(descriptor("VXPCF   ", 273, 819), commandResponse(273, 819))},
      // A descriptor and a body only.
      {"md-text.bin", join(descriptor("VXSTR   ", 546, 1208), text("ping", 1208))},
  };
  bool ok = true;
  for (const Sample& s : samples) ok = write(dir + s.name, s.bytes) && ok;
  if (!ok) std::fprintf(stderr, "vxsamples: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
