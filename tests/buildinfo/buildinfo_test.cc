#include "buildinfo/buildinfo.h"

#include <gtest/gtest.h>

#include <regex>

namespace zelk::buildinfo {
namespace {

TEST(BuildInfo, VersionIsShortRevision) {
  EXPECT_TRUE(std::regex_match(std::string(Version()), std::regex("[0-9a-f]{7}(-dirty)?"))) << Version();
}

TEST(BuildInfo, ProductVersionIsThreeNumbers) {
  EXPECT_TRUE(std::regex_match(std::string(ProductVersion()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << ProductVersion();
}

TEST(BuildInfo, FixedTexts) {
  EXPECT_EQ(OrgName(), "Vardelune Tech");
  EXPECT_EQ(InstallCodePrefix().size(), 6u);
  EXPECT_EQ(InstallCodePrefix().back(), '_');
}

TEST(BuildInfo, SplitPins) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitPins(""), V{});
  EXPECT_EQ(SplitPins(" , ,"), V{});
  EXPECT_EQ(SplitPins("abc="), V{"abc="});
  EXPECT_EQ(SplitPins(" a= ,\tb= ,, c="), (V{"a=", "b=", "c="}));
}

}  // namespace
}  // namespace zelk::buildinfo
