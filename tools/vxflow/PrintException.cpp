/*
 * Writes an exception tree to standard error depth first, a parent before its nested ones, one
 * line each.
 */
#include <iostream>
#include <string>

#include "ParseCommand.hpp"
#include "ZynException.hpp"

namespace vxflow {

void printException(const ZynException& e, int depth) {
  std::cerr << std::string(static_cast<std::size_t>(depth) * 2, ' ') << e.messageId() << " "
            << e.text();
  // Exception inserts are left out here; nested exceptions get their own lines from the recursion
  // below.
  for (const auto& insert : e.inserts())
    if (insert.kind != ZynInsert::Kind::Exception) std::cerr << " [" << insert.text << "]";
  std::cerr << '\n';
  for (std::size_t i = 0; i < e.nestedCount(); ++i) printException(*e.nested(i), depth + 1);
}

}  // namespace vxflow
