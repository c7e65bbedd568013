// The Windows program's manifest, read by Python's XML parser: a manifest Windows
// cannot read stops the program from starting at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zelk::app {
namespace {

TEST(Manifest, IsWellFormedAndAsksForWhatTheProgramNeeds) {
  const std::string program =
      "import sys, xml.dom.minidom as m\n"
      "d = m.parse(sys.argv[1])\n"
      "def text(tag):\n"
      "    return ','.join(e.firstChild.data for e in d.getElementsByTagName(tag))\n"
      "ids = [e for e in d.getElementsByTagName('assemblyIdentity')\n"
      "       if e.getAttribute('name') == 'Microsoft.Windows.Common-Controls']\n"
      "print(text('longPathAware'))\n"
      "print(text('dpiAwareness'))\n"
      "print(text('dpiAware'))\n"
      "print(ids[0].getAttribute('version') if ids else '')\n"
      "print(d.getElementsByTagName('requestedExecutionLevel')[0].getAttribute('level'))\n";
  std::string cmd = "/usr/bin/python3 -c \"$ZELK_PROGRAM\" " ZELK_MANIFEST_PATH " 2>&1";
  ::setenv("ZELK_PROGRAM", program.c_str(), 1);
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out, "true\nPerMonitorV2, PerMonitor\ntrue/pm\n6.0.0.0\nasInvoker\n");
}

}  // namespace
}  // namespace zelk::app
