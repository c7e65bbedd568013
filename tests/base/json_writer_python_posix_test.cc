// The writer's texts checked against Debian's Python: json.dumps with
// ensure_ascii=False writes the same escapes, except that ours also escapes
// < > & and U+2028/U+2029, which Python is asked to do after it.
// (Invalid UTF-8 has no counterpart in Python's strings: json_writer_test.cc.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/json_writer.h"

namespace zelk::base {
namespace {

std::string Hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// One output line per input line of hex-encoded UTF-8.
std::vector<std::string> PythonDumps(const std::vector<std::string>& texts) {
  char path[] = "/tmp/zelk-json-writer-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream in(path);
    for (const auto& t : texts) in << Hex(t) << "\n";
  }
  const std::string program =
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "    s=bytes.fromhex(line.strip()).decode(\"utf-8\")\n"
      "    j=json.dumps(s,ensure_ascii=False)\n"
      "    for c,e in ((\"<\",\"\\\\u003c\"),(\">\",\"\\\\u003e\"),(\"&\",\"\\\\u0026\"),"
      "(\"\\u2028\",\"\\\\u2028\"),(\"\\u2029\",\"\\\\u2029\")):\n"
      "        j=j.replace(c,e)\n"
      "    sys.stdout.buffer.write(j.encode(\"utf-8\")+b\"\\n\")\n";
  std::string cmd = "/usr/bin/python3 -c '" + program + "' < " + path;
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  ::unlink(path);
  std::vector<std::string> lines;
  std::istringstream ss(out);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

TEST(JsonStringPython, TrickyTextsAsPythonWritesThem) {
  std::vector<std::string> texts;
  for (int c = 0; c < 0x20; c++) texts.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
  for (std::string t : {"", "\"", "\\", "\x7f", "<>&", "\"\\\"\\", "caf\xc3\xa9", "\xe2\x82\xac 5",
                        "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "\xe4\xb8\xad\xe6\x96\x87", "\xe2\x80\xa8\xe2\x80\xa9",
                        "\xef\xbf\xbd\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xc2\x80\xc2\x85\xc2\xa0"}) {
    texts.push_back(t);
  }
  // Every character that needs a look at each offset around the block boundaries.
  for (std::string piece : {"\"", "\t", "\x01", "<", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80"}) {
    for (size_t at = 0; at <= 40; at++) texts.push_back(std::string(at, 'x') + piece + std::string(40 - at, 'y'));
  }
  std::string console;  // command output, escapes every few bytes
  while (console.size() < 20000) console += "C:\\Users\\ann\\report \"final\".docx\t12,345 bytes <ok> \xc3\xa9\r\n";
  texts.push_back(console);

  auto want = PythonDumps(texts);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    JsonWriter w;
    w.String(texts[i]);
    EXPECT_EQ(w.Take(), want[i]) << "text " << i << ": " << Hex(texts[i].substr(0, 64));
  }
}

}  // namespace
}  // namespace zelk::base
