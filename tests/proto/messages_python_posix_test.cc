// Our JSON checked against an independent reader and writer: Debian's Python, run as a
// child process (POSIX only; the encoder itself is portable and tested on every platform).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::proto {
namespace {

// Runs Debian's Python on lines of JSON and returns what it prints.
std::string RunPython(const std::string& program, const std::string& input) {
  char path[] = "/tmp/zelk-proto-json-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  std::ofstream(path) << input;
  std::string cmd = "/usr/bin/python3 -c '" + program + "' < " + path;
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    if (status != 0) out += "python exit status " + std::to_string(status);
  }
  unlink(path);
  return out;
}

// Our output is standard JSON that Python decodes to the intended values.
TEST(Messages, PythonReadsOurJSON) {
  Chat c{.Body = "a<b>&c \"q\" \\ \n\t\x01 caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 bad\xff end \xf0\x9f\x98\x80"};
  FileAck a{.TransferID = 18446744073709551615ull, .Status = "done", .Size = -9223372036854775807LL - 1};
  ScreenInput in{.ViewerID = "v", .Event = *json::RawJSON::Parse(R"( { "t" : "m", "x" : 0.5 } )")};
  std::string input = EncodeEnvelope(NewEnvelope(kTypeChat, "s", c)) + "\n" + json::Encode(a) + "\n" +
                      json::Encode(in) + "\n" + json::EncodeIndented(HelloOK{.DeviceID = "d", .Short = 1}) + "\n";
  // The indented document spans lines, so Python reads the whole input and splits documents itself.
  std::string program =
      "import json,sys\n"
      "text=sys.stdin.read()\n"
      "dec=json.JSONDecoder()\n"
      "i=0\n"
      "while True:\n"
      "    while i<len(text) and text[i].isspace(): i+=1\n"
      "    if i>=len(text): break\n"
      "    v,i=dec.raw_decode(text,i)\n"
      "    print(json.dumps(v,sort_keys=True,separators=(\",\",\":\")))\n";
  EXPECT_EQ(RunPython(program, input),
            R"({"payload":{"body":"a<b>&c \"q\" \\ \n\t\u0001 caf\u00e9 \u2028\u2029 bad\ufffd end \ud83d\ude00"},)"
            R"("sid":"s","type":"chat"})" "\n"
            R"({"size":-9223372036854775808,"status":"done","transfer_id":18446744073709551615})" "\n"
            R"({"event":{"t":"m","x":0.5},"viewer_id":"v"})" "\n"
            R"({"device_id":"d","short":1})" "\n");
}

// And Python's own JSON (its escapes, surrogate pairs included) reads back into our records.
TEST(Messages, WeReadPythonJSON) {
  std::string out = RunPython(
      "import json\n"
      "print(json.dumps({\"Body\":\"x<\\u00e9\\U0001F600\\u2028\\n\",\"id\":9007199254740993,\"zzz\":[1]}))\n",
      "");
  Chat c;
  ASSERT_FALSE(json::Decode(out, c)) << out;
  EXPECT_EQ(c.Body, "x<\xc3\xa9\xf0\x9f\x98\x80\xe2\x80\xa8\n");
  EXPECT_EQ(c.ID, 9007199254740993);
}

}  // namespace
}  // namespace zelk::proto
