#include "base/error.h"

#include <gtest/gtest.h>

namespace zelk::base {
namespace {

const Error ErrShared = NewError("shared failure");

struct CodeError {
  int code;
  std::string Text() const { return "code " + std::to_string(code); }
};

TEST(Error, IdentityNotText) {
  Error same_text = NewError("shared failure");
  EXPECT_TRUE(Is(ErrShared, ErrShared));
  EXPECT_FALSE(Is(same_text, ErrShared));
}

TEST(Error, IsThroughWrapping) {
  Error e = Wrap(Wrap(ErrShared, "inner"), "outer");
  EXPECT_EQ(e.Text(), "outer: inner: shared failure");
  EXPECT_TRUE(Is(e, ErrShared));
  Error renamed = Error::WrapText(ErrShared, "something else");
  EXPECT_TRUE(Is(renamed, ErrShared));
  EXPECT_EQ(renamed.Text(), "something else");
}

TEST(Error, AsFindsRecordThroughWrapping) {
  Error e = Wrap(Error::Record(CodeError{7}), "call");
  const CodeError* c = As<CodeError>(e);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code, 7);
  EXPECT_EQ(e.Text(), "call: code 7");
  EXPECT_EQ(As<CodeError>(ErrShared), nullptr);
}

TEST(Error, EmptyIsSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_FALSE(Wrap(ok, "ctx"));
  EXPECT_FALSE(Is(ok, ErrShared));
}

TEST(Result, ValueOrError) {
  Result<int> v = 5;
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 5);
  EXPECT_FALSE(v.err());
  Result<int> e = ErrShared;
  EXPECT_FALSE(e.ok());
  EXPECT_TRUE(Is(e.err(), ErrShared));
}

}  // namespace
}  // namespace zelk::base
