#include "http/url.hpp"

#include <gtest/gtest.h>

namespace marvolt::http {
namespace {

TEST(Url, ParsesAsTheUrlStandardSays) {
  const struct {
    const char* input;
    const char* href;  // nullptr: fails with `error`
    UrlError error = UrlError::EmptyHost;
  } cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTPS://Example.COM:443/a/../b/./c?x=1#f", "https://example.com/b/c?x=1#f"},
      {"  http://example.com/dav \n", "http://example.com/dav"},
      {"http://ex\tam\nple.com/", "http://example.com/"},
      {"http:example.com/x", "http://example.com/x"},
      {"http:\\\\host\\a\\b", "http://host/a/b"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://a@b@host/", "http://a%40b@host/"},
      {"http://host:80/", "http://host/"},
      {"https://host:8443", "https://host:8443/"},
      {"http://host/a b/%zz/%2e%2E/c?q r'#f g", "http://host/a%20b/c?q%20r%27#f%20g"},
      {"http://host/a/..", "http://host/"},
      {"http://host/a/.", "http://host/a/"},
      {"http://host/{x}?`", "http://host/%7Bx%7D?`"},
      {"http://host/\xe4\xb8\xad", "http://host/%E4%B8%AD"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://b\xc3\xbc" "cher.de/", "http://xn--bcher-kva.de/"},
      {"http://\xe4\xbe\x8b\xe3\x81\x88\xe3\x80\x82\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/", "http://xn--r8jz45g.xn--zckzah/"},
      {"http://example.com./", "http://example.com./"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[1:0:0:0:0:0:0:1]/", "http://[1::1]/"},
      {"http://[0:0:1:0:0:0:0:0]/", "http://[0:0:1::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://017.0.0.1/", "http://15.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"ftp://host/x", "ftp://host/x"},
      {"localhost:8080/dav", "localhost:8080/dav"},
      {"mailto:a@b", "mailto:a@b"},
      {"foo://h%20st/p", "foo://h%20st/p"},

      {"", nullptr, UrlError::RelativeUrlWithoutBase},
      {"example.com/dav", nullptr, UrlError::RelativeUrlWithoutBase},
      {"/dav", nullptr, UrlError::RelativeUrlWithoutBase},
      {"1http://x/", nullptr, UrlError::RelativeUrlWithoutBase},
      {"http:///", nullptr, UrlError::EmptyHost},
      {"http://:80/", nullptr, UrlError::EmptyHost},
      {"http://user@/", nullptr, UrlError::EmptyHost},
      {"http://a b/", nullptr, UrlError::InvalidDomainCharacter},
      {"http://a%20b/", nullptr, UrlError::InvalidDomainCharacter},
      {"http://a<b/", nullptr, UrlError::InvalidDomainCharacter},
      {"foo://a b/", nullptr, UrlError::InvalidDomainCharacter},
      {"http://%ff/", nullptr, UrlError::IdnaError},
      {"http://host:99999/", nullptr, UrlError::InvalidPort},
      {"http://host:8a/", nullptr, UrlError::InvalidPort},
      {"http://256.0.0.1/", nullptr, UrlError::InvalidIpv4Address},
      {"http://1.2.3.4.5/", nullptr, UrlError::InvalidIpv4Address},
      {"http://foo.09/", nullptr, UrlError::InvalidIpv4Address},
      {"http://[::1/", nullptr, UrlError::InvalidIpv6Address},
      {"http://[1::2::3]/", nullptr, UrlError::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, UrlError::InvalidIpv6Address},
      {"http://[::1.2.3]/", nullptr, UrlError::InvalidIpv6Address},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    if (c.href) {
      ASSERT_TRUE(url.has_value()) << url_error_text(url.error());
      EXPECT_EQ(url->href(), c.href);
    } else {
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error(), c.error) << url_error_text(url.error());
    }
  }
}

TEST(Url, PushedSegmentsAreEscapedAndDotSegmentsSkipped) {
  auto url = parse_url("http://host/");
  ASSERT_TRUE(url.has_value());
  for (const char* segment : {"a b", ".", "..", "x\ty", "100%", "a/b", "q?#", "\\", "\xe4\xb8\xad", ""}) {
    push_path_segment(*url, segment);
  }
  EXPECT_EQ(url->href(), "http://host/a%20b/xy/100%25/a%2Fb/q%3F%23/%5C/%E4%B8%AD/");
}

}  // namespace
}  // namespace marvolt::http
