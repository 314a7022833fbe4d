/*
 * Tests the error handle, its wrapping helpers, the kind tests and Result. Two local kinds serve
 * as probes: one is placed at the bottom of wrap chains and looked up through them, the other is
 * never put in a chain, so a search for it has to fail.
 */
#include "pkg/base/error.h"

#include <gtest/gtest.h>

#include "pkg/base/result.h"

namespace base {
namespace {

class NotFound : public ErrorNode {
 public:
  explicit NotFound(std::string name) : name_(std::move(name)) {}
  std::string message() const override { return "no such profile " + name_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class Refused : public ErrorNode {
 public:
  std::string message() const override { return "refused"; }
};

TEST(ErrorTest, EmptyErrorMeansNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.cause());
  EXPECT_FALSE(is<NotFound>(none));
}

TEST(ErrorTest, WrapPrefixesContextAndKeepsTheCause) {
  const Error cause = Error::make<NotFound>("dev");
  const Error once = wrap(cause, "failed to read settings file {}", "/x");
  const Error twice = wrap(once, "prefs");
  EXPECT_EQ(twice.message(), "prefs: failed to read settings file /x: no such profile dev");
  // Comparing node pointers shows that wrapping shares the cause's node instead of copying it.
  EXPECT_EQ(twice.cause().node(), once.node());
  EXPECT_EQ(twice.cause().cause().node(), cause.node());
}

TEST(ErrorTest, KindTestsWalkTheWholeChain) {
  // Two wrappers lie above the NotFound node, so finding it takes two steps along cause(). The
  // outer text is given in full and does not repeat the cause's text.
  const Error chain = wrapText(wrap(Error::make<NotFound>("dev"), "inner"), "error parsing, inner");
  ASSERT_TRUE(is<NotFound>(chain));
  EXPECT_EQ(as<NotFound>(chain)->name(), "dev");
  EXPECT_FALSE(is<Refused>(chain));
  EXPECT_EQ(chain.message(), "error parsing, inner");
}

TEST(ErrorTest, AsFindsTheOutermostNodeOfAKind) {
  const Error inner = Error::make<NotFound>("inner");
  const Error outer = Error::make<WrappedError>("outer text", inner);
  // The search starts at the error itself, so the outer node matches before any cause is looked
  // at.
  EXPECT_EQ(as<WrappedError>(outer), outer.node());
  EXPECT_EQ(as<NotFound>(outer), inner.node());
}

TEST(ErrorTest, NewErrorFormatsAndEndOfInputIsShared) {
  EXPECT_EQ(newError("no such profile {}", "dev").message(), "no such profile dev");
  EXPECT_EQ(endOfInput().message(), "EOF");
  EXPECT_TRUE(is<EndOfInput>(wrap(endOfInput(), "reading part")));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  // The lambda returns either fail(...) or a plain int, and both convert to Result<int>.
  const auto parse = [](bool ok) -> Result<int> {
    if (!ok) return fail(newError("bad"));
    return 7;
  };
  EXPECT_EQ(parse(true).value(), 7);
  ASSERT_FALSE(parse(false));
  EXPECT_EQ(parse(false).error().message(), "bad");
}

}  // namespace
}  // namespace base
