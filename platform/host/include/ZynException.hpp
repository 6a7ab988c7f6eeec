// The host's exceptions.
//
// Contract:
// - Built from a log source (or none), the source file name, the line, the function label,
//   the message-source name, the 32-bit message number and the message text; inserts are
//   appended in order with operator<<. Appending a host exception nests a copy of it.
// - Kinds: ZynRecoverableException with its kinds ZynParserException, ZynConversionException
//   and ZynTypeException (the value-type check); ZynConfigurationException, ZynFatalException,
//   ZynTerminationException and ZynDatabaseException are not recoverable.
// - throwThis raises the dynamic kind, so a copy held as ZynException& is caught by kind.
// - zynThrow writes the "Throwing exception" service-trace item (file, line, message id text,
//   message text, inserts) at level 3 and above, then calls throwThis. ZYN_EXCEPTION builds an
//   exception with the current file and line and the host's default message source.
// - Threads: an exception is built and filled on one thread. Once built it may be copied,
//   thrown and read on any thread, by several at once: a nested exception is held as a shared
//   copy that never changes. zynThrow writes through the log's locked sink.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ZynLog.hpp"
#include "ZynLogInsert.hpp"
#include "ZynString.hpp"

// Message numbers: severity in the top two bits, catalogue number in the low 16 bits.
enum class ZynSeverity : std::uint32_t { Information = 1, Warning = 2, Error = 3 };

constexpr std::uint32_t zynMessageNumber(ZynSeverity severity, std::uint32_t n) {
  return (static_cast<std::uint32_t>(severity) << 30) | (n & 0xFFFFu);
}
constexpr std::uint32_t zynCatalogueNumber(std::uint32_t number) {
  return number & 0xFFFFu;
}
constexpr ZynSeverity zynSeverityOf(std::uint32_t number) {
  return static_cast<ZynSeverity>(number >> 30);
}
// "WOX" and the catalogue number in decimal.
std::string zynMessageId(std::uint32_t number);

// The host's own messages.
namespace ZynHostMessages {
constexpr std::uint32_t InvalidIndex = zynMessageNumber(ZynSeverity::Error, 2114);
constexpr std::uint32_t ValueNotValid = zynMessageNumber(ZynSeverity::Error, 2329);
// Chosen by the stand-in: a value of the wrong kind, an element that is not there, a date or
// time the host refuses, and a conversion that cannot be done.
constexpr std::uint32_t WrongValueType = zynMessageNumber(ZynSeverity::Error, 2330);
constexpr std::uint32_t ElementNotFound = zynMessageNumber(ZynSeverity::Error, 2331);
constexpr std::uint32_t InvalidDateTime = zynMessageNumber(ZynSeverity::Error, 2332);
constexpr std::uint32_t ConversionFailed = zynMessageNumber(ZynSeverity::Error, 2333);
constexpr std::uint32_t UnknownCodePage = zynMessageNumber(ZynSeverity::Error, 2334);
}  // namespace ZynHostMessages

class ZynException : public std::exception {
 public:
  ZynException(const ZynLogSource* source, const char* file, int line, const char* function,
               const ZynString& messageSource, std::uint32_t number, const char* text);
  ~ZynException() override = default;

  template <class T>
  ZynException& operator<<(const T& insert) {
    zynAppendInsert(iInserts, insert);
    return *this;
  }

  std::uint32_t number() const { return iNumber; }
  std::string messageId() const { return zynMessageId(iNumber); }
  const std::string& text() const { return iText; }
  const std::string& file() const { return iFile; }
  int line() const { return iLine; }
  const std::string& function() const { return iFunction; }
  const std::string& sourceName() const { return iSourceName; }
  const ZynString& messageSource() const { return iMessageSource; }
  const ZynInserts& inserts() const { return iInserts; }
  // The index-th exception nested as an insert, or null.
  const ZynException* nested(std::size_t index = 0) const;
  std::size_t nestedCount() const;

  const char* what() const noexcept override { return iWhat.c_str(); }
  virtual const char* kindName() const { return "ZynException"; }
  virtual std::shared_ptr<ZynException> clone() const;
  [[noreturn]] virtual void throwThis() const;

 private:
  std::string iSourceName;
  std::string iFile;
  int iLine = 0;
  std::string iFunction;
  ZynString iMessageSource;
  std::uint32_t iNumber = 0;
  std::string iText;
  std::string iWhat;
  ZynInserts iInserts;
};

#define ZYN_DECLARE_EXCEPTION(Name, Base)                                                          \
  class Name : public Base {                                                                       \
   public:                                                                                         \
    using Base::Base;                                                                              \
    const char* kindName() const override { return #Name; }                                        \
    std::shared_ptr<ZynException> clone() const override { return std::make_shared<Name>(*this); } \
    [[noreturn]] void throwThis() const override { throw *this; }                                  \
  };

ZYN_DECLARE_EXCEPTION(ZynRecoverableException, ZynException)
ZYN_DECLARE_EXCEPTION(ZynParserException, ZynRecoverableException)
ZYN_DECLARE_EXCEPTION(ZynConversionException, ZynRecoverableException)
ZYN_DECLARE_EXCEPTION(ZynTypeException, ZynRecoverableException)
ZYN_DECLARE_EXCEPTION(ZynConfigurationException, ZynException)
ZYN_DECLARE_EXCEPTION(ZynFatalException, ZynException)
ZYN_DECLARE_EXCEPTION(ZynTerminationException, ZynException)
ZYN_DECLARE_EXCEPTION(ZynDatabaseException, ZynException)

// Writes the "Throwing exception" trace item and raises the exception's dynamic kind.
[[noreturn]] void zynThrow(const ZynException& exception);

#define ZYN_EXCEPTION(Kind, source, function, number, text) \
  Kind((source), __FILE__, __LINE__, (function), ZynLog::iDefaultLogSource, (number), (text))
