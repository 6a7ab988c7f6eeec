/*
 * Checks that a message assembly refers to the four trees it is given, in the order local
 * environment, environment, message, exception list, and that derived assemblies replace one tree
 * and share the rest. Comparisons are by address, since equal contents would not prove sharing.
 */
#include <gtest/gtest.h>

#include "ZynDataFlowGatherer.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"

namespace {

// Fixes the constructor arguments, as the test needs a context only for its address and for
// building the group.
class Context : public ZynMessageContext {
 public:
  Context() : ZynMessageContext(1, ZynString(u"VX"), 7, true, false, false, ZynGmtTimeStamp()) {}
};

TEST(ZynMessageAssemblyTest, TreesInTheOrderGivenAndCopiesWithOneReplaced) {
  Context context;
  ZynMessageGroup group(nullptr, &context);
  ZynMessage local(&group), environment(&group), message(&group), exceptions(&group);
  ZynMessageAssembly assembly(&context, &group, local, environment, message, exceptions);
  EXPECT_EQ(assembly.messageContext(), &context);
  EXPECT_EQ(assembly.messageGroup(), &group);
  EXPECT_EQ(&assembly.localEnvironment(), &local);
  EXPECT_EQ(&assembly.environment(), &environment);
  EXPECT_EQ(&assembly.message(), &message);
  EXPECT_EQ(&assembly.exceptionList(), &exceptions);
  EXPECT_EQ(assembly.proxyGatherer(), nullptr);

  ZynDataFlowGathererProxy proxy;
  // Set before any copy is made, so the copies below can be seen to carry the same proxy. The
  // proxy stays the caller's object.
  assembly.setProxyGatherer(proxy);
  ZynMessage otherList(&group);
  // Replaces only the exception list.
  const ZynMessageAssembly forCatch(assembly, otherList);
  EXPECT_EQ(&forCatch.exceptionList(), &otherList);
  EXPECT_EQ(&forCatch.message(), &message);
  EXPECT_EQ(&forCatch.localEnvironment(), &local);
  EXPECT_EQ(forCatch.proxyGatherer(), &proxy);

  ZynMessage written(&group);
  // Returns a new assembly with its own local environment and leaves the other trees shared.
  const ZynMessageAssembly forOut = assembly.withLocalEnvironment(written);
  EXPECT_EQ(&forOut.localEnvironment(), &written);
  EXPECT_EQ(&forOut.exceptionList(), &exceptions);
  EXPECT_EQ(&forOut.environment(), &environment);
  EXPECT_EQ(&assembly.localEnvironment(), &local);  // the original is unchanged

  const ZynMessageAssembly copy(assembly);
  EXPECT_EQ(&copy.message(), &message);
  EXPECT_EQ(copy.proxyGatherer(), &proxy);
}

}  // namespace
