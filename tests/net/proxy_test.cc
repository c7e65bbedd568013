#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace zelk::net {
namespace {

EnvLookup fakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

URL target(const std::string& text) { return *ParseURL(text); }

TEST(ProxyTest, NoneWithoutVariable) {
  auto p = ProxyFor(target("https://support.test"), fakeEnv({{"HTTP_PROXY", "http://p.test:3128"}}));
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(*p);
}

TEST(ProxyTest, UpperCaseFirstThenLowerCase) {
  auto p = ProxyFor(target("https://support.test"),
                    fakeEnv({{"HTTPS_PROXY", "http://upper.test:1"}, {"https_proxy", "http://lower.test:2"}}));
  ASSERT_TRUE(p.ok() && *p);
  EXPECT_EQ((*p)->HostPort(), "upper.test:1");
  p = ProxyFor(target("https://support.test"), fakeEnv({{"https_proxy", "http://lower.test:2"}}));
  ASSERT_TRUE(p.ok() && *p);
  EXPECT_EQ((*p)->HostPort(), "lower.test:2");
}

TEST(ProxyTest, AddressForms) {
  auto p = ProxyFor(target("https://support.test"), fakeEnv({{"HTTPS_PROXY", "proxy.test:3128"}}));
  ASSERT_TRUE(p.ok() && *p);
  EXPECT_EQ((*p)->HostPort(), "proxy.test:3128");
  EXPECT_EQ((*p)->Authorization, "");
  p = ProxyFor(target("https://support.test"), fakeEnv({{"HTTPS_PROXY", "http://proxy.test"}}));
  ASSERT_TRUE(p.ok() && *p);
  EXPECT_EQ((*p)->HostPort(), "proxy.test:80");
}

TEST(ProxyTest, CredentialsBecomeBasicAuthorization) {
  auto p = ProxyFor(target("https://support.test"), fakeEnv({{"HTTPS_PROXY", "http://al%40ice:s%3Acret@proxy.test:8080"}}));
  ASSERT_TRUE(p.ok() && *p);
  // "al@ice:s:cret"
  EXPECT_EQ((*p)->Authorization, "Basic YWxAaWNlOnM6Y3JldA==");
}

TEST(ProxyTest, RefusesUnsupportedOrBadProxies) {
  auto p = ProxyFor(target("https://support.test"), fakeEnv({{"HTTPS_PROXY", "socks5://user:secret@p.test:1080"}}));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.err().Text(), "proxy scheme \"socks5\" is not supported");
  p = ProxyFor(target("https://support.test"), fakeEnv({{"HTTPS_PROXY", "http://user:secret@p.test:99999"}}));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.err().Text().find("secret"), std::string::npos);
}

TEST(ProxyTest, NoProxyMatching) {
  struct Case {
    const char* noProxy;
    const char* url;
    bool direct;
  } cases[] = {
      {"*", "https://support.test", true},
      {"support.test", "https://support.test", true},
      {"support.test", "https://eu.support.test", true},
      {"support.test", "https://notsupport.test", false},
      {".support.test", "https://support.test", false},
      {".support.test", "https://eu.support.test", true},
      {"*.support.test", "https://eu.support.test", true},
      {" other.test , SUPPORT.test ", "https://Support.Test", true},
      {"support.test:443", "https://support.test", true},
      {"support.test:8443", "https://support.test", false},
      {"support.test:8443", "https://support.test:8443", true},
      {"10.1.2.3", "https://10.1.2.3", true},
      {"10.1.2.3", "https://10.1.2.4", false},
      {"10.1.2.3:443", "https://10.1.2.3:8443", false},
      {"10.0.0.0/8", "https://10.200.0.1", true},
      {"10.0.0.0/8", "https://11.0.0.1", false},
      {"10.0.0.0/8", "https://support.test", false},
      {"::1", "https://[::1]:443", true},
      {"fd00::/8", "https://[fd12::1]", true},
      {"", "https://support.test", false},
      {",,", "https://support.test", false},
  };
  for (const auto& c : cases) {
    auto p = ProxyFor(target(c.url), fakeEnv({{"HTTPS_PROXY", "http://proxy.test:3128"}, {"NO_PROXY", c.noProxy}}));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(!*p, c.direct) << "NO_PROXY=" << c.noProxy << " url=" << c.url;
  }
  auto p = ProxyFor(target("https://support.test"),
                    fakeEnv({{"HTTPS_PROXY", "http://proxy.test:3128"}, {"no_proxy", "support.test"}}));
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(*p);
}

}  // namespace
}  // namespace zelk::net
