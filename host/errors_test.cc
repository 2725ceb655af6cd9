/*
 * Pins down how the host's exception types render as text, which base types catch them, and what
 * ErrorTypeName, ErrorMessage and ErrorText return for an std::exception_ptr, including one that
 * holds a standard library error or none at all.
 */
#include "host/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::host {
namespace {

TEST(ErrorsTest, TextFormCarriesTypeMessageAndInnerChain) {
  std::exception_ptr inner;
  try {
    throw CryptographicException("Encrypted resource authentication failed.");
  } catch (...) {
    inner = std::current_exception();
  }
  // The inner error travels as an exception_ptr, which keeps its dynamic type, so the text after
  // the arrow can still name CryptographicException.
  const InvalidDataException outer("Catalog unreadable.", inner);
  EXPECT_EQ(outer.TypeName(), "InvalidDataException");
  EXPECT_EQ(outer.ToString(),
            "InvalidDataException: Catalog unreadable. ---> CryptographicException: Encrypted "
            "resource authentication failed.");
  EXPECT_EQ(ErrorTypeName(std::make_exception_ptr(outer)), "InvalidDataException");
  EXPECT_EQ(ErrorMessage(std::make_exception_ptr(outer)), "Catalog unreadable.");
}

TEST(ErrorsTest, ArgumentErrorsNameTheirParameter) {
  const ArgumentException plain("Bad value.", "count");
  EXPECT_EQ(plain.ParamName(), "count");
  // BareMessage is the text as passed in; what() adds the parameter suffix to it.
  EXPECT_EQ(plain.BareMessage(), "Bad value.");
  EXPECT_STREQ(plain.what(), "Bad value. (Parameter 'count')");
  const ArgumentNullException null_arg("key");
  EXPECT_EQ(null_arg.ToString(), "ArgumentNullException: Value cannot be null. (Parameter 'key')");
  // The parameter name comes first here, while ArgumentException takes the message first.
  const ArgumentOutOfRangeException range("index", "Index out of range.");
  EXPECT_EQ(range.TypeName(), "ArgumentOutOfRangeException");
  EXPECT_STREQ(range.what(), "Index out of range. (Parameter 'index')");
}

TEST(ErrorsTest, KindsCatchAsTheirBases) {
  // EXPECT_THROW also accepts a derived type, so these lines hold only while the inheritance does.
  EXPECT_THROW(throw ObjectDisposedException("x"), InvalidOperationException);
  EXPECT_THROW(throw EndOfStreamException("x"), IOException);
  EXPECT_THROW(throw FileNotFoundException("x"), IOException);
  EXPECT_THROW(throw PlatformNotSupportedException("x"), NotSupportedException);
  EXPECT_THROW(throw ArgumentNullException("x"), ArgumentException);
}

TEST(ErrorsTest, ForeignErrorsPrintAsPlainException) {
  EXPECT_EQ(ErrorText(std::make_exception_ptr(std::runtime_error("boom"))), "Exception: boom");
  EXPECT_EQ(ErrorTypeName(std::make_exception_ptr(std::runtime_error("boom"))), "Exception");
  EXPECT_EQ(ErrorText(std::exception_ptr{}), "");
}

}  // namespace
}  // namespace corvane::host
