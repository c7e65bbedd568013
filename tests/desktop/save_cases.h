// What Save must do with any Desktop folder, shared by the platforms' tests: the text it
// writes and the names it reduces to their last element or refuses.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fsutil.h"
#include "desktop/desktop.h"

namespace zelk::desktop::testing {

// LF and CR LF mixed, and a non-ASCII letter: CR LF line ends, UTF-8, no byte-order mark.
inline const std::string kReportText = "Report\nFrom: Dana\r\n\nBody \u00e9\n";
inline const std::string kReportFile = "Report\r\nFrom: Dana\r\n\r\nBody \xc3\xa9\r\n";

struct NameCase {
  const char* name;  // as handed to Save
  const char* file;  // the file it makes on the Desktop
};
inline constexpr NameCase kLastElementNames[] = {
    {"../../zelk-test-evil.txt", "zelk-test-evil.txt"},
    {"a\\b\\zelk-test-c.txt", "zelk-test-c.txt"},
    {"/etc/zelk-test-c.txt", "zelk-test-c.txt"},
};
// A name ending in a separator names a folder: its last element is empty.
inline constexpr const char* kBadNames[] = {"", ".", "/", "\\", "..", "a/..", "x/", "dir/zelk-test-c.txt/", "a\\b\\"};

// Saves under every name of the tables; desktop is the folder Dir answers.
inline void ExpectOnlyTheLastElement(const std::filesystem::path& desktop) {
  for (const NameCase& c : kLastElementNames) {
    auto path = Save(c.name, "t");
    ASSERT_TRUE(path.ok()) << c.name << ": " << path.err().Text();
    EXPECT_EQ(base::PathFromUTF8(*path), desktop / c.file) << c.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(desktop / c.file)) << c.name;
  }
  for (const char* name : kBadNames) {
    auto path = Save(name, "t");
    ASSERT_FALSE(path.ok()) << name;
    EXPECT_EQ(path.err().Text(), "bad file name") << name;
  }
}

}  // namespace zelk::desktop::testing
