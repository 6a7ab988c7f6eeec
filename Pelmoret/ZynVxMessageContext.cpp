/*
 * Builds a context tagged with kKind, the value that of() tests before it downcasts.
 */
#include "ZynVxMessageContext.hpp"

ZynVxMessageContext::ZynVxMessageContext()
    : ZynMessageContext(kKind, ZynString(u"VX"), 0, false, false, false, ZynGmtTimeStamp()) {}

// Nothing is done to iConnection or iQueueHandle here: the context only borrows them, so the
// connection must be closed elsewhere.
ZynVxMessageContext::~ZynVxMessageContext() = default;
