// What the queue nodes share: the words of their enumerated attributes, the initial message
// descriptor from which a node's descriptors start, and the dead-letter header both write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "VxApi.hpp"
#include "ZynString.hpp"

namespace ZynVxNodeCommon {

// One word of an enumerated attribute and the value it stands for.
struct Word {
  const char16_t* text;
  std::int32_t value;
};

constexpr Word kNoYes[] = {{u"no", 0}, {u"yes", 1}};

// The value of the word equal to text (whole, case-sensitive); false when there is none.
template <std::size_t N>
bool valueOf(const Word (&words)[N], const ZynString& text, std::int32_t& value) {
  for (const Word& word : words)
    if (text == ZynString(word.text)) {
      value = word.value;
      return true;
    }
  return false;
}

// The first word of the value, or the empty text.
template <std::size_t N>
ZynString wordOf(const Word (&words)[N], std::int32_t value) {
  for (const Word& word : words)
    if (word.value == value) return ZynString(word.text);
  return ZynString(u"");
}

// The words joined by ", ", as a refusal lists the values accepted.
template <std::size_t N>
std::string wordList(const Word (&words)[N]) {
  std::string list;
  for (const Word& word : words) {
    if (!list.empty()) list += ", ";
    list += ZynString(word.text).toUtf8();
  }
  return list;
}

inline ZynString noYes(std::int32_t flag) {
  return ZynString(flag ? u"yes" : u"no");
}

// A version-1 datagram with every field at its "unset" value; character fields are NUL-filled,
// only Format holds blanks.
inline VXMD initialMessageDescriptor() {
  VXMD md = vxmdDefault();
  md.Version = 1;
  std::memset(md.Format, ' ', sizeof md.Format);
  return md;
}

// The dead-letter header in front of a message with this descriptor (its values before the
// put changes it): reason 0 becomes the first application feedback; a CodedCharSetId of 0
// becomes the queue manager's. Names are bounded copies into their blank-padded fields, and
// the time is the host clock's, formatted into the call's own buffers.
void writeDeadLetterHeader(VXDLH& header, const VXMD& md, std::int32_t reason,
                           const ZynString& destinationQueue,
                           const ZynString& destinationQueueManager,
                           std::int32_t queueManagerCcsid);

// The descriptor's fields as a dead-letter put sends them, after the header took their values.
inline void markDeadLetter(VXMD& md) {
  md.Encoding = VXENC_NATIVE;
  md.CodedCharSetId = 0;
  std::memcpy(md.Format, VXFMT_DEAD_LETTER_HEADER, sizeof md.Format);
}

// Copies at most width bytes of text into a blank-padded fixed field.
void blankPadded(char* field, std::size_t width, const std::string& text);

// The text in the local code page in a blank-padded fixed field of width bytes: cut after
// conversion to the whole characters that fit, so that no character is split.
void localField(char* field, std::size_t width, const ZynString& text);

// A version-1 object descriptor of the type, with the name (at most 48 bytes; none for the
// queue manager) and the dynamic-name pattern.
VXOD objectDescriptor(std::int32_t type, const char* name);

}  // namespace ZynVxNodeCommon
