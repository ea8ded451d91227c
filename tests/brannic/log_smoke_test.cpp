/*
 * Checks that QualifiedName keeps only the scope-qualified function name from a full signature.
 */
#include <gtest/gtest.h>
#include "brannic/log/TraceLog.h"
TEST(Smoke, QualifiedName) {
  EXPECT_EQ(ORLUTIL::LogLine::QualifiedName("void ORLUTIL::FSHelper::GetAppFolder()"), "ORLUTIL::FSHelper::GetAppFolder");
  EXPECT_EQ(ORLUTIL::LogLine::QualifiedName("std::map<int, int> a::b<c d>::f(int) const"), "a::b<c d>::f");
}
