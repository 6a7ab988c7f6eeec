// ZynVxrfh2Parser: the parser of the version 2 rules-and-formatting header, a 36-byte fixed part
// followed by folders of mark-up text, and ZynVxrfh2SyntaxElement, the element class of its
// branch.
//
// The branch is built lazily: a refresh checks the fixed part and records where the header lies;
// every parse step then adds one element, first the six fixed fields, then, folder by folder, one
// tag (a name element), attribute (a name-value element) or text (a value element). Each folder
// is converted to UTF-16 once and scanned once, forward; attribute and text elements only record
// where their raw value lies in that text and decode it (entities included) when first read.
//
// The parser's own rules where the wire leaves a choice:
// - A StrucLength below 36 is refused like one beyond the bit stream; the refresh checks
//   everything before it takes anything, so a refused refresh leaves the parser as it was (in
//   folder mode too, where the refresh also parses the first element).
// - A parse step never reads past StrucLength nor past the bit stream, and the lazy drive stops
//   once the branch is complete.
// - A failed parse step is undone: it attaches nothing, keeps nothing it made (no folder text, no
//   element) and leaves the position where the step began, so asking again fails the same way
//   (the failure's inserts tell where it was found) and costs nothing more.
// - An end tag never closes the parser's root: at the top of a folder it fails; in folder mode,
//   where the root carries the folder's first tag, it ends the folder. An end tag matches the
//   name its tag was read with: a tag the parse has not finished is read to its end before a
//   flow renames it (ZynSyntaxElement::setName), and the root's end tag is compared with the
//   name the parse gave the root. Likewise the root is asked for the header's elements whatever
//   a flow retyped it to, and a tag is read to its end before it is retyped.
// - An element keeps the folder text it was read from, so that its value still decodes from that
//   text after a reset or another refresh: the parser keeps every folder text it converted until
//   its elements are destroyed (a renew, or the parser's end), and an element records only which
//   text it lies in. Names of tags and attributes are views of that text (nothing is copied per
//   element), and a value read without entities shares the text's body.
// - The parser is reusable (ZynParser::isReusable): reset(true) forgets the bit stream and the
//   folder list, renew destroys the elements and the texts they viewed (keeping the rooms of a
//   few short ones), and the converters and the names its folder runs met stay with the parser
//   for its next message.
// - Writing copies the bytes that were parsed while the branch is unchanged (a flow's rename or
//   retype of an element is a change too; the parser's own naming is not) and asked for in the
//   same form; otherwise it builds the header from the tree: the fixed part from the fixed-field
//   elements over the default one, then one folder per folder element, its mark-up converted to
//   NameValueCCSID and padded with blanks to a multiple of four bytes. The walks over the tree
//   keep no stack of their own (the parent links lead back up), so any depth of nesting that
//   can be read can be written; the text of a folder is gathered as it comes, without a fixed
//   reservation, and each value is escaped in the same pass that copies it.
// - A fixed-field element's value is read only when its name is one of the six fields, so a
//   value of another element never stops a write; what stops one (a value of the wrong kind,
//   null, or a Format that does not convert) is WOX5912.
// - The properties the host asks about live in the tree: the folder mcd with Set, Type, Fmt and
//   Msd, the folder psc with one Topic per topic, and the root's Encoding and CodedCharSetId. A
//   further topic goes into the host's property branch as an element of the target's own
//   parser; its property flag is cleared only when that element really is the host's property
//   element. Without a parser of its own the target gets the first topic alone.
// - The topic setter takes each Topic's next sibling before it changes or detaches the Topic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxParser.hpp"

// The messages of the parser and its elements.
namespace ZynVxrfh2Messages {
constexpr std::uint32_t EndOfMessage = zynMessageNumber(ZynSeverity::Error, 6042);
constexpr std::uint32_t FolderSizeInvalid = zynMessageNumber(ZynSeverity::Error, 6043);
constexpr std::uint32_t FolderExceedsStructure = zynMessageNumber(ZynSeverity::Error, 6044);
constexpr std::uint32_t ValueNotQuoted = zynMessageNumber(ZynSeverity::Error, 6045);
constexpr std::uint32_t MismatchedTags = zynMessageNumber(ZynSeverity::Error, 6046);
constexpr std::uint32_t NoEquals = zynMessageNumber(ZynSeverity::Error, 6047);
constexpr std::uint32_t ErrorInFolder = zynMessageNumber(ZynSeverity::Error, 6048);
constexpr std::uint32_t NestingIncomplete = zynMessageNumber(ZynSeverity::Error, 6049);
constexpr std::uint32_t NameSyntax = zynMessageNumber(ZynSeverity::Warning, 6050);
constexpr std::uint32_t UnrecognisedEntity = zynMessageNumber(ZynSeverity::Error, 6119);
constexpr std::uint32_t InvalidTarget = zynMessageNumber(ZynSeverity::Error, 5907);
constexpr std::uint32_t CannotAlign = zynMessageNumber(ZynSeverity::Error, 6041);
// "/ not followed by >" has no catalogue number.
constexpr std::uint32_t SlashWithoutGreater = 0;
}  // namespace ZynVxrfh2Messages

class ZynVxrfh2ParserDefinitions {};
class ZynVxrfh2ParserConstants {};

class ZynVxrfh2Parser;

// A name the folder runs of a parser met: its first eight units (the name's and what follows a
// shorter one), the compare bits of the name's own, its length and hash (see the tokeniser).
struct ZynVxrfh2KnownName {
  alignas(16) char16_t units[8];
  std::uint32_t wanted;
  std::int32_t length;
  std::uint16_t hash;
};

class ZynVxrfh2SyntaxElement final : public ZynSyntaxElement, public ZynVxrfh2ParserConstants {
 public:
  // Value states.
  enum : std::int32_t { Initial = 0, Raw = 1, Computed = 2 };
  // The host flag whose children simpleValue leaves out.
  static constexpr std::uint32_t IgnoredBySimpleValue = 0x04000000;

  // Inline (defined after the parser), as is the destructor: the parser builds and destroys its
  // elements as this class, without a call per element (ZynSyntaxElementPool::createAs).
  explicit ZynVxrfh2SyntaxElement(ZynVxrfh2Parser* parser);
  ~ZynVxrfh2SyntaxElement() override = default;
  // Its own members are plain numbers: the pool's clear leaves an element that holds nothing of
  // the host's unread (ZynSyntaxElementPool::clearAs).
  static constexpr bool kDestroysOnlyHostMembers = true;

  void initialize() override;
  // Every host setter ends here. A tag passes the value on to its text child.
  using ZynSyntaxElement::setValue;
  void setValue(const ZynValue& value) override;
  ZynValue value() override;
  // Neither marks the branch changed nor retypes the element.
  using ZynSyntaxElement::setActualValue;
  void setActualValue(const ZynValue& value) override;
  ZynValue actualValue() override;
  ZynString asLogString() override;
  // value() that also tells whether the value is simple (no nested tag, at least one text, or no
  // child at all), leaving out the children that carry IgnoredBySimpleValue.
  ZynValue simpleValue(bool& isSimple);

  // The raw value: length units from start of the element's folder text.
  void setLazyValue(std::int32_t start, std::int32_t length);
  // Decodes the raw value with the five entities; WOX6119 for any other '&'.
  void calculateActualValue();
  // The tag's first text child (further text children are detached); a new one when it has none.
  ZynSyntaxElement* valueChild();

  std::int32_t folderDataIndex() const {
    return static_cast<std::int32_t>(iFolderWord & kFolderIndexMask);
  }
  std::int32_t valueStart() const { return iValueStart; }
  std::int32_t valueLength() const { return iValueLength; }
  std::int32_t valueState() const { return static_cast<std::int32_t>(iFolderWord >> 30); }

 private:
  friend class ZynVxrfh2Parser;
  friend class ZynSyntaxElementPool;  // builds the parser's elements with the constructor below
  // What a parse step makes of an element, given to it whole so that each field is written
  // once: the type word with its flags, the name as a view of the parser's text, its folder word,
  // and the raw value with the number of the text it lies in (none where the state is Initial).
  struct Made {
    std::uint32_t typeWithFlags;
    bool named;
    const char16_t* name;
    std::int32_t nameLength;
    std::uint16_t nameHash;
    std::uint32_t folderWord;  // the folder index with the value state, Raw or Initial
    std::uint32_t textNumber;
    std::int32_t valueStart;
    std::int32_t valueLength;
  };
  // Inline, defined after the parser.
  ZynVxrfh2SyntaxElement(ZynVxrfh2Parser* parser, const Made& made);
  // What initializeInner makes of the root and the first steps of a fixed field: an element of
  // the type with both flags, named by the constant, with the value make() returns and the
  // folder word (its state) given. Built whole before it is linked, so that none of its stores
  // is made twice; a value with a text of its own is set once the element is in its pool
  // instead (parserBuildValue), which notes it there.
  template <class Make>
  ZynVxrfh2SyntaxElement(ZynVxrfh2Parser* parser, std::uint32_t type, const ZynConstText& name,
                         std::uint32_t folderWord, Make&& make);

  ZynVxrfh2Parser* rfh2Parser() const;
  // The value of a tag from its children; with simple, the simpleValue rules.
  ZynValue tagValue(bool simpleRules, bool& isSimple);

  // Sixteen bytes, since a parse makes an element of them for every tag, attribute and text.
  // The folder word holds the folder index in its low 30 bits and the value state in the top
  // two: a folder takes at least the four bytes of its length word within a StrucLength that is
  // an int32, so the folder index needs fewer than 30 bits.
  static constexpr std::uint32_t kFolderIndexMask = 0x3FFFFFFF;
  static constexpr std::uint32_t folderWord(std::uint32_t folderIndex, std::int32_t state) {
    return (folderIndex & kFolderIndexMask) | static_cast<std::uint32_t>(state) << 30;
  }
  void setValueState(std::int32_t state) {
    iFolderWord = folderWord(iFolderWord & kFolderIndexMask, state);
  }
  std::uint32_t iFolderWord;
  std::int32_t iValueStart = 0;
  std::int32_t iValueLength = 0;
  // The text the raw value lies in, kept by the parser: its keptFolderTextNumber.
  std::uint32_t iFolderText = 0;
};

class ZynVxrfh2Parser final : public ZynVxParser,
                              public ZynVxrfh2ParserDefinitions,
                              public ZynVxrfh2ParserConstants {
 public:
  static constexpr std::int32_t kFixedLength = 36;
  // How many names the folder runs keep.
  static constexpr std::size_t kKnownNames = 256;
  // Parse states.
  enum : int {
    VersionNext = 0,
    FormatNext = 1,
    EncodingNext = 2,
    CodedCharSetIdNext = 3,
    FlagsNext = 4,
    NameValueCcsidNext = 5,
    NextFolder = 6,
    InFolder = 7,
    Complete = 8,
  };

  explicit ZynVxrfh2Parser(ZynMessageGroup* group);
  ~ZynVxrfh2Parser() override;

  static ZynString className();
  static ZynString rootName();
  // The default fixed part: "RFH ", 2, 36, 546, 0, eight NUL bytes, 0, 1208, integers in the
  // platform's own byte order.
  static const std::uint8_t* defaultVxrfh2();
  // The offset raised to the next multiple of 4.
  static std::int64_t adjustedIndex(std::int64_t offset);
  // The field a parse state reads, for error inserts.
  static ZynString folderFieldName(int state);
  // Folder mode: the third word of the message options, its low 16 bits cleared, is 0x10000.
  static bool isFolderMode(const ZynMessageOptions& options);
  // The five special characters of text replaced by their entities, in one pass: an ampersand
  // just inserted is never escaped again.
  static void createStandardEntities(ZynString& text);

  void initializeInner() override;
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  void reset(bool flag) override;
  bool isReusable() const override { return true; }
  void renew() override;
  void parseFirstChild(ZynSyntaxElement* element) override;
  void parseLastChild(ZynSyntaxElement* element) override;
  void parseRightSibling(ZynSyntaxElement* element) override;
  const ZynString& parserGroupName() const override;
  const ZynString& parserDomainName() const override;
  const ZynString& parserClass() const override;
  // Final: the parser builds its elements in its pool as ZynVxrfh2SyntaxElement itself.
  ZynSyntaxElement* callElementConstructor(void* memory) final;

  // The next parser: the class the Format names, or the one in mcd.Msd when the host knows no
  // class of that name.
  void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element,
                              bool flag) override;
  ZynString nextParserClassName() override;
  PropertyStatus messageSetProperty(ZynSyntaxElement* target) override;
  PropertyStatus messageTypeProperty(ZynSyntaxElement* target) override;
  PropertyStatus messageFormatProperty(ZynSyntaxElement* target) override;
  PropertyStatus encodingProperty(ZynSyntaxElement* target) override;
  PropertyStatus codedCharSetIdProperty(ZynSyntaxElement* target) override;
  PropertyStatus topicProperty(ZynSyntaxElement* target) override;
  PropertyStatus setMessageSetProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                       PropertyAction action) override;
  PropertyStatus setMessageTypeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                        PropertyAction action) override;
  PropertyStatus setMessageFormatProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                          PropertyAction action) override;
  PropertyStatus setEncodingProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                     PropertyAction action) override;
  PropertyStatus setCodedCharSetIdProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                           PropertyAction action) override;
  PropertyStatus setTopicProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                  PropertyAction action) override;

  int parseState() const { return iParseState; }
  bool folderMode() const { return iFolderMode; }
  bool isComplete() const { return iParseState == Complete; }
  std::int32_t strucLength() const { return iStrucLength; }
  // The number of folder texts of the bit stream converted so far.
  std::size_t folderCount() const { return iFolderCount; }
  // The index of the folder text being read (0 while there is none).
  std::int32_t currentFolderIndex() const {
    return iFolderCount == 0 ? 0 : static_cast<std::int32_t>(iFolderCount) - 1;
  }
  // The text of that folder, as the parser keeps it until its elements are destroyed; null while
  // there is none.
  const ZynString* keptFolderText() const { return keptFolderText(iCurrentText); }
  // The number of that text among those the parser keeps (0 while there is none), and the text
  // of a number.
  std::uint32_t keptFolderTextNumber() const { return iCurrentText; }
  const ZynString* keptFolderText(std::uint32_t number) const {
    return number ? &iKeptTexts[number - 1] : nullptr;
  }
  // How many texts the parser keeps.
  std::size_t keptFolderTextCount() const { return iKeptCount; }

 private:
  // Everything a refresh replaces, so that a folder-mode refresh whose first step fails can put
  // the parser back as it was.
  struct Snapshot;

  void parseNextItem();
  // The steps parseNextItem would take inside the current folder, taken in one loop with the
  // cursor in locals and without its per-step bookkeeping, up to (not including) the step that
  // ends the folder or fails; those are left to parseNextItem, which takes them as it always
  // does. runFolder is that loop, with the table of names it reads names with. started: the
  // folder is one startFolderRun started, which checked what the run needs.
  void parseFolderRun(bool started);
  void runFolder(ZynVxrfh2KnownName (&knownNames)[kKnownNames]);
  // The length of the rest of a folder from which a run learns its names in a table of its own.
  static constexpr std::int32_t kOwnNamesFrom = 4096;
  // The six fixed-field steps of a full parse taken at once, without their per-step
  // bookkeeping; when one of them would fail, none is taken and they are left to parseNextItem.
  void parseFixedFields();
  void parseFullHeaderStep();
  void parseFolderModeStep();
  void processFolderLength();
  // The start and the end of a folder of a full parse around its run, as parseNextItem's steps
  // take them, without their bookkeeping, while nothing is traced. startFolderRun takes the
  // folder's length and its text when both are right and the text is short and of the
  // converter's table (the step that would fail, or convert otherwise, is left to parseNextItem);
  // it ends the header after the last folder. What it made of a folder whose run took no step
  // is undone by undoFolderStart, so that the step that takes the folder's first element, and
  // fails, or ends it, is parseNextItem's as before. endFolderRun ends a folder its run read to
  // the end at the top level, or up to white space that ends it, with what the step that ends
  // it began at, and ends the header too when no folder follows (started: as parseFolderRun's).
  struct FolderStart {
    std::int32_t nextFolderOffset, folderStart, folderLength, position;
    char16_t currentChar;
    ZynSyntaxElement* currentParent;
    std::uint32_t currentText;
    const char16_t* text;
  };
  bool startFolderRun(FolderStart& before);
  void undoFolderStart(const FolderStart& before);
  struct FolderEnd {
    std::int32_t nextFolderOffset, position;
    char16_t currentChar;
  };
  bool endFolderRun(FolderEnd& before, bool started);
  // Whether the folder holds only white space from the position on.
  bool onlySpaceLeft() const;
  void convertFolderData();
  // A short text of bytes all in the folder converter's table decoded and started, in the room
  // of a text of a message before where there is one; false, and nothing changed, otherwise.
  bool startShortFolderText(const std::uint8_t* bytes, std::int32_t count);
  bool startNewShortFolderText(const std::uint8_t* bytes, std::int32_t count);
  bool decodeShortText(std::u16string& units, const std::uint8_t* bytes, std::int32_t count) const;
  void startFolderText(ZynString&& text);
  // The text iKeptCount names as the current one, read from the position.
  void startKeptText();
  // One tokeniser step; first: the first step of folder mode, whose first tag names the root.
  void parseNextElement(bool first);
  void goToTagNameEnd();
  void goToAttributeNameEnd();
  void scanName(bool tag);
  void goToTagEnd();
  void skipWhiteSpace(bool required);
  void skipWhiteSpaceRun();  // skipWhiteSpace's loop, once it has white space to skip
  void advance(bool required);
  ZynString beforeErrorString() const;
  ZynString afterErrorString() const;
  // The element's parent, or none when it is the root: in folder mode that ends the folder.
  ZynSyntaxElement* closeElement(ZynSyntaxElement* element);
  ZynVxrfh2SyntaxElement* newElement(std::uint32_t type);
  // The folder words (the folder index with the state of a value not read, and of a raw one)
  // and the text number of the elements made from the current text: the same for all of them.
  struct Origin {
    std::uint32_t initialWord;
    std::uint32_t rawWord;
    std::uint32_t textNumber;
  };
  Origin origin() const {
    const auto folder = static_cast<std::uint32_t>(currentFolderIndex());
    return {ZynVxrfh2SyntaxElement::folderWord(folder, ZynVxrfh2SyntaxElement::Initial),
            ZynVxrfh2SyntaxElement::folderWord(folder, ZynVxrfh2SyntaxElement::Raw), iCurrentText};
  }
  // The elements a tokeniser step makes, named with units [start, start + length) of the current
  // text (addTag and addAttribute: the length units at name, in it), viewed in place, whose hash
  // is given; values are length units from valueStart. nameTag makes the element a tag with
  // children to come; the others make what they make, with maker, as parent's last child.
  using Maker = ZynSyntaxElementPool::MakerAs<ZynVxrfh2SyntaxElement>;
  void nameTag(ZynSyntaxElement* element, std::int32_t start, std::int32_t length,
               std::uint16_t hash);
  ZynSyntaxElement* addTag(Maker& maker, ZynSyntaxElement* parent, const char16_t* name,
                           std::int32_t length, std::uint16_t hash, Origin origin);
  ZynVxrfh2SyntaxElement* addAttribute(Maker& maker, ZynSyntaxElement* parent, const char16_t* name,
                                       std::int32_t length, std::uint16_t hash,
                                       std::int32_t valueStart, std::int32_t valueLength,
                                       Origin origin);
  ZynVxrfh2SyntaxElement* addText(Maker& maker, ZynSyntaxElement* parent, std::int32_t start,
                                  std::int32_t length, Origin origin);
  [[noreturn]] void throwEndOfMessage();
  [[noreturn]] void throwAtPosition(std::uint32_t number, const char* text, bool context);
  std::int32_t readInt32(std::int64_t offset) const;
  // The lazy drive: one parse step while the branch is not complete and has a current parent.
  bool canStep() const { return iParseState != Complete && iCurrentParent; }

  // The normal write: the fixed part (36 bytes, filled in place from the tree) and the folders.
  void writeVxrfh2(std::uint8_t* fixedPart, ZynWriteBuffer& buffer, ZynSyntaxElement* element);
  // The mark-up of element and its subtree appended to text; a raw-bytes element first moves the
  // text into the buffer (in ccsid and byteOrder) and then copies its bytes there.
  void appendElementToBuffer(std::u16string& text, ZynSyntaxElement* element,
                             ZynWriteBuffer& buffer, int ccsid, int byteOrder);
  // Text converted into the buffer in ccsid (0: the local code page) and byteOrder.
  void moveText(ZynWriteBuffer& buffer, std::u16string_view text, int ccsid, int byteOrder);
  // The getters and setters of an mcd field and of a fixed field of the root.
  PropertyStatus mcdFieldProperty(const ZynString& field, ZynSyntaxElement* target,
                                  const char* label);
  PropertyStatus rootFieldProperty(const ZynString& field, ZynSyntaxElement* target,
                                   const char* label);
  PropertyStatus setMcdFieldProperty(const ZynPath& path, ZynSyntaxElement* source,
                                     ZynSyntaxElement* root, const char* label);
  PropertyStatus setRootFieldProperty(const ZynString& field, ZynSyntaxElement* source,
                                      ZynSyntaxElement* root, const char* label);

  int iParseState = VersionNext;
  const std::uint8_t* iHeader = nullptr;
  char16_t iScratch[50] = {};
  ZynConverterCPP* iConverter = nullptr;
  std::int32_t iOutputCcsid = 0;
  ZynConverterCPP* iOutputConverter = nullptr;
  std::int32_t iNameValueCcsid = 0;
  ZynConverterCPP* iNameValueConverter = nullptr;
  bool iFolderMode = false;
  std::int32_t iOutputEncoding = 0;
  std::int32_t iStrucLength = 0;
  std::int32_t iFolderAreaStart = kFixedLength;
  std::int32_t iNextFolderOffset = kFixedLength;
  std::int32_t iFolderStart = 0;
  std::int32_t iFolderLength = 0;
  std::int32_t iPosition = 0;
  char16_t iCurrentChar = 0;
  bool iInStartTag = false;
  ZynSyntaxElement* iCurrentParent = nullptr;
  // The name the root was given by the parse (the root's own, or in folder mode the folder's
  // first tag), which the end tag that closes it must match whatever a flow renamed it to.
  std::u16string_view iRootTag;
  // The folders of the bit stream converted so far: the last is the current text.
  std::size_t iFolderCount = 0;
  std::uint8_t iOutputStrucId[4] = {};
  std::uint8_t iOutputFormat[8] = {};

  // Not of the wire: the coded character set iConverter is for, and the units of the current
  // text.
  std::int32_t iConverterCcsid = 0;
  const char16_t* iText = u"";
  // Every folder text converted since the elements were last destroyed (elements view them): the
  // first iKeptCount; after them, short texts of a message before, held by nothing else, whose
  // rooms the next folders fill. And the current one among them.
  std::vector<ZynString> iKeptTexts;
  std::size_t iKeptCount = 0;
  std::uint32_t iCurrentText = 0;  // its number (see keptFolderTextNumber)
  // The names the folder runs met (see the tokeniser), kept from message to message.
  ZynVxrfh2KnownName iKnownNames[kKnownNames];
  // The StrucId bytes that read as "RFH " in the converter they were read with.
  std::uint8_t iStructIdBytes[4] = {};
  ZynConverterCPP* iStructIdConverter = nullptr;
  // The fixed fields' memory of the message before: the Format bytes and their text in the
  // converter it was made with, and the folder converter of a NameValueCCSID and byte order.
  std::uint8_t iFormatBytes[8] = {};
  ZynConverterCPP* iFormatConverter = nullptr;
  ZynString iFormatText;
  ZynConverterCPP* iFieldsFolderConverter = nullptr;
  std::int32_t iFieldsFolderCcsid = 0;
  int iFieldsFolderByteOrder = 0;
  // The writer's: the converter iOutputStrucId and iOutputFormat were made with, and the one the
  // folder texts were last moved into the buffer with.
  ZynConverterCPP* iOutputTextsConverter = nullptr;
  ZynConverterCPP* iTextConverter = nullptr;
  std::int32_t iTextCcsid = 0;
  std::int32_t iTextByteOrder = 0;
  // The text of the folder being written; kept until the next reset, so that its room serves
  // the next write of the same message (one per destination, say).
  std::u16string iWriteText;
};

[[gnu::always_inline]] inline ZynVxrfh2SyntaxElement::ZynVxrfh2SyntaxElement(
    ZynVxrfh2Parser* parser, const Made& made)
    : ZynSyntaxElement(parser),
      iFolderWord(made.folderWord),
      iValueStart(made.valueStart),
      iValueLength(made.valueLength),
      iFolderText(made.textNumber) {
  parserSetType(made.typeWithFlags);
  clearFlags(~made.typeWithFlags & FlagMask);
  if (made.named) setNameView(made.name, made.nameLength, made.nameHash);
}

template <class Make>
[[gnu::always_inline]] inline ZynVxrfh2SyntaxElement::ZynVxrfh2SyntaxElement(
    ZynVxrfh2Parser* parser, std::uint32_t type, const ZynConstText& name, std::uint32_t folderWord,
    Make&& make)
    : ZynSyntaxElement(parser), iFolderWord(folderWord) {
  parserSetType(type);
  parserSetName(name);
  parserBuildValue(make);
}

inline ZynVxrfh2SyntaxElement::ZynVxrfh2SyntaxElement(ZynVxrfh2Parser* parser)
    : ZynSyntaxElement(parser),
      iFolderWord(folderWord(parser ? static_cast<std::uint32_t>(parser->currentFolderIndex()) : 0,
                             Initial)) {}
