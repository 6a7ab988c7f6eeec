// What the queue nodes share: the words of their enumerated attributes, and the initial message
// descriptor from which a node's descriptors start.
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

}  // namespace ZynVxNodeCommon
