#include "net/url.h"

#include <gtest/gtest.h>

namespace zelk::net {
namespace {

TEST(URLTest, ParsesParts) {
  auto u = ParseURL("HTTPS://user:pw@Example.test:8443/base/path?x=1&y=%20#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_EQ(u->Userinfo, "user:pw");
  EXPECT_EQ(u->Host, "Example.test");
  EXPECT_EQ(u->Port, 8443);
  EXPECT_EQ(u->Path, "/base/path");
  EXPECT_EQ(u->Query, "x=1&y=%20");
  EXPECT_EQ(u->Fragment, "frag");
  EXPECT_EQ(u->HostPort(), "Example.test:8443");
  EXPECT_EQ(u->HostHeader(), "Example.test:8443");
  EXPECT_EQ(u->Target(), "/base/path?x=1&y=%20");
  EXPECT_EQ(u->Redacted(), "https://Example.test:8443/base/path?x=1&y=%20#frag");
}

TEST(URLTest, DefaultsAndIPv6) {
  auto u = ParseURL("https://[::1]");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Host, "::1");
  EXPECT_EQ(u->EffectivePort(), 443);
  EXPECT_EQ(u->HostPort(), "[::1]:443");
  EXPECT_EQ(u->HostHeader(), "[::1]");
  EXPECT_EQ(u->Target(), "/");
  auto p = ParseURL("http://proxy.test");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->EffectivePort(), 80);
  // A written default port stays out of the Host header.
  EXPECT_EQ(ParseURL("https://h.test:443/")->HostHeader(), "h.test");
}

TEST(URLTest, RefusesBadText) {
  for (const char* bad : {"", "example.test", "https:/x", "://x", "https://", "https://:443/", "https://h:0/",
                          "https://h:65536/", "https://h:12a/", "https://h/a b", "https://h/%zz", "https://h/%4",
                          "https://h/\n", "https://[::1/", "https://h/?q=\x01", "1https://h/", "https://a:b:c/"}) {
    EXPECT_FALSE(ParseURL(bad)) << bad;
  }
}

TEST(URLTest, EndpointUnderServerURL) {
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {
      {"https://support.test", "https://support.test/agent/v1/client/login"},
      {"https://support.test/", "https://support.test/agent/v1/client/login"},
      {"https://support.test///", "https://support.test/agent/v1/client/login"},
      {"https://support.test:8443/help/", "https://support.test:8443/help/agent/v1/client/login"},
      // The query stays after the endpoint's path instead of swallowing it.
      {"https://support.test/help/?tenant=7", "https://support.test/help/agent/v1/client/login?tenant=7"},
      // A fragment is never sent, so it is dropped rather than made to hide the path.
      {"https://support.test/#top", "https://support.test/agent/v1/client/login"},
      {"HTTPS://support.test", "https://support.test/agent/v1/client/login"},
  };
  for (const auto& c : cases) {
    auto u = EndpointURL(c.server, "/agent/v1/client/login");
    ASSERT_TRUE(u.ok()) << c.server;
    EXPECT_EQ(u->Redacted(), c.want) << c.server;
  }
}

TEST(URLTest, EndpointNeedsHTTPS) {
  for (const char* bad : {"http://support.test", "wss://support.test", "support.test", "https//support.test", ""}) {
    auto u = EndpointURL(bad, "/agent/v1/terms");
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_TRUE(base::Is(u.err(), ErrNotHTTPS));
    EXPECT_EQ(u.err().Text(), "server URL must be https://");
  }
}

TEST(URLTest, SocketURLKeepsHostPortAndQuery) {
  auto u = EndpointURL("https://support.test:9443/help/?x=1", "/agent/v1/ws");
  ASSERT_TRUE(u.ok());
  u->Scheme = "wss";
  EXPECT_EQ(u->Redacted(), "wss://support.test:9443/help/agent/v1/ws?x=1");
  EXPECT_EQ(u->Target(), "/help/agent/v1/ws?x=1");
}

}  // namespace
}  // namespace zelk::net
