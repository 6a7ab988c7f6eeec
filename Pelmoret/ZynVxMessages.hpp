// The message numbers the library raises and logs.
#pragma once

#include "ZynException.hpp"

namespace ZynVxMessages {
constexpr std::uint32_t StructureIdMismatch = zynMessageNumber(ZynSeverity::Error, 2162);
constexpr std::uint32_t ExceptionWhilstParsing = zynMessageNumber(ZynSeverity::Warning, 5902);
constexpr std::uint32_t ExceptionWhilstWriting = zynMessageNumber(ZynSeverity::Warning, 5912);
constexpr std::uint32_t InvalidBufferParameters = zynMessageNumber(ZynSeverity::Error, 6105);
constexpr std::uint32_t LengthMustBeCorrect = zynMessageNumber(ZynSeverity::Error, 6106);
constexpr std::uint32_t ValueMustBeCharacter = zynMessageNumber(ZynSeverity::Error, 6109);
constexpr std::uint32_t ParseWithNullBuffer = zynMessageNumber(ZynSeverity::Error, 6116);
constexpr std::uint32_t InvalidStructureLength = zynMessageNumber(ZynSeverity::Error, 6118);
}  // namespace ZynVxMessages
