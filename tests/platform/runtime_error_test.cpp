/*
 * Checks the number, description and source that a RuntimeError carries, both when filled in from
 * the number alone and when the caller gives them, and the descriptions that ErrorDescription
 * finds by number.
 */
#include "tarvik/runtime_error.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(RuntimeErrorTest, CarriesThePlatformsDescriptionAndTheLibraryAsSource) {
  RuntimeError e(err::kSubscriptOutOfRange);
  EXPECT_EQ(e.Number(), 9);
  EXPECT_EQ(e.Description(), "Subscript out of range");
  EXPECT_STREQ(e.what(), "Subscript out of range");
  EXPECT_EQ(e.Source(), "XQB_Tarvik");

  RuntimeError own(1001, "Zeitueberschreitung", "KPXServer");
  EXPECT_EQ(own.Description(), "Zeitueberschreitung");
  EXPECT_EQ(own.Source(), "KPXServer");

  EXPECT_EQ(ErrorDescription(err::kObjectNotSet), "Object variable or With block variable not set");
  EXPECT_EQ(ErrorDescription(err::kCantCreateObject), "Can't create object");
  EXPECT_EQ(ErrorDescription(err::kPathFileAccess), "Path/File access error");
  // Numbers without a description of their own, 0 included, get this general one instead of an
  // empty text.
  EXPECT_EQ(ErrorDescription(12345), "Application-defined or object-defined error");
  EXPECT_EQ(ErrorDescription(0), "Application-defined or object-defined error");
}

}  // namespace
}  // namespace tarvik
