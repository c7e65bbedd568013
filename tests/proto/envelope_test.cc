#include "proto/envelope.h"

#include <gtest/gtest.h>

#include <optional>

#include "proto/messages.h"

namespace zelk::proto {
namespace {

TEST(Envelope, WithoutPayloadHasNoPayloadKeyAndDecodesEmpty) {
  Envelope e = NewEnvelope(kTypeHeartbeat, "");
  EXPECT_EQ(EncodeEnvelope(e), R"({"type":"heartbeat"})");
  ExecExit x;
  x.StreamID = "kept";
  ASSERT_FALSE(e.Decode(x));
  EXPECT_EQ(x.StreamID, "kept");
  EXPECT_EQ(x.ExitCode, 0);
}

TEST(Envelope, PayloadIsEmbeddedAsJSON) {
  Chat c;
  c.Body = "hi <there>";
  EXPECT_EQ(EncodeEnvelope(NewEnvelope(kTypeChat, "s1", c)),
            R"({"type":"chat","sid":"s1","payload":{"body":"hi \u003cthere\u003e"}})");
  EXPECT_EQ(EncodeEnvelope(NewEnvelope(kTypeHeartbeat, "", Heartbeat{})), R"({"type":"heartbeat","payload":{}})");
}

TEST(Envelope, NullAbsentAndEmptyPayloadsDecodeAlike) {
  for (const char* text : {R"({"type":"chat","payload":null})", R"({"type":"chat"})", R"({"type":"chat","payload":{}})"}) {
    auto e = DecodeEnvelope(text);
    ASSERT_TRUE(e.ok()) << text;
    Chat c;
    ASSERT_FALSE(e->Decode(c)) << text;
    EXPECT_EQ(json::Encode(c), R"({"body":""})") << text;
  }
  auto e = DecodeEnvelope(R"({"type":"chat","payload":null})");
  EXPECT_EQ(EncodeEnvelope(*e), R"({"type":"chat"})");
}

TEST(Envelope, NumbersRoundTripExactlyAndZeroIsNotWritten) {
  Envelope e = NewEnvelope(kTypeFileListResult, "sid", FileListResult{});
  e.ID = 0;
  e.ReplyTo = 18446744073709551615ull;
  std::string text = EncodeEnvelope(e);
  EXPECT_EQ(text, R"({"type":"file_list_result","sid":"sid","reply_to":18446744073709551615,)"
                  R"("payload":{"path":"","sep":"","entries":[]}})");
  auto back = DecodeEnvelope(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->ReplyTo, 18446744073709551615ull);
  EXPECT_EQ(back->ID, 0u);
  EXPECT_EQ(EncodeEnvelope(*back), text);
}

// An envelope given up by its sender reads as the same envelope written by copy,
// with every combination of the keys in front of the payload, a received
// payload included.
TEST(Envelope, GivenUpEncodesAsCopied) {
  std::vector<Envelope> all;
  for (std::string sid : {"", "s1"}) {
    for (uint64_t id : {0ull, 7ull}) {
      for (uint64_t reply : {0ull, 18446744073709551615ull}) {
        for (int payload = 0; payload < 3; payload++) {
          Envelope e = payload == 0   ? NewEnvelope(kTypeChat, sid)
                       : payload == 1 ? NewEnvelope(kTypeChat, sid, Chat{.Body = "hi \"<you>\""})
                                      : NewEnvelope(kTypeHeartbeat, sid, Heartbeat{});
          e.ID = id;
          e.ReplyTo = reply;
          all.push_back(e);
        }
      }
    }
  }
  auto received = DecodeEnvelope(R"({"type":"exec", "id":3, "payload": {"cmd": "dir"}})");
  ASSERT_TRUE(received.ok());
  all.push_back(*received);
  for (Envelope& e : all) {
    std::string copied = EncodeEnvelope(e);
    EXPECT_EQ(EncodeEnvelope(std::move(e)), copied);
  }
}

TEST(Envelope, ReceivedPayloadKeptCompact) {
  auto e = DecodeEnvelope(" {\"type\" : \"exec\", \"id\": 7, \"payload\" : { \"stream_id\" : \"a\",\n \"cmd\" : \"dir\" } } ");
  ASSERT_TRUE(e.ok()) << e.err().Text();
  EXPECT_EQ(e->ID, 7u);
  EXPECT_EQ(e->Payload.text(), R"({"stream_id":"a","cmd":"dir"})");
  Exec x;
  ASSERT_FALSE(e->Decode(x));
  EXPECT_EQ(x.Cmd, "dir");
}

// A received payload is read from the parse of the whole message: its text and
// what it decodes to must be what a parse of the payload text alone gives.
TEST(Envelope, ReceivedPayloadReadFromTheMessagesParse) {
  struct Case {
    std::string message, payload;
  } cases[] = {
      {R"({"type":"screen_input","payload":{"viewer_id":"v","event":{"t":"k","code":"KeyA"}}})",
       R"({"viewer_id":"v","event":{"t":"k","code":"KeyA"}})"},
      {" {\"type\":\"screen_input\" , \"payload\" : { \"viewer_id\" : \"v\",\n \"event\" : { \"x\" : [1, 2] } }\t} ",
       R"({"viewer_id":"v","event":{"x":[1,2]}})"},
      {R"({"payload":{"viewer_id":"first","event":{"t":"m"}},"type":"screen_input"})",
       R"({"viewer_id":"first","event":{"t":"m"}})"},
      // A repeated key: text and value both come from the member the parser kept.
      {R"({"type":"screen_input","payload":{"viewer_id":"a"},"payload":{"viewer_id":"b","event":null}})",
       R"({"viewer_id":"b","event":null})"},
      // Invalid UTF-8 and a lone surrogate: the lenient way, repaired when read.
      {"{\"type\":\"screen_input\",\"payload\":{\"viewer_id\":\"v\xff\\ud800\",\"event\":{\"k\":\"\xfe\"}}}",
       "{\"viewer_id\":\"v\\ufffd\xef\xbf\xbd\",\"event\":{\"k\":\"\\ufffd\"}}"},
      {R"({"type":"screen_input","payload":{"viewer_id":"\u00e9\ud83d\ude00","event":"x"}})",
       R"({"viewer_id":"\u00e9\ud83d\ude00","event":"x"})"},
  };
  for (const auto& c : cases) {
    auto e = DecodeEnvelope(c.message);
    ASSERT_TRUE(e.ok()) << c.message << ": " << e.err().Text();
    EXPECT_TRUE(e->Payload.HasParsed()) << c.message;
    EXPECT_EQ(e->Payload.text(), c.payload) << c.message;
    ScreenInput fromEnvelope, fromText;
    ASSERT_FALSE(e->Decode(fromEnvelope)) << c.message;
    ASSERT_FALSE(json::Decode(std::string_view(c.payload), fromText)) << c.payload;
    EXPECT_EQ(fromEnvelope.ViewerID, fromText.ViewerID) << c.message;
    EXPECT_EQ(fromEnvelope.Event.text(), fromText.Event.text()) << c.message;
  }
}

// A raw member read from the message's text keeps the length it was sent with,
// white space included; read from the envelope's compact payload it has lost it.
TEST(Envelope, ReceivedPayloadKeepsRawLengthsAsSent) {
  std::string event = "{ \"t\" : \"m\" ,\n \"x\" : 0.5 }";  // 25 bytes, 15 compact
  std::string message = R"({"type":"screen_input","payload":{ "viewer_id":"v", "event" : )" + event + " } }";
  ScreenInput r;
  ASSERT_FALSE(DecodeReceivedPayload(message, r));
  EXPECT_EQ(r.ViewerID, "v");
  EXPECT_EQ(r.Event.text(), R"({"t":"m","x":0.5})");
  EXPECT_EQ(r.Event.ReceivedSize(), event.size());

  auto e = DecodeEnvelope(message);
  ASSERT_TRUE(e.ok());
  ScreenInput compact;
  ASSERT_FALSE(e->Decode(compact));
  EXPECT_EQ(compact.Event.ReceivedSize(), compact.Event.text().size());

  // Built here, not received: its own length.
  EXPECT_EQ(json::EncodeRaw(r).ReceivedSize(), json::EncodeRaw(r).text().size());
  EXPECT_TRUE(DecodeReceivedPayload("{\"payload\":", r));
}

// The parse goes with the payload: copies outlive the message and the envelope
// they came from, and a payload put in place later is the one decoded.
TEST(Envelope, ParsedPayloadTravelsWithItsCopies) {
  std::optional<Envelope> copy;
  {
    std::string message = R"({"type":"chat","payload":{"id":3,"body":"hello"}})";
    auto e = DecodeEnvelope(message);
    ASSERT_TRUE(e.ok());
    copy = *e;
    message.assign(message.size(), 'x');
  }
  Chat c;
  ASSERT_FALSE(copy->Decode(c));
  EXPECT_EQ(c.Body, "hello");
  EXPECT_EQ(c.ID, 3);

  copy->Payload = json::EncodeRaw(Chat{.ID = 4, .Body = "replaced"});
  ASSERT_FALSE(copy->Decode(c));
  EXPECT_EQ(c.Body, "replaced");
  auto reparsed = json::RawJSON::Parse(R"({"body":"again"})");
  ASSERT_TRUE(reparsed.ok());
  copy->Payload = *reparsed;
  ASSERT_FALSE(copy->Decode(c));
  EXPECT_EQ(c.Body, "again");
  EXPECT_EQ(EncodeEnvelope(*copy), R"({"type":"chat","payload":{"body":"again"}})");
}

TEST(Envelope, TypesAreCaseSensitive) {
  auto e = DecodeEnvelope(R"({"TYPE":"Hello_OK"})");  // the key matches; the value is kept as sent
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Type, "Hello_OK");
  EXPECT_NE(e->Type, kTypeHelloOK);
}

TEST(Envelope, BadInputFails) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"type":1})", "json: type: expected string, got number"},
      {R"({"type":"x","id":-1})", "json: id: number -1 out of range [0, 18446744073709551615]"},
      {R"({"type":"x","id":"7"})", "json: id: expected integer, got string"},
      {R"(["type"])", "json: expected object, got array"},
  };
  for (const auto& c : cases) {
    auto e = DecodeEnvelope(c.in);
    ASSERT_FALSE(e.ok()) << c.in;
    EXPECT_EQ(e.err().Text(), c.err);
  }
  // A payload of the wrong shape fails only when it is decoded.
  auto e = DecodeEnvelope(R"({"type":"chat","payload":{"body":5}})");
  ASSERT_TRUE(e.ok());
  Chat c;
  base::Error err = e->Decode(c);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "json: body: expected string, got number");
}

}  // namespace
}  // namespace zelk::proto
