/*
 * Holds one value of a kind chosen at run time, in storage whose live member is picked by iKind.
 * Text and bytes need real construction and destruction, which the object helpers do by hand,
 * while the other kinds are copied plainly. A null keeps its kind and a constructed member, so
 * copying and destroying work alike for nulls. The accessors do not throw on a wrong kind or a
 * null but give a default; checkType and checkValid are there for callers that want an exception.
 */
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
  value.constructEmpty(kind);
  value.iKind = kind;
  return value;
}

// Builds the member that the given kind selects, in storage taken as raw: it destroys nothing and
// leaves iKind to the caller. The five date and time kinds share the stamp member.
void ZynValue::constructEmpty(Kind kind) {
  switch (kind) {
    case Character:
      new (&iStorage.text) ZynString();
      break;
    case ByteArray:
      new (&iStorage.bytes) Bytes();
      break;
    case Time:
    case GmtTime:
    case Date:
    case TimeStamp:
    case GmtTimeStamp:
      new (&iStorage.stamp) ZynTimeStamp();
      break;
    case Interval:
      new (&iStorage.interval) ZynInterval();
      break;
    default:
      iStorage.plain = Plain();
      break;
  }
}

// Needs other to hold text or bytes, since whatever is not Character is taken as bytes, and needs
// no live object in this storage. Bytes are shared, not duplicated: both values then point to one
// constant buffer.
void ZynValue::copyObject(const ZynValue& other) {
  if (other.iKind == Character)
    new (&iStorage.text) ZynString(other.iStorage.text);
  else
    new (&iStorage.bytes) Bytes(other.iStorage.bytes);
}

// The source keeps its kind and a moved-from object, which its own destructor still has to
// destroy.
void ZynValue::moveObject(ZynValue&& other) noexcept {
  if (other.iKind == Character)
    new (&iStorage.text) ZynString(std::move(other.iStorage.text));
  else
    new (&iStorage.bytes) Bytes(std::move(other.iStorage.bytes));
}

// Goes by iKind, so it must run before iKind is changed; otherwise the wrong destructor would be
// called.
void ZynValue::destroyObject() noexcept {
  if (iKind == Character)
    iStorage.text.~ZynString();
  else
    iStorage.bytes.~Bytes();
}

ZynValue& ZynValue::operator=(const ZynValue& other) {
  if (this == &other) return *this;
  // With no object on either side there is nothing to destroy or construct, so the members are
  // simply overwritten.
  if (!holdsObject(iKind) && !holdsObject(other.iKind)) {
    iKind = other.iKind;
    iValid = other.iValid;
    copyPlain(other);
    return *this;
  }
  // The copy is made first: other may live in what this value holds.
  ZynValue copy(other);
  // If the copy throws, this value is still untouched; the move that follows cannot throw.
  return *this = std::move(copy);
}

ZynValue& ZynValue::operator=(ZynValue&& other) noexcept {
  if (this == &other) return *this;
  // Done while iKind still names the old member. From here until the new member is built the
  // storage holds no object, which is why moveObject must not fail.
  if (holdsObject(iKind)) destroyObject();
  iKind = other.iKind;
  iValid = other.iValid;
  if (holdsObject(iKind))
    moveObject(std::move(other));
  else
    copyPlain(other);
  return *this;
}

// A missing pointer or a count of zero or less is an empty BLOB, still valid.
ZynValue::ZynValue(const ZynByteArray& value) : iKind(ByteArray), iValid(true) {
  new (&iStorage.bytes) Bytes();
  if (value.data != nullptr && value.length > 0) {
    // The bytes are copied, so the caller's buffer need not outlive this call.
    iStorage.bytes =
        std::make_shared<const std::vector<std::uint8_t>>(value.data, value.data + value.length);
  }
}

ZynValue::ZynValue(const ZynDate& value) : iKind(Date), iValid(true) {
  // The unused half is a default time, the same for each date, so that operator== can compare
  // whole stamps.
  new (&iStorage.stamp) ZynTimeStamp(value, ZynTime());
}
ZynValue::ZynValue(const ZynTime& value) : iKind(Time), iValid(true) {
  new (&iStorage.stamp) ZynTimeStamp(ZynDate(), value);
}
ZynValue::ZynValue(const ZynGmtTime& value) : iKind(GmtTime), iValid(true) {
  new (&iStorage.stamp) ZynTimeStamp(ZynDate(), value);
}
ZynValue::ZynValue(const ZynTimeStamp& value) : iKind(TimeStamp), iValid(true) {
  new (&iStorage.stamp) ZynTimeStamp(value);
}
ZynValue::ZynValue(const ZynGmtTimeStamp& value) : iKind(GmtTimeStamp), iValid(true) {
  // The stamp is stored as for TimeStamp; iKind alone records that it is GMT.
  new (&iStorage.stamp) ZynTimeStamp(value);
}
ZynValue::ZynValue(const ZynInterval& value) : iKind(Interval), iValid(true) {
  new (&iStorage.interval) ZynInterval(value);
}

// The wanted kind is inserted first, then the actual one: an Integer checked for Date reports
// DATE, INTEGER.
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
  return iValid && iKind == Boolean && iStorage.boolean;
}

// No conversion takes place: a Float of 3.5 gives 0 here, not 3. A null gives 0 too, so a caller
// that must tell it from a real zero needs checkValid.
std::int64_t ZynValue::integerValue() const {
  return iValid && iKind == Integer ? iStorage.integer : 0;
}

double ZynValue::doubleValue() const {
  return iValid && iKind == Float ? iStorage.real : 0.0;
}

// The reference may point into this value, and is then good only until the value is assigned to or
// destroyed.
const ZynString& ZynValue::characterValue() const {
  return iValid && iKind == Character ? iStorage.text : emptyText();
}

ZynDate ZynValue::dateValue() const {
  return iValid && iKind == Date ? iStorage.stamp.date() : ZynDate();
}

// A GMT time is accepted as a plain time, but gmtTimeValue refuses a plain one, as nothing says
// that it is GMT. The two timestamp accessors follow the same rule.
ZynTime ZynValue::timeValue() const {
  return iValid && (iKind == Time || iKind == GmtTime) ? iStorage.stamp.time() : ZynTime();
}

ZynGmtTime ZynValue::gmtTimeValue() const {
  return iValid && iKind == GmtTime ? ZynGmtTime(iStorage.stamp.time()) : ZynGmtTime();
}

ZynTimeStamp ZynValue::timeStampValue() const {
  return iValid && (iKind == TimeStamp || iKind == GmtTimeStamp) ? iStorage.stamp : ZynTimeStamp();
}

ZynGmtTimeStamp ZynValue::gmtTimeStampValue() const {
  return iValid && iKind == GmtTimeStamp ? ZynGmtTimeStamp(iStorage.stamp) : ZynGmtTimeStamp();
}

ZynInterval ZynValue::intervalValue() const {
  return iValid && iKind == Interval ? iStorage.interval : ZynInterval();
}

// An empty BLOB holds a null pointer, so the pointer is tested before it is followed.
const std::vector<std::uint8_t>& ZynValue::byteArrayValue() const {
  return iValid && iKind == ByteArray && iStorage.bytes ? *iStorage.bytes : noBytes();
}

ZynString ZynValue::valueAsCharacter() const {
  if (!iValid) return ZynString(u"");
  switch (iKind) {
    case Boolean:
      return ZynString(iStorage.boolean ? u"TRUE" : u"FALSE");
    case Integer:
      return zynIntToWcs(iStorage.integer);
    case Float: {
      // std::to_chars gives the shortest text that reads back as the same double, and does
      // not depend on the locale.
      char text[32];
      // No terminator is written, so the length comes from result.ptr. The longest shortest-form
      // double has 24 characters, such as -2.2250738585072014e-308, so 32 are enough.
      const auto result = std::to_chars(text, text + sizeof text, iStorage.real);
      return ZynString::fromAscii(
          std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
    }
    case Character:
      return iStorage.text.isNull() ? ZynString(u"") : iStorage.text;
    case Time:
    case GmtTime:
      return iStorage.stamp.time().asText();
    case Date:
      return iStorage.stamp.date().asText();
    case TimeStamp:
    case GmtTimeStamp:
      return iStorage.stamp.asText();
    case Interval:
      return iStorage.interval.asText();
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
  // Reached for a number that matches no enumerator above, so the result is never a null pointer.
  return "UNKNOWN";
}

// Kinds are not converted to each other: Integer 1 differs from Float 1.0, and a TimeStamp differs
// from a GmtTimeStamp with the same fields. A null equals only a null of its own kind.
bool operator==(const ZynValue& a, const ZynValue& b) {
  if (a.iKind != b.iKind || a.iValid != b.iValid) return false;
  if (!a.iValid) return true;  // two nulls of one kind
  switch (a.iKind) {
    case ZynValue::Boolean:
      return a.iStorage.boolean == b.iStorage.boolean;
    case ZynValue::Integer:
      return a.iStorage.integer == b.iStorage.integer;
    case ZynValue::Float:
      return a.iStorage.real == b.iStorage.real;  // numeric: 0.0 equals -0.0, NaN equals nothing
    case ZynValue::Character:
      return a.iStorage.text == b.iStorage.text;
    case ZynValue::ByteArray:
      // Compares contents, not pointers, and goes through the accessor because either pointer may
      // be null.
      return a.byteArrayValue() == b.byteArrayValue();
    case ZynValue::Time:
    case ZynValue::GmtTime:
    case ZynValue::Date:
    case ZynValue::TimeStamp:
    case ZynValue::GmtTimeStamp:
      return a.iStorage.stamp == b.iStorage.stamp;
    case ZynValue::Interval:
      return a.iStorage.interval == b.iStorage.interval;
    case ZynValue::None:
    case ZynValue::Decimal:
      break;
  }
  return true;
}
