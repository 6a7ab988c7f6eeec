#include "ZynValue.hpp"

#include <charconv>

#include "ZynException.hpp"

namespace {

// The zeros the accessors give for a value of another kind. Function-local so that they exist
// whenever a static object of another library first asks, and never freed so that they
// outlive every static destructor too.
const ZynString& emptyText() {
  static const ZynString* const empty = new ZynString(ZynConstText(u""));
  return *empty;
}

const std::vector<std::uint8_t>& noBytes() {
  static const std::vector<std::uint8_t>* const empty = new std::vector<std::uint8_t>();
  return *empty;
}

}  // namespace

ZynValue ZynValue::null(Kind kind) {
  ZynValue value;
  value.iKind = kind;
  return value;
}

// A missing pointer or a count of zero or less is an empty BLOB, still valid.
ZynValue::ZynValue(const ZynByteArray& value) : iKind(ByteArray), iValid(true) {
  if (value.data != nullptr && value.length > 0) {
    iBytes =
        std::make_shared<const std::vector<std::uint8_t>>(value.data, value.data + value.length);
  }
}

ZynValue::ZynValue(const ZynDate& value) : iKind(Date), iValid(true), iStamp(value, ZynTime()) {}
ZynValue::ZynValue(const ZynTime& value) : iKind(Time), iValid(true), iStamp(ZynDate(), value) {}
ZynValue::ZynValue(const ZynGmtTime& value)
    : iKind(GmtTime), iValid(true), iStamp(ZynDate(), value) {}
ZynValue::ZynValue(const ZynTimeStamp& value) : iKind(TimeStamp), iValid(true), iStamp(value) {}
ZynValue::ZynValue(const ZynGmtTimeStamp& value)
    : iKind(GmtTimeStamp), iValid(true), iStamp(value) {}
ZynValue::ZynValue(const ZynInterval& value) : iKind(Interval), iValid(true), iInterval(value) {}

void ZynValue::checkType(Kind kind) const {
  if (iKind != kind) {
    zynThrow(ZYN_EXCEPTION(ZynTypeException, nullptr, "ZynValue::checkType",
                           ZynHostMessages::WrongValueType, "Value of the wrong type")
             << kindName(kind) << kindName(iKind));
  }
}

void ZynValue::checkValid() const {
  if (!iValid) {
    // The kind is inserted so that a log says which null was met.
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynValue::checkValid",
                           ZynHostMessages::ValueNotValid, "Value not valid")
             << kindName(iKind));
  }
}

bool ZynValue::booleanValue() const {
  return iValid && iKind == Boolean && iBoolean;
}

std::int64_t ZynValue::integerValue() const {
  return iValid && iKind == Integer ? iInteger : 0;
}

double ZynValue::doubleValue() const {
  return iValid && iKind == Float ? iDouble : 0.0;
}

const ZynString& ZynValue::characterValue() const {
  return iValid && iKind == Character ? iText : emptyText();
}

ZynDate ZynValue::dateValue() const {
  return iValid && iKind == Date ? iStamp.date() : ZynDate();
}

ZynTime ZynValue::timeValue() const {
  return iValid && (iKind == Time || iKind == GmtTime) ? iStamp.time() : ZynTime();
}

ZynGmtTime ZynValue::gmtTimeValue() const {
  return iValid && iKind == GmtTime ? ZynGmtTime(iStamp.time()) : ZynGmtTime();
}

ZynTimeStamp ZynValue::timeStampValue() const {
  return iValid && (iKind == TimeStamp || iKind == GmtTimeStamp) ? iStamp : ZynTimeStamp();
}

ZynGmtTimeStamp ZynValue::gmtTimeStampValue() const {
  return iValid && iKind == GmtTimeStamp ? ZynGmtTimeStamp(iStamp) : ZynGmtTimeStamp();
}

ZynInterval ZynValue::intervalValue() const {
  return iValid && iKind == Interval ? iInterval : ZynInterval();
}

const std::vector<std::uint8_t>& ZynValue::byteArrayValue() const {
  return iValid && iKind == ByteArray && iBytes ? *iBytes : noBytes();
}

ZynString ZynValue::valueAsCharacter() const {
  if (!iValid) return ZynString(u"");
  switch (iKind) {
    case Boolean:
      return ZynString(iBoolean ? u"TRUE" : u"FALSE");
    case Integer:
      return zynIntToWcs(iInteger);
    case Float: {
      // std::to_chars gives the shortest text that reads back as the same double, and does
      // not depend on the locale.
      char text[32];
      const auto result = std::to_chars(text, text + sizeof text, iDouble);
      return ZynString::fromAscii(
          std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
    }
    case Character:
      return iText.isNull() ? ZynString(u"") : iText;
    case Time:
    case GmtTime:
      return iStamp.time().asText();
    case Date:
      return iStamp.date().asText();
    case TimeStamp:
    case GmtTimeStamp:
      return iStamp.asText();
    case Interval:
      return iInterval.asText();
    case ByteArray: {
      const std::vector<std::uint8_t>& bytes = byteArrayValue();
      return convertBinaryToHexString(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    case None:
    case Decimal:
      break;
  }
  return ZynString(u"");
}

const char* ZynValue::kindName(Kind kind) {
  switch (kind) {
    case None:
      return "NONE";
    case Boolean:
      return "BOOLEAN";
    case Integer:
      return "INTEGER";
    case Float:
      return "FLOAT";
    case Decimal:
      return "DECIMAL";
    case Character:
      return "CHARACTER";
    case Time:
      return "TIME";
    case GmtTime:
      return "GMTTIME";
    case Date:
      return "DATE";
    case TimeStamp:
      return "TIMESTAMP";
    case GmtTimeStamp:
      return "GMTTIMESTAMP";
    case Interval:
      return "INTERVAL";
    case ByteArray:
      return "BLOB";
  }
  return "UNKNOWN";
}

bool operator==(const ZynValue& a, const ZynValue& b) {
  if (a.iKind != b.iKind || a.iValid != b.iValid) return false;
  if (!a.iValid) return true;  // two nulls of one kind
  switch (a.iKind) {
    case ZynValue::Boolean:
      return a.iBoolean == b.iBoolean;
    case ZynValue::Integer:
      return a.iInteger == b.iInteger;
    case ZynValue::Float:
      return a.iDouble == b.iDouble;  // numeric: 0.0 equals -0.0, NaN equals nothing
    case ZynValue::Character:
      return a.iText == b.iText;
    case ZynValue::ByteArray:
      return a.byteArrayValue() == b.byteArrayValue();
    case ZynValue::Time:
    case ZynValue::GmtTime:
    case ZynValue::Date:
    case ZynValue::TimeStamp:
    case ZynValue::GmtTimeStamp:
      return a.iStamp == b.iStamp;
    case ZynValue::Interval:
      return a.iInterval == b.iInterval;
    case ZynValue::None:
    case ZynValue::Decimal:
      break;
  }
  return true;
}
