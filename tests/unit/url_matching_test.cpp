// Globs, URL patterns, page addresses and the local-origin rule.
#include "framework/access/glob.h"
#include "framework/access/page_origin.h"
#include "framework/access/url.h"
#include "framework/access/url_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

TEST(Glob, MatchesTheWholeLabelCaseSensitively)
{
    struct Case {
        char const* pattern;
        char const* label;
        bool match;
    } const cases[] = {
        {"main", "main", true},   {"main", "Main", false},  {"main", "main2", false}, {"main", "", false},
        {"main", "xmain", false}, {"*", "", true},          {"*", "a/b.c", true},     {"m*n", "main", true},
        {"m*n", "mai", false},    {"ma?n", "main", true},   {"ma?n", "man", false},   {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false}, {"[^m]ain", "rain", true}, {"[a-c]x", "bx", true}, {"[a-c]x", "dx", false},
        {"\\*", "*", true},       {"\\*", "a", false},      {".hidden*", ".hidden1", true}, {"a/*", "a/b/c", true},
        // A later run must take what an earlier one gave back.
        {"*ab*ac", "abxabac", true}, {"*a?c*", "abab", false}, {"a*b*", "ab", true}, {"*b", "bab", true},
    };
    for (auto const& c : cases) {
        auto glob = Glob::parse(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.label), c.match) << c.pattern << " on " << c.label;
    }
    EXPECT_FALSE(Glob::parse("ma[in"));
    EXPECT_FALSE(Glob::parse("main\\"));
    EXPECT_FALSE(Glob::parse("[z-a]"));
}

TEST(Glob, ManyRunsOverALongLabelDoNotHang)
{
    // Found by the fuzzer: each run tried every split of the rest, runs to the power of the label.
    auto glob = Glob::parse("*a*?a*?*b*a*?*a*?b");
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches(std::string(4000, 'a')));
    EXPECT_TRUE(glob->matches(std::string(2000, 'a') + "b" + std::string(2000, 'a') + "b"));
}

TEST(Url, ComponentsAsABrowserSerialisesThem)
{
    auto url = parse_url("HTTP://User:pw@LocalHost:80?q=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->protocol, "http");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->hostname, "localhost");
    EXPECT_EQ(url->port, "");  // the default port
    EXPECT_EQ(url->pathname, "/");
    EXPECT_EQ(url->search, "q=1");
    EXPECT_EQ(url->hash, "f");

    auto v6 = parse_url("http://[::1]:8080/a%20b");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->hostname, "[::1]");
    EXPECT_EQ(v6->port, "8080");
    EXPECT_EQ(v6->pathname, "/a%20b");

    EXPECT_EQ(parse_url("file:///tmp/x").value().pathname, "/tmp/x");
    auto app = parse_url("app://localhost/index.html");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->protocol, "app");
    EXPECT_EQ(app->hostname, "localhost");

    // A special scheme without its authority, or with an empty host, is never a serialised page address.
    for (char const* bad : {"", "not a url", "/relative/path", "http://a b/", "http://host:99999/", "http:HOST:80?8ba0/#c",
                            "http:///x", "https:", "file:tmp"})
        EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(UrlPattern, ConstructorStringAndDefaults)
{
    auto p = UrlPattern::parse("http://127.0.0.1:*");
    ASSERT_TRUE(p);
    auto const& c = p->components();
    EXPECT_EQ(c.protocol, "http");
    EXPECT_EQ(c.username, "*");
    EXPECT_EQ(c.password, "*");
    EXPECT_EQ(c.hostname, "127.0.0.1");
    EXPECT_EQ(c.port, "*");
    EXPECT_EQ(c.pathname, "*");
    EXPECT_EQ(c.search, "*");
    EXPECT_EQ(c.hash, "*");

    // No port written means the default port; an empty path, search or hash means any.
    auto q = UrlPattern::parse("https://example.com/?#");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->components().port, "");
    EXPECT_EQ(q->components().pathname, "*");
    EXPECT_EQ(q->components().search, "*");
    EXPECT_EQ(q->components().hash, "*");
    EXPECT_EQ(UrlPattern::parse("https://example.com:443/x")->components().port, "");
}

TEST(UrlPattern, Matching)
{
    struct Case {
        char const* pattern;
        char const* url;
        bool match;
    } const cases[] = {
        {"http://127.0.0.1:*", "http://127.0.0.1:45321/", true},
        {"http://127.0.0.1:*", "http://127.0.0.1/", true},
        {"http://127.0.0.1:*", "http://127.0.0.1:1/deep/path?q=1#frag", true},
        {"http://127.0.0.1:*", "http://user:pw@127.0.0.1:2/", true},
        {"http://127.0.0.1:*", "https://127.0.0.1:45321/", false},
        {"http://127.0.0.1:*", "http://127.0.0.2:45321/", false},
        {"http://127.0.0.1:*", "http://127.0.0.10:45321/", false},
        {"http://127.0.0.1:*", "http://127.0.0.1.example:45321/", false},
        {"http://127.0.0.1:*", "ws://127.0.0.1:45321/", false},
        {"http://localhost:*", "http://localhost:5173/", true},
        {"http://localhost:*", "http://LOCALHOST:5173/", true},
        {"http://localhost:*", "http://localhost.example/", false},
        {"http://localhost:*", "file:///localhost", false},
        // The examples of the pattern syntax itself.
        {"https://example.com/:category/*", "https://example.com/products/", true},
        {"https://example.com/:category/*", "https://example.com/blog/our-greatest-product-ever", true},
        {"https://example.com/:category/*", "https://example.com/", false},
        {"https://example.com/:category/*", "http://example.com/products/", false},
        {"https://example.com/:category/*", "https://example.com:8443/blog/our-greatest-product-ever", false},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "https://shop.example/products/74205#reviews", true},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "https://kathryn@voyager.shop.example/products/74656#reviews", true},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "http://insecure.shop.example/products/1701#reviews", true},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "https://shop.example/products/2000", false},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "http://shop.example:8080/products/0#reviews", false},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "https://shop.example/products/chair#reviews", false},
        // An absent search matches any search here (it is "" in the bare syntax).
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "https://nx.shop.example/products/01?speed=5#reviews", true},
        {"https://*.example/:a+", "https://x.y.example/a/b", true},
        {"https://*.example/:a?", "https://x.example/b", true},
        {"https://*.example/:a?", "https://x.example/", false},
    };
    for (auto const& c : cases) {
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(pattern->matches(*url), c.match) << c.pattern << " on " << c.url;
    }
}

TEST(UrlPattern, LongAddressesAndManyWildcardsStayBounded)
{
    // Found by the fuzzer: runs of wildcards made the backtracking grow with the address to
    // the power of their number, and a long component ran the matcher out of stack.
    auto const many = UrlPattern::parse("j:/:ht*********l:Wd:HsO*");
    ASSERT_TRUE(many);
    EXPECT_FALSE(many->matches(parse_url("j:" + std::string(3000, 'h')).value()));
    auto const runs = UrlPattern::parse("https://x/*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(runs);
    EXPECT_FALSE(runs->matches(parse_url("https://x/" + std::string(3000, 'a')).value()));
    // A modifier on a bare wildcard ("**") made nested repeats that gave up before matching.
    auto const twice = UrlPattern::parse("htps:/1//**.**../**.**..0/y");
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->matches(parse_url("htps:/1//**.**../**.**..0/y").value()));
    EXPECT_TRUE(twice->matches(parse_url("htps:/1//a.b../c...0/y").value()));
    EXPECT_FALSE(twice->matches(parse_url("htps:/1//a.b../c...0/z").value()));
    auto const tail = UrlPattern::parse("https://x/*z");
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->matches(parse_url("https://x/" + std::string(200000, 'a') + "z").value()));
    EXPECT_FALSE(tail->matches(parse_url("https://x/" + std::string(200000, 'a')).value()));
}

TEST(UrlPattern, TextThatDoesNotParse)
{
    for (char const* bad : {"", "/relative/only", "http://127.0.0.1:*/:id([)", "http://h/:a/:a", "http://h/(?x)", "http://h/(?>a)",
                            "http://host:8x/", "ht tp://x", "http://h/{a", "http://h/:id(\xc3\xa9)"})
        EXPECT_FALSE(UrlPattern::parse(bad)) << bad;
}

TEST(PageOrigin, LocalOnlyForTheApplicationsOwnPages)
{
    auto local = [](char const* page, OriginRules const& rules) {
        return decide_origin(parse_url(page).value(), rules).kind == PageOrigin::Kind::Local;
    };
    OriginRules const ours = default_origin_rules();
    EXPECT_TRUE(local("app://localhost/index.html", ours));
    EXPECT_TRUE(local("app://localhost/", ours));
    EXPECT_FALSE(local("app://other/index.html", ours));
    EXPECT_FALSE(local("http://localhost/", ours));
    EXPECT_FALSE(local("http://127.0.0.1:45321/", ours));
    EXPECT_FALSE(local("https://localhost/", ours));
    EXPECT_FALSE(local("file:///index.html", ours));

    // An asset address on http: its https form counts too; custom protocols by host name.
    OriginRules const web{parse_url("http://assets.localhost").value(), {"media"}};
    EXPECT_TRUE(local("http://assets.localhost/a", web));
    EXPECT_TRUE(local("https://assets.localhost/a", web));
    EXPECT_TRUE(local("http://media.localhost/x", web));
    EXPECT_FALSE(local("https://media.localhost/x", web));
    EXPECT_FALSE(local("http://other.localhost/x", web));

    auto remote = decide_origin(parse_url("http://127.0.0.1:1/x").value(), ours);
    EXPECT_EQ(remote.url.href, "http://127.0.0.1:1/x");
}

}  // namespace
}  // namespace fw
