/*
 * Holds an error's origin, number, text and inserts as a value that can be copied and thrown.
 * zynThrow traces it when tracing is on, then throws through throwThis.
 */
#include "ZynException.hpp"

#include <exception>

std::string zynMessageId(std::uint32_t number) {
  return "WOX" + std::to_string(zynCatalogueNumber(number));
}

ZynException::ZynException(const ZynLogSource* source, const char* file, int line,
                           const char* function, const ZynString& messageSource,
                           std::uint32_t number, const char* text)
    : iFile(file ? file : ""),
      iLine(line),
      iFunction(function ? function : ""),
      iMessageSource(messageSource),
      iNumber(number),
      iText(text ? text : "") {
  // The name is taken now and the source pointer is not stored, so the exception may outlive its
  // source.
  if (source) iSourceName = source->logName().toUtf8();
  iWhat = zynMessageId(number) + " " + iText;
}

// The index counts nested exceptions alone: with inserts text, A, text, B, index 1 gives B and
// index 2 gives null.
const ZynException* ZynException::nested(std::size_t index) const {
  for (const auto& insert : iInserts) {
    if (insert.kind == ZynInsert::Kind::Exception && insert.nested) {
      if (index == 0) return insert.nested.get();
      --index;
    }
  }
  return nullptr;
}

std::size_t ZynException::nestedCount() const {
  std::size_t n = 0;
  for (const auto& insert : iInserts)
    if (insert.kind == ZynInsert::Kind::Exception && insert.nested) ++n;
  return n;
}

std::shared_ptr<ZynException> ZynException::clone() const {
  return std::make_shared<ZynException>(*this);
}

void ZynException::throwThis() const {
  // Throws a copy typed ZynException; a derived object thrown from this body would lose its
  // derived part.
  throw *this;
}

void zynThrow(const ZynException& exception) {
  if (ZynLog::isTraceActive()) {
    // The block ends the trace item before the throw.
    ZynLogItem item(ZynLogKind::Trace, ZynLog::ServiceTraceLevel, nullptr, nullptr, 0,
                    "Throwing exception", exception.number(), exception.text().c_str());
    item << exception.file() << exception.line() << exception.messageId() << exception.text();
    for (const auto& insert : exception.inserts()) item << insert.text;
  }
  exception.throwThis();
  std::terminate();  // throwThis never returns
}
