// URL parsing, host-built, against corert's real commands and memory service.
#include "tests/support/hosted_corert.h"
#include "web/url_parsing.h"

#include <gtest/gtest.h>

using nimbra::testing::HostedCorert;
using nimbra::testing::HostedCorertTest;

namespace {

class UrlParsing : public HostedCorertTest {};

struct UrlCase {
    const char* address;
    const char* rewritten;  // the caller's text after UrlHost / UrlPath
    const char* host;
    const char* path;
    int32_t port;  // of the rewritten address, as the request engine asks for it
};

// The engine calls UrlHost and UrlPath on its URL (each rewrites it), then UrlPort.
void check(const UrlCase& c)
{
    char* for_host = HostedCorert::new_text(c.address);
    std::string host = HostedCorert::take_text(UrlHost(&for_host));
    std::string after_host = HostedCorert::take_text(for_host);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(after_host, c.rewritten);

    char* for_path = HostedCorert::new_text(c.address);
    std::string path = HostedCorert::take_text(UrlPath(&for_path));
    EXPECT_EQ(path, c.path);

    const char* rewritten = for_path;
    EXPECT_EQ(rewritten, std::string(c.rewritten)) << "UrlPath rewrites the address as UrlHost does";
    EXPECT_EQ(UrlPort(rewritten), c.port);
    EXPECT_EQ(std::string(for_path), c.rewritten) << "UrlPort leaves the address as it is";
    HostedCorert::take_text(for_path);
}

TEST_F(UrlParsing, SplitsAddressesIntoHostPathAndPort)
{
    const UrlCase cases[] = {
        {"", "", "", "/", 80},
        {"example.com", "example.com", "example.com", "/", 80},
        {"http://example.com", "example.com", "example.com", "/", 80},
        {"http://127.0.0.1:8370/weather/101280601.shtml", "127.0.0.1:8370/weather/101280601.shtml", "127.0.0.1:8370",
         "/weather/101280601.shtml", 8370},
        {"https://secure.example/a/b", "secure.example/a/b", "secure.example", "/a/b", 80},
        // The host is lower-cased; the path keeps its letters.
        {"http://Example.COM/Day/X.txt", "Example.COM/Day/X.txt", "example.com", "/Day/X.txt", 80},
        // Query and fragment belong to the path ...
        {"example.com/a/b?c=d#e", "example.com/a/b?c=d#e", "example.com", "/a/b?c=d#e", 80},
        // ... but with no "/" after the host they stay in the host, and the path is "/".
        {"example.com?q=1", "example.com?q=1", "example.com?q=1", "/", 80},
        {"http://example.com?next=x", "example.com?next=x", "example.com?next=x", "/", 80},
        {"/day/shenzhen.txt", "/day/shenzhen.txt", "", "/day/shenzhen.txt", 80},
        // A ":" with nothing after it is port 0; only the first ":" counts.
        {"host:", "host:", "host:", "/", 0},
        {"http://host:/x", "host:/x", "host:", "/x", 0},
        {"host:8080", "host:8080", "host:8080", "/", 8080},
        {"user:pass@host:81", "user:pass@host:81", "user:pass@host:81", "/", 0},
        {"http://user:pass@host:81/p", "user:pass@host:81/p", "user:pass@host:81", "/p", 0},
        {"u:81@host:99/p", "u:81@host:99/p", "u:81@host:99", "/p", 81},
        {"host:abc/", "host:abc/", "host:abc", "/", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        check(c);
    }
}

// Only a scheme at the start goes, in any letter case; an address inside a query (a
// redirect parameter) is kept whole, so the request goes to the path the caller named.
TEST_F(UrlParsing, RemovesOnlyALeadingSchemeInAnyCase)
{
    const UrlCase cases[] = {
        {"http://a.example/r?to=http://b.example/c", "a.example/r?to=http://b.example/c", "a.example",
         "/r?to=http://b.example/c", 80},
        {"a.example/r?to=https://b.example/c&x=HTTP://d", "a.example/r?to=https://b.example/c&x=HTTP://d", "a.example",
         "/r?to=https://b.example/c&x=HTTP://d", 80},
        {"https://a.example:8443/r?u=https%3A//b&v=http://c", "a.example:8443/r?u=https%3A//b&v=http://c",
         "a.example:8443", "/r?u=https%3A//b&v=http://c", 8443},
        {"a.example?to=http://b.example/c", "a.example?to=http://b.example/c", "a.example?to=http:", "//b.example/c",
         0},
        {"HTTP://Example.com/X", "Example.com/X", "example.com", "/X", 80},
        {"HtTpS://h:8080/", "h:8080/", "h:8080", "/", 8080},
        {"https://http://x/y", "x/y", "x", "/y", 80},  // "https://" first, then "http://"
        {"xhttp://h/", "xhttp://h/", "xhttp:", "//h/", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        check(c);
    }
}

// UrlPort reads the port itself when the address still has its scheme; it knows only
// "http://" in lower case (the engine calls it after UrlHost, when no scheme is left).
TEST_F(UrlParsing, UrlPortOfAnAddressThatStillHasItsScheme)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"", 80},
        {"http://", 80},
        {"http://h", 80},
        {"http://h:81", 81},
        {"http://h:81/p:99", 81},
        {"http://h/p:99", 80},
        {"http://h:/", 0},
        {"HTTP://h:81/", 0},     // not "http://": the authority is "HTTP:"
        {"https://h:8443/", 0},  // likewise "https:"
        {"h:65536/", 65536},     // the range is not checked
    };
    for (auto [address, port] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(UrlPort(address), port);
    }
    EXPECT_EQ(UrlPort(nullptr), 80);
}

}  // namespace
