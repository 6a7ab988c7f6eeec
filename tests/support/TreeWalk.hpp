// A walk over a whole message tree that the tests and the fuzz targets share.
#pragma once

#include "ZynSyntaxElement.hpp"

namespace test {

// Calls visit(element, depth) for element (depth 0) and every element below it, in document
// order, through the lazy accessors. Keeps no stack: the parent links lead back up, so a tree
// of any depth can be walked.
template <class Visit>
void visitTree(ZynSyntaxElement* element, Visit&& visit) {
  int depth = 0;
  ZynSyntaxElement* at = element;
  visit(at, depth);
  for (;;) {
    if (ZynSyntaxElement* child = at->firstChild()) {
      at = child;
      visit(at, ++depth);
      continue;
    }
    for (;;) {
      if (at == element) return;
      if (ZynSyntaxElement* next = at->nextSibling()) {
        at = next;
        visit(at, depth);
        break;
      }
      at = at->parent();
      --depth;
    }
  }
}

}  // namespace test
