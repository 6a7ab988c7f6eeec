// The host's own parsers: the root parser that chains a message's headers, the property parser
// and the body parser.
//
// Contract:
// - ZynRootParser(group, property parser class, encoding, ccsid) owns the parsers of its
//   message. Its root element "Root" gets its branches lazily, one per parse step: first the
//   property branch (the property parser, bound to a parser of its bound class, which is refreshed
//   with the whole bit stream), then that first header's branch, then one branch per following
//   header: the previous header names the class (nextParserClassName) and announces the
//   encoding and coded character set; the rest of the bit stream goes to a parser of that class
//   when the registry makes one, else to the body parser. The chain ends at the end of the bit
//   stream. The first header is read in the encoding and ccsid given to the constructor.
// - What an announcement means: ccsid -2 (inherit) and 0 take the ccsid the announcing header was
//   itself read or written in (0 takes ZynParser::iDefaultCcsid first, when that is set);
//   encoding 0 takes iDefaultEncoding when set, else the announcing header's own.
// - Reading a header and attaching its branch are apart: a header is read (refreshed) when the
//   parse first needs it, and its branch is attached when the parse reaches it. It is read by the
//   class and in the encoding and ccsid the bytes of the header before it announce: a header a
//   caller has changed since it was read is asked through a parser of its class refreshed with
//   its bytes, so an edit of its Format or coding changes how the next header is written, never
//   how it is read.
//   Branches are attached in chain order, the property branch first, one per parse step; the
//   branch of a header that takes no bytes and the body after it are attached one step each.
// - Writing reads the rest of the chain first (attaching nothing; a write that needs to read
//   nothing is below), then writes the branches in tree order and after them the headers read
//   but not attached, in chain order: each header in the encoding and ccsid that the branch
//   written before it announces at write time (the first in the constructor's). So a message
//   written back unread has no branch in its tree and no property parser made (its property
//   parser's bound class is asked of the one kept for its place, or of one made); reading its
//   tree afterwards attaches the headers already read. The host does not call
//   setNextParserClassName while writing: branches keep the order they were read in.
// - ZynPropertyParser(group, bound class): the branch "Properties" holds one element per property
//   the bound parser answers (status 2), made lazily in the order Encoding, CodedCharSetId,
//   Transactional, Persistence, CreationTime, ExpirationTime, Priority, ReplyIdentifier. It
//   consumes and writes no bytes; when its branch was changed, writing hands every property
//   element a caller edited (ZynSyntaxElement::isEdited), and no other, to the bound parser's
//   setter: so what the read showed never overwrites an edit of the header made after it, and
//   the result does not depend on when the branch was read.
//   Its elements are ZynPropertySyntaxElement: the host's element with a one-byte property flag,
//   1 for the elements the property parser makes itself. A header parser that adds elements to
//   the property branch (one per further topic) clears it; the host reads nothing else into it.
//   ZynPropertyDefinitions names the properties that only header parsers add.
// - ZynBlobParser ("BLOB"): the body, one element "BLOB" holding the bytes; written back as the
//   bytes it holds (a CHARACTER value is converted with the write's ccsid). A body of more than
//   kLongestBody bytes (2^31 - 1, what a byte array and a parser's answer hold) is refused by
//   its refresh with ZynParserException (ZynHostMessages::ValueNotValid), never cut.
// - All three are reusable (ZynParser::isReusable). The root parser keeps the parsers of its
//   chain in their places when it starts a new chain and when it is reset (each reset(true)
//   then; one that is not reusable is destroyed): a place of the next chain that asks for the
//   class name that place asked for before takes its parser again, renewed, as long as the
//   registry has not changed since it was made, without asking the group or the registry. So a
//   root parser kept by a group reads the next message of the same shape without making or
//   looking up a parser. Where the next chain asks for another name, the parsers of that place
//   and the places after it are kept by the same rules as a group keeps parsers
//   (ZynMessageGroup.hpp), and a place takes a parser from those before it asks the registry.
//   A reset root parser detaches its branches first; each of the three keeps its root element
//   when renewed while that element is as initializeInner made it.
// - Writing takes, for a header still unchanged and written in the coding it was read in, the
//   encoding and coded character set it announced when the chain was read (while the host's
//   defaults are the same): a parser's answers to the next-parser questions do not change while
//   its branch is unchanged and in the same coding. Nothing is announced after the last branch.
// - A header whose parser writes its refreshed bytes (ZynParser::writesRefreshedBytes), on its
//   own root element in the coding of its refresh, is copied by the root parser without a call
//   of its write, in one copy with the headers before and after it whose bytes follow on; while
//   service trace is on, every header is written through its parser.
// - A write of the whole tree into an empty buffer by writeUnlessAsRead while nothing of the
//   chain is read and nothing is under the root, service trace off, reads nothing when every
//   header tells its step unread (ZynParser::stepUnread) with the parser its place keeps for the
//   class the read would ask for, up to the end of the bit stream: the bit stream is then the
//   write, as the read and the copies would have made it. The chain is then read when the parse
//   first needs it, with the host's defaults and the registry's generation of that write, as the
//   write would have read it; a later such write of the same bit stream reads nothing only while
//   both are still the same.
// - Threads: the parsers of one message, like its tree, are used by one thread at a time; nothing
//   in them is locked, and reading the tree parses it. Parsers of different messages may run on
//   different threads at once (the host factory and the class names they share never change).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZynParser.hpp"

class ZynPropertyParser;

class ZynRootParser : public ZynParser {
 public:
  ZynRootParser(ZynMessageGroup* group, const ZynString& propertyParserClassName, int encoding,
                int ccsid);
  ~ZynRootParser() override;

  void initializeInner() override;
  // Final: a message refreshes the root parser it has just made through refreshAsMade, which
  // must stay this refresh.
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) final;
  // The same for the first refresh of a root parser that createParser has just handed out,
  // nothing done to it since: its chain is released (it is new, or was reset when kept) and its
  // tree is what initializeInner made (renew), so neither is looked at again.
  int refreshAsMade(const ZynDefaultProperties* defaults, const ZynMessageOptions& options,
                    const ZynBuffer& buffer, int encoding, int ccsid);
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  // Writes the whole tree into an empty buffer as refreshBitStreamFromElements does, except that
  // when the write would be one copy of the entire bit stream the buffer is left empty and the
  // answer is true: the bit stream itself is then what was written.
  bool writeUnlessAsRead(const ZynMessageOptions& options, ZynWriteBuffer& buffer);
  void parseFirstChild(ZynSyntaxElement* element) override;
  void parseLastChild(ZynSyntaxElement* element) override;
  void parseRightSibling(ZynSyntaxElement* element) override;
  void reset(bool flag) override;
  bool isReusable() const override { return true; }
  void renew() override;
  ZynRootParser* asRootParser() override { return this; }

  const ZynString& propertyParserClassName() const { return iPropertyClass; }
  int initialEncoding() const { return iInitialEncoding; }
  int initialCcsid() const { return iInitialCcsid; }
  // The header parsers made so far, in chain order (the property parser is not among them).
  const std::vector<ZynParser*>& headerParsers() const { return iHeaders; }

 protected:
  // For a class's renew: the coding its constructor would give the first header now.
  void setInitialCoding(int encoding, int ccsid) {
    iInitialEncoding = encoding;
    iInitialCcsid = ccsid;
  }

 private:
  struct Next {
    int encoding;
    int ccsid;
  };
  static constexpr std::size_t kKeptChainParsers = 64;

  // A place of the chain: its parser (null when it went), the class name the place asked for
  // and whether the parser is reusable.
  struct Place {
    std::unique_ptr<ZynParser> parser;
    ZynString askedFor;
    bool reusable;
  };
  // The coding a header was read in, and what it announced to the one after it when the chain
  // was read, with the host's defaults then.
  struct Coding {
    Next readWith;
    Next announced;
    int defaultEncoding = 0;
    int defaultCcsid = 0;
    bool known = false;
  };

  bool addNextBranch();
  // The property branch: its parser taken (when not yet), the first header read (when not yet),
  // bound and attached.
  void attachProperties();
  // Reads the chain's next header (the first one at the start); false when the bit stream has
  // none left.
  bool readNextHeader();
  void addHeader(ZynParser* parser, Next readWith);
  // The class of the chain's first header: the property parser's bound class.
  const ZynString& boundClassName();
  Next announced(ZynParser* parser, int ownEncoding, int ownCcsid);
  // The encoding and ccsid header k's bytes announce, and the class they name: how the bytes after
  // it were written, whatever a caller has changed in its branch since it was read.
  Next announcedByBytes(std::size_t k, ZynString& className);
  // What a header's answers announce, for a header read or written in ownEncoding and ownCcsid
  // with the host's defaults given.
  static Next announcedBy(Next answers, int ownEncoding, int ownCcsid, Next defaults);
  // The host's defaults and the registry's generation a read takes: those of the write that
  // read nothing (pinned), else the present ones.
  Next readDefaults() const;
  std::uint64_t readGeneration() const {
    return iPinned ? iPinnedGeneration : ZynParserManager::generation();
  }
  // True when every header of the unread chain tells its step unread, to the stream's end.
  bool unreadChainWritesAsRead(Next defaults, std::uint64_t generation);
  // What header k of the chain announces when it is written in encoding and ccsid.
  Next announcedAtWrite(std::size_t k, int encoding, int ccsid);
  // The parser for a place, asked for by the class name: the one the place had in the chain
  // before when it asked for the same name and the registry has not changed since, renewed;
  // else one kept or made; with orBody, the body parser when none is made, else refused
  // (recoverable).
  ZynParser* takePlace(Place& place, const ZynString& className, bool orBody);
  // The parser of the chain's next header place.
  ZynParser* takeHeaderPlace(const ZynString& className, bool orBody);
  ZynPropertyParser* takeProperties();
  // Whether a place's parser is the one to take for the class name.
  static bool serves(const Place& place, const ZynString& className) {
    return serves(place, className, ZynParserManager::generation());
  }
  static bool serves(const Place& place, const ZynString& className, std::uint64_t generation) {
    return place.parser && ZynKeptParsers::sameName(place.askedFor, className) &&
           place.parser->madeAtGeneration() == generation;
  }
  // The header places from first on are given up: their parsers are kept by the group's rules.
  void keepPlacesFrom(std::size_t first);
  // The header places taken but not read go back after a failure: reset, or destroyed when not
  // reusable.
  void abandonPlaces();
  std::unique_ptr<ZynParser> chainParser(const ZynString& className);
  // The chain's parsers stay in their places for the next chain.
  void releaseChain();
  // True while the tree is exactly what initializeInner made (nothing parsed, changed or added).
  bool asInitialized();
  // Bytes of headers that write their refreshed bytes, to be appended at once.
  struct Copy {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    bool allowed;  // service trace is off
    void add(const ZynBuffer& bytes, ZynWriteBuffer& buffer) {
      if (length == 0 || data + length != bytes.data()) {
        flush(buffer);
        data = bytes.data();
      }
      length += bytes.length();
    }
    void flush(ZynWriteBuffer& buffer) {
      if (length) buffer.append(data, length);
      length = 0;
    }
  };
  // The write of refreshBitStreamFromElements; given asRead, a write that would be one copy
  // of the entire bit stream is not made and asRead is set instead.
  int write(const ZynMessageOptions& options, ZynWriteBuffer& buffer, ZynSyntaxElement* element,
            bool* asRead);
  // Writes a header (or adds its bytes to the copy) and gives the coding of what follows
  // (nothing announced when last).
  Next writeHeader(ZynParser* parser, ZynSyntaxElement* branch, std::size_t& k, bool last,
                   const ZynMessageOptions& options, ZynWriteBuffer& buffer, Next coding,
                   Copy& copy);

  ZynString iPropertyClass;
  int iInitialEncoding;
  int iInitialCcsid;
  const ZynDefaultProperties* iDefaults = nullptr;
  ZynMessageOptions iOptions;
  Place iPropertyPlace;
  ZynPropertyParser* iTakenProperties = nullptr;  // the property place's, taken by this chain
  std::vector<Place> iPlaces;  // the headers' in chain order; past iUsed, an earlier chain's
  std::size_t iUsed = 0;       // header places of the present chain
  ZynKeptParsers iKept{kKeptChainParsers};
  ZynPropertyParser* iProperties = nullptr;  // bound and attached
  std::vector<ZynParser*> iHeaders;          // read
  std::vector<Coding> iCodings;              // each header's
  std::size_t iAttached = 0;                 // headers whose branches were attached
  std::uint32_t iOffset = 0;                 // bytes taken by the headers so far
  bool iRead = false;                        // the chain is read to the end of the bit stream
  bool iStopped = false;                     // reset: nothing more is parsed
  // A write read nothing of this bit stream: the defaults and generation it would have read with.
  bool iPinned = false;
  Next iPinnedDefaults{0, 0};
  std::uint64_t iPinnedGeneration = 0;
};

class ZynPropertySyntaxElement : public ZynSyntaxElement {
 public:
  explicit ZynPropertySyntaxElement(ZynParser* parser) : ZynSyntaxElement(parser) {}
  std::uint8_t propertyFlag() const { return iPropertyFlag; }
  void setPropertyFlag(std::uint8_t flag) { iPropertyFlag = flag; }

 private:
  std::uint8_t iPropertyFlag = 1;
};

struct ZynPropertyDefinitions {
  static constexpr ZynConstText topic{u"Topic"};
};

class ZynPropertyParser : public ZynParser {
 public:
  ZynPropertyParser(ZynMessageGroup* group, const ZynString& boundParserClassName);
  ~ZynPropertyParser() override;

  const ZynString& boundParserClassName() const { return iBoundClass; }
  void bind(ZynParser* bound) { iBound = bound; }
  ZynParser* bound() const { return iBound; }

  void initializeInner() override;
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  void parseFirstChild(ZynSyntaxElement* element) override;
  void parseLastChild(ZynSyntaxElement* element) override;
  void parseRightSibling(ZynSyntaxElement* element) override;
  ZynSyntaxElement* callElementConstructor(void* memory) override;
  void reset(bool flag) override;
  bool isReusable() const override { return true; }
  void renew() override;
  ZynPropertyParser* asPropertyParser() override { return this; }

 private:
  bool addNext();

  ZynString iBoundClass;
  ZynParser* iBound = nullptr;
  int iNext = 0;
};

class ZynBlobParser : public ZynParser {
 public:
  static constexpr std::uint32_t kLongestBody = 0x7FFFFFFFu;

  explicit ZynBlobParser(ZynMessageGroup* group);
  static const ZynString& className();

  void initializeInner() override;
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  void parseFirstChild(ZynSyntaxElement* element) override;
  void parseLastChild(ZynSyntaxElement* element) override;
  void parseRightSibling(ZynSyntaxElement* element) override;
  bool isReusable() const override { return true; }
  bool writesRefreshedBytes() const override { return isRefreshed() && isUnchanged(); }
  bool stepUnread(const ZynBuffer& buffer, int encoding, int ccsid, ZynChainStep& step) override;
  void renew() override;
  const ZynString& parserGroupName() const override { return className(); }
  const ZynString& parserDomainName() const override { return className(); }
  const ZynString& parserClass() const override { return className(); }
};

// Registers the host's own parser classes (the body parser) with a registry.
void zynRegisterHostParsers(ZynParserManager& manager);
