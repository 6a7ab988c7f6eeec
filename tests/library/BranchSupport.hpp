// Helpers of the tests of the name/value and command-format parsers: the elements a parser has
// made so far, the texts of an exception's inserts, an edit of an element a search found part-way
// through the parse, a rename or a retype alone and what it writes, and bodies started on several
// threads at once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"

namespace test {

// The children made so far, counted without asking the parser for more.
inline std::size_t madeChildren(const ZynSyntaxElement* element) {
  std::size_t n = 0;
  for (const ZynSyntaxElement* e = element->firstChildRaw(); e; e = e->nextSiblingRaw()) ++n;
  return n;
}

inline std::vector<std::string> insertTexts(const ZynException& e) {
  std::vector<std::string> texts;
  for (const ZynInsert& i : e.inserts()) texts.push_back(i.text);
  return texts;
}

// What a flow does to an element a search has just found, which leaves a lazy parser inside it
// or right after it: each edit of what a parse could still read by (its name, its type, its
// value, its children).
enum class FoundEdit { Rename, Retype, SetValue, AddChild, Detach };
constexpr FoundEdit kFoundEdits[] = {FoundEdit::Rename, FoundEdit::Retype, FoundEdit::SetValue,
                                     FoundEdit::AddChild, FoundEdit::Detach};
inline const char* foundEditName(FoundEdit edit) {
  static const char* const names[] = {"rename", "retype", "set a value", "add a child", "detach"};
  return names[static_cast<int>(edit)];
}
inline void PrintTo(FoundEdit edit, std::ostream* out) {
  *out << foundEditName(edit);
}

// The edit made: renamed "Renamed"; a name element made a name-value one, any other a name one;
// the value set; a last child of the value added; detached.
inline void applyFoundEdit(ZynSyntaxElement* e, FoundEdit edit, const ZynValue& value) {
  switch (edit) {
    case FoundEdit::Rename:
      e->setName(ZynString(u"Renamed"));
      break;
    case FoundEdit::Retype:
      e->setType(e->typeWithoutFlags() == ZynSyntaxElement::NameType
                     ? ZynSyntaxElement::NameValueType
                     : ZynSyntaxElement::NameType);
      break;
    case FoundEdit::SetValue:
      e->setValue(value);
      break;
    case FoundEdit::AddChild:
      e->createLastChild()->setValue(value);
      break;
    case FoundEdit::Detach:
      e->detach();
      break;
  }
}

// The element a search finds among a root's children (the root itself for null), and the value
// an edit of it sets or adds.
struct FoundEditRow {
  const char* what;
  const char16_t* found;
  ZynValue value;
};

// For every row and every edit, on a Parser (a test::HeaderParser) refreshed from bytes: the
// element found, edited, and the branch then read to its end and written give the same tree
// (through the lazy accessors, after the write) and bytes, or the same failure, whether the
// branch was parsed whole before the search or not; and the tree holds kept, which the parse had
// still to read. Nothing marks the branch changed by hand: each edit, a rename or a retype alone
// included, is itself a change, so the write builds the branch from its tree.
template <class Parser>
void expectEditsFoundPartWayAsAfterAFullParse(const std::vector<std::uint8_t>& bytes, int encoding,
                                              int ccsid, std::initializer_list<FoundEditRow> rows,
                                              const std::string& kept) {
  for (const FoundEditRow& row : rows) {
    for (const FoundEdit edit : kFoundEdits) {
      const auto outcome = [&](bool parseWholeFirst) -> std::string {
        Parser p;
        p.refresh(bytes, encoding, ccsid);
        try {
          if (parseWholeFirst) p.root()->lastChild();
          ZynSyntaxElement* e = row.found ? p.root()->firstChild(ZynSyntaxElement::CompareName, 0,
                                                                 ZynString(row.found))
                                          : p.root();
          if (!e) return "not found";
          // A root without a parent has nothing to come away from: its detach changes nothing.
          const bool changes = edit != FoundEdit::Detach || e->parent();
          applyFoundEdit(e, edit, row.value);
          if (changes && p.parser.isUnchanged())
            ADD_FAILURE() << row.what << ", " << foundEditName(edit) << ": the branch is unchanged";
          std::string written;
          for (const std::uint8_t b : p.write(encoding, ccsid)) written += std::to_string(b) + " ";
          return dumpTree(p.root()) + written;
        } catch (const ZynException& e) {
          return "!" + e.messageId();
        }
      };
      const std::string partly = outcome(false);
      EXPECT_EQ(partly, outcome(true)) << row.what << ", " << foundEditName(edit);
      EXPECT_NE(partly.find(kept), std::string::npos)
          << row.what << ", " << foundEditName(edit) << ": " << partly;
    }
  }
}

// A rename or a retype alone of an element a search finds among a root's children: the new name,
// or (name null) the new type; the bytes the write then gives; and whether the writer leaves the
// element out of them.
struct NameOrTypeEdit {
  const char* what;
  const char16_t* found;
  const char16_t* name;
  std::uint32_t type;
  std::vector<std::uint8_t> written;
  bool leftOut = false;
};

// For every row, on a Parser (a test::HeaderParser) refreshed from bytes, the element found with
// the parse stopped right after it or after a full parse, and only renamed or retyped (nothing
// marks the branch changed by hand): the branch is changed, the write gives the row's bytes, and
// they read back as the edited tree (without the element when the writer leaves it out). Without
// an edit, found part-way or after a full parse, the branch is unchanged and written as read.
template <class Parser>
void expectNameOrTypeEditsWritten(const std::vector<std::uint8_t>& bytes, int encoding, int ccsid,
                                  std::initializer_list<NameOrTypeEdit> rows) {
  for (const bool parseWholeFirst : {false, true}) {
    const char* const how = parseWholeFirst ? "after a full parse" : "half-read";
    {
      Parser p;
      p.refresh(bytes, encoding, ccsid);
      if (parseWholeFirst) p.root()->lastChild();
      for (const NameOrTypeEdit& row : rows)
        p.root()->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(row.found));
      EXPECT_TRUE(p.parser.isUnchanged()) << "no edit, " << how;
      EXPECT_EQ(p.write(encoding, ccsid), bytes) << "no edit, " << how;
    }
    for (const NameOrTypeEdit& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", " + how);
      Parser p;
      p.refresh(bytes, encoding, ccsid);
      if (parseWholeFirst) p.root()->lastChild();
      ZynSyntaxElement* e =
          p.root()->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(row.found));
      ASSERT_NE(e, nullptr);
      if (row.name)
        e->setName(ZynString(row.name));
      else
        e->setType(row.type);
      EXPECT_FALSE(p.parser.isUnchanged());
      const std::vector<std::uint8_t> written = p.write(encoding, ccsid);
      EXPECT_EQ(written, row.written);
      if (row.leftOut) e->detach();
      Parser back;
      back.refresh(written, encoding, ccsid);
      EXPECT_EQ(dumpTree(back.root()), dumpTree(p.root()));
    }
  }
}

// body(0) to body(threads - 1), each on a thread of its own, all let go at the same moment (each
// waits at most ten seconds for it); returns when all have ended.
inline void runTogether(int threads, const std::function<void(int)>& body) {
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
      }
      body(t);
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (std::thread& t : running) t.join();
}

}  // namespace test
