#include <tarnwell/http/framing.hpp>

#include <support/canned_requests.hpp>
#include <support/printable.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace http = tarnwell::http;
using http::parser::default_max_body_size;
using http::parser::framing;
using http::parser::request;
using tarnwell_support::printable;

namespace {

// A head of this request line and these header lines, each ended by CR LF,
// then the empty line.
std::string head(std::string const& request_line, std::vector<std::string> const& lines = {"Host: h"}) {
    std::string out = request_line + "\r\n";
    for (auto const& line : lines) out += line + "\r\n";
    return out + "\r\n";
}

// What a row expects: a refusal, or every field of the framing. Built by
// chaining from the framing of a plain HTTP/1.1 request without a body.
struct want {
    int status = 0;
    std::string message;
    framing f;

    want& length(std::uint64_t n) {
        f.kind = framing::length;
        f.content_length = n;
        return *this;
    }
    want& chunked() {
        f.kind = framing::chunked;
        return *this;
    }
    want& http10() { // HTTP/1.0, not kept unless the row says so
        f.version_minor = 0;
        f.keep_alive = false;
        return *this;
    }
    want& closes() {
        f.keep_alive = false;
        return *this;
    }
    want& keeps() {
        f.keep_alive = true;
        return *this;
    }
    want& continues() {
        f.expect_continue = true;
        return *this;
    }
    want& upgrades() {
        f.upgrade = true;
        return *this;
    }
    want& connects() {
        f.connect = true;
        return *this;
    }
    want& max(std::uint64_t n) {
        f.max_body_size = n;
        return *this;
    }
};

want ok() { return {}; }

want refused(http::status_code::value status, std::string message) {
    want w;
    w.status = static_cast<int>(status);
    w.message = std::move(message);
    return w;
}

constexpr auto bad_request = http::status_code::bad_request;

std::string describe(framing const& f) {
    static char const* const kinds[] = {"none", "length", "chunked"};
    return std::string(kinds[f.kind]) + " content_length=" + std::to_string(f.content_length) +
           " version_minor=" + std::to_string(f.version_minor) +
           " keep_alive=" + std::to_string(f.keep_alive) +
           " expect_continue=" + std::to_string(f.expect_continue) + " upgrade=" + std::to_string(f.upgrade) +
           " connect=" + std::to_string(f.connect) + " max_body_size=" + std::to_string(f.max_body_size);
}

std::string describe(want const& w) {
    if (w.status != 0) return "refused " + std::to_string(w.status) + " \"" + w.message + "\"";
    return describe(w.f);
}

// Everything frame() gives for `r`; only the library's exception is caught.
std::string outcome_of(request const& r, std::uint64_t max_body_size) {
    try {
        return describe(http::parser::frame(r, max_body_size));
    } catch (http::exception const& e) {
        return "refused " + std::to_string(static_cast<int>(e.status)) + " \"" + e.message + "\"";
    }
}

enum class via { consume, consume2 };

struct row {
    std::string name;
    std::string bytes;
    want expected;
    via path = via::consume;
};

// Parses each row's head (it must be accepted by the parser), frames it with
// the row's max_body_size, and compares everything frame() reports. A head
// for `consume` is also fed cut in two at every byte: what the parser notes
// of lines as they come (a control byte in a value) must not depend on where
// a read ended.
void check(std::vector<row> const& rows) {
    for (auto const& r : rows) {
        request req;
        std::size_t const used = r.path == via::consume ? req.consume(r.bytes.data(), r.bytes.size())
                                                        : req.consume2(r.bytes.data(), r.bytes.size());
        ASSERT_TRUE(req.ready()) << r.name << ": the parser did not accept " << printable(r.bytes);
        ASSERT_EQ(used, r.bytes.size()) << r.name;
        std::string const want = describe(r.expected);
        EXPECT_EQ(outcome_of(req, r.expected.f.max_body_size), want) << r.name << ": " << printable(r.bytes);
        if (r.path != via::consume) continue;
        for (std::size_t at = 1; at < r.bytes.size(); ++at) {
            request cut;
            cut.consume(r.bytes.data(), at);
            cut.consume(r.bytes.data() + at, r.bytes.size() - at);
            ASSERT_TRUE(cut.ready()) << r.name << ", cut at " << at;
            ASSERT_EQ(outcome_of(cut, r.expected.f.max_body_size), want) << r.name << ", cut at " << at;
        }
    }
}

// A field line whose value holds a NUL.
std::string nul_value() { return std::string("X: a\0b", 6); }

} // namespace

TEST(frame, version) {
    check({
        {"HTTP/1.1", head("GET / HTTP/1.1"), ok()},
        {"HTTP/1.0 is not kept by default", head("GET / HTTP/1.0"), ok().http10()},
        {"HTTP/1.2 is taken as 1.1", head("GET / HTTP/1.2"), ok()},
        {"HTTP/1.9 is taken as 1.1", head("GET / HTTP/1.9"), ok()},
        {"HTTP/2.0", head("GET / HTTP/2.0"),
         refused(http::status_code::http_version_not_supported, "HTTP version not supported")},
        {"HTTP/0.9", head("GET / HTTP/0.9"),
         refused(http::status_code::http_version_not_supported, "HTTP version not supported")},
        {"HTTP/3.1", head("GET / HTTP/3.1"),
         refused(http::status_code::http_version_not_supported, "HTTP version not supported")},
        {"two minor digits", head("GET / HTTP/1.10"), refused(bad_request, "Invalid HTTP version")},
        {"two major digits", head("GET / HTTP/11.1"), refused(bad_request, "Invalid HTTP version")},
        {"no minor", head("GET / HTTP/1"), refused(bad_request, "Invalid HTTP version")},
        {"no dot", head("GET / HTTP/11"), refused(bad_request, "Invalid HTTP version")},
        {"lower case", head("GET / http/1.1"), refused(bad_request, "Invalid HTTP version")},
        {"letter minor", head("GET / HTTP/1.x"), refused(bad_request, "Invalid HTTP version")},
        {"letter major", head("GET / HTTP/a.1"), refused(bad_request, "Invalid HTTP version")},
        {"trailing space", head("GET / HTTP/1.1 "), refused(bad_request, "Invalid HTTP version")},
        {"trailing tab", head("GET / HTTP/1.1\t"), refused(bad_request, "Invalid HTTP version")},
        {"leading byte", head("GET / xHTTP/1.1"), refused(bad_request, "Invalid HTTP version")},
        {"empty", head("GET / "), refused(bad_request, "Invalid HTTP version")},
        {"other protocol", head("GET / FTP/1.1"), refused(bad_request, "Invalid HTTP version")},
    });
}

TEST(frame, host) {
    check({
        {"one", head("GET / HTTP/1.1", {"Host: a"}), ok()},
        {"another spelling too", head("GET / HTTP/1.1", {"Host: a", "host: a"}),
         refused(bad_request, "Multiple Host")},
        {"two other spellings", head("GET / HTTP/1.1", {"HOST: a", "Host: a", "hOsT: b"}),
         refused(bad_request, "Multiple Host")},
        {"two lines, folded", head("GET / HTTP/1.1", {"Host: a", "Host: b"}),
         refused(bad_request, "Multiple Host")},
        {"the same twice, folded", head("GET / HTTP/1.1", {"Host: a", "Host: a"}),
         refused(bad_request, "Multiple Host")},
        {"a comma in the value", head("GET / HTTP/1.1", {"Host: a,b"}),
         refused(bad_request, "Multiple Host")},
        {"HTTP/1.0 may not send two either", head("GET / HTTP/1.0", {"Host: a", "host: b"}),
         refused(bad_request, "Multiple Host")},
        // consume2 does not require Host: frame does, on HTTP/1.1.
        {"none on HTTP/1.1", head("GET / HTTP/1.1", {"Accept: */*"}), refused(bad_request, "Missing Host"),
         via::consume2},
        {"none on HTTP/1.0", head("GET / HTTP/1.0", {"Accept: */*"}), ok().http10(), via::consume2},
        {"one, in lower case", head("GET / HTTP/1.1", {"host: a"}), ok(), via::consume2},
    });
}

TEST(frame, bytes_of_values_and_target) {
    check({
        // The parser ends lines only at CR LF, so a bare LF or lone CR stays in
        // the value and can hide a field line inside another field's value.
        {"bare LF", head("GET / HTTP/1.1", {"Host: h", "X: a\nb"}),
         refused(bad_request, "Invalid header value")},
        {"lone CR", head("GET / HTTP/1.1", {"Host: h", "X: a\rb"}),
         refused(bad_request, "Invalid header value")},
        {"NUL", head("GET / HTTP/1.1", {"Host: h", nul_value()}),
         refused(bad_request, "Invalid header value")},
        {"Transfer-Encoding behind a bare LF",
         head("POST / HTTP/1.1", {"Host: h", "X: a\nTransfer-Encoding: chunked", "Content-Length: 3"}),
         refused(bad_request, "Invalid header value")},
        {"Transfer-Encoding behind a lone CR",
         head("POST / HTTP/1.1", {"Host: h", "X: a\rTransfer-Encoding: chunked", "Content-Length: 3"}),
         refused(bad_request, "Invalid header value")},
        {"in the Host value", head("GET / HTTP/1.1", {"Host: h\n"}),
         refused(bad_request, "Invalid header value")},
        {"at the start of a long value", head("GET / HTTP/1.1", {"Host: h", "X: \n" + std::string(40, 'v')}),
         refused(bad_request, "Invalid header value")},
        {"at the end of a long value",
         head("GET / HTTP/1.1", {"Host: h", "X: " + std::string(41, 'v') + "\r"}),
         refused(bad_request, "Invalid header value")},
        {"in the last of many fields",
         head("GET / HTTP/1.1", {"Host: h", "A: 1", "B: 2", "C: 3", "Zz: " + std::string(17, 'v') + '\n'}),
         refused(bad_request, "Invalid header value")},
        {"in a field with an empty name", head("GET / HTTP/1.1", {"Host: h", ": a\nb"}),
         refused(bad_request, "Invalid header value")},
        {"tabs, spaces and bytes over 0x7F",
         head("GET / HTTP/1.1", {"Host: h\t", "X: \t\x80 \xff" + std::string(20, '\t')}), ok()},
        {"a form feed", head("GET / HTTP/1.1", {"Host: h", "X: a\x0c"}),
         refused(bad_request, "Invalid header value")},
        {"DEL in a long value",
         head("GET / HTTP/1.1", {"Host: h", "X: " + std::string(30, 'v') + "\x7f" + "w"}),
         refused(bad_request, "Invalid header value")},
        {"a control byte among tabs", head("GET / HTTP/1.1", {"Host: h", "X: \t\t\t\x1f\t\t\t\t\t"}),
         refused(bad_request, "Invalid header value")},

        {"control byte in the target", head("GET /a\x01z HTTP/1.1"),
         refused(bad_request, "Invalid request target")},
        {"tab in the target", head("GET /a\tz HTTP/1.1"), refused(bad_request, "Invalid request target")},
        {"0x1F in the target", head("GET /\x1f HTTP/1.1"), refused(bad_request, "Invalid request target")},
        {"DEL in the target", head("GET /\x7f HTTP/1.1"), refused(bad_request, "Invalid request target")},
        {"NUL in the target", head(std::string("GET /\0 HTTP/1.1", 15)),
         refused(bad_request, "Invalid request target")},
        {"bare LF in the target", head("GET /\n HTTP/1.1"), refused(bad_request, "Invalid request target")},
        {"empty target", head("GET  HTTP/1.1"), refused(bad_request, "Invalid request target")},
        {"the bytes just inside the range", head("GET /!~\x80\xff HTTP/1.1"), ok()},
        {"asterisk form", head("OPTIONS * HTTP/1.1"), ok()},
        {"absolute form", head("GET http://h/x?y#z HTTP/1.1"), ok()},
    });
}

// Every control byte but HTAB, alone in a short value and in the middle of a
// long one (the word scan reads both differently), through both feed paths.
TEST(frame, control_bytes_in_values) {
    std::vector<row> rows;
    for (int byte = 0; byte < 0x80; ++byte) {
        if (byte == '\r' || byte == '\n') continue; // ends lines for consume2; has its own rows above
        auto const c = static_cast<char>(byte);
        bool const control = (byte < 0x20 && byte != '\t') || byte == 0x7F;
        want const expected = control ? refused(bad_request, "Invalid header value") : ok();
        std::string const name = "byte " + std::to_string(byte);
        rows.push_back({name, head("GET / HTTP/1.1", {"Host: h", std::string("X: ") + c}), expected});
        rows.push_back(
            {name,
             head("GET / HTTP/1.1", {"Host: h", "X: " + std::string(13, 'v') + c + std::string(20, 'v')}),
             expected, via::consume2});
    }
    check(rows);
}

TEST(frame, empty_field_name) {
    auto const invalid = refused(bad_request, "Invalid header name");
    check({
        {"with a value", head("GET / HTTP/1.1", {"Host: h", ": b"}), invalid},
        {"with an empty value", head("GET / HTTP/1.1", {"Host: h", ": "}), invalid},
        {"before Host", head("GET / HTTP/1.1", {": x", "Host: h"}), invalid},
        {"through consume2", head("GET / HTTP/1.1", {"Host: h", ": b"}), invalid, via::consume2},
        {"a name of one byte", head("GET / HTTP/1.1", {"Host: h", "x: b"}), ok()},
    });
}

// RFC 9112's four forms of a request target, each only where it belongs.
TEST(frame, request_target_forms) {
    auto const invalid = refused(bad_request, "Invalid request target");
    check({
        {"origin form", head("GET /a/b?c=d HTTP/1.1"), ok()},
        {"origin form, a bare slash", head("POST / HTTP/1.1"), ok()},
        {"origin form, raw UTF-8 in the query", head("GET /search?q=\xc3\xbc HTTP/1.1"), ok()},
        {"origin form, with OPTIONS", head("OPTIONS /x HTTP/1.1"), ok()},
        {"origin form, with a lower-case connect", head("connect / HTTP/1.1"), ok()},
        {"absolute form", head("GET http://h/x HTTP/1.1"), ok()},
        {"absolute form, scheme in upper case", head("GET HTTP://h/ HTTP/1.1"), ok()},
        {"absolute form, a scheme that is no URL", head("GET urn:a HTTP/1.1"), ok()},
        {"absolute form, scheme of letters, digits, + - .", head("GET a1+b-c.d:x HTTP/1.1"), ok()},
        {"absolute form, an empty path", head("GET x: HTTP/1.1"), ok()},
        {"absolute form, raw UTF-8 in the path", head("GET http://h/\xc3\xbc HTTP/1.1"), ok()},
        {"absolute form, with OPTIONS", head("OPTIONS http://h HTTP/1.1"), ok()},
        {"asterisk form with OPTIONS", head("OPTIONS * HTTP/1.1"), ok()},

        {"authority form on GET", head("GET x:80 HTTP/1.1"), invalid},
        {"authority form on POST", head("POST example.com:443 HTTP/1.1"), invalid},
        {"authority form, IPv6", head("GET [::1]:80 HTTP/1.1"), invalid},
        {"a host name alone", head("GET example.com HTTP/1.1"), invalid},
        {"asterisk form with GET", head("GET * HTTP/1.1"), invalid},
        {"asterisk form with options in lower case", head("options * HTTP/1.1"), invalid},
        {"an asterisk and more", head("OPTIONS *x HTTP/1.1"), invalid},
        {"a relative path", head("GET a/b HTTP/1.1"), invalid},
        {"a query alone", head("GET ?a HTTP/1.1"), invalid},
        {"a fragment alone", head("GET #a HTTP/1.1"), invalid},
        {"a scheme starting with a digit", head("GET 1http://h/ HTTP/1.1"), invalid},
        {"a scheme starting with +", head("GET +a:b HTTP/1.1"), invalid},
        {"an empty scheme", head("GET ://h/ HTTP/1.1"), invalid},
        {"a scheme with a non-ASCII byte", head("GET h\xc3\xbc:x HTTP/1.1"), invalid},
        {"a scheme with _", head("GET a_b:x HTTP/1.1"), invalid},
        {"a backslash path", head("GET \\a HTTP/1.1"), invalid},
    });
}

// What the parser cannot produce: a CR LF pair inside a value.
TEST(frame, cr_lf_in_a_value_added_to_the_table) {
    request r;
    std::string const bytes = head("GET / HTTP/1.1");
    r.consume(bytes.data(), bytes.size());
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(outcome_of(r, default_max_body_size), describe(ok()));
    r.add_header("X", "a\r\nTransfer-Encoding: chunked");
    EXPECT_EQ(outcome_of(r, default_max_body_size), describe(refused(bad_request, "Invalid header value")));
}

TEST(frame, transfer_encoding) {
    auto const post = [](std::vector<std::string> lines, char const* version = "HTTP/1.1") {
        lines.insert(lines.begin(), "Host: h");
        return head(std::string("POST / ") + version, lines);
    };
    auto const unsupported = refused(http::status_code::not_implemented, "Unsupported Transfer-Encoding");
    auto const invalid = refused(bad_request, "Invalid Transfer-Encoding");
    auto const with_length = refused(bad_request, "Transfer-Encoding with Content-Length");
    check({
        {"chunked", post({"Transfer-Encoding: chunked"}), ok().chunked()},
        {"any case of name and coding", post({"tRANSFER-eNCODING: ChUnKeD"}), ok().chunked()},
        {"OWS around the coding", post({"Transfer-Encoding: \t chunked \t"}), ok().chunked()},
        {"on HTTP/1.x", post({"Transfer-Encoding: chunked"}, "HTTP/1.7"), ok().chunked()},

        {"with Content-Length after", post({"Transfer-Encoding: chunked", "Content-Length: 5"}), with_length},
        {"with Content-Length before", post({"Content-Length: 5", "Transfer-Encoding: chunked"}),
         with_length},
        {"with content-length in lower case", post({"transfer-encoding: chunked", "content-length: 5"}),
         with_length},
        {"with CONTENT-LENGTH in upper case", post({"CONTENT-LENGTH: 5", "TRANSFER-ENCODING: chunked"}),
         with_length},
        {"with Content-Length 0", post({"Transfer-Encoding: chunked", "Content-Length: 0"}), with_length},
        {"with an invalid Content-Length", post({"Transfer-Encoding: chunked", "Content-Length: x"}),
         with_length},
        {"on HTTP/1.0", post({"Transfer-Encoding: chunked"}, "HTTP/1.0"),
         refused(bad_request, "Transfer-Encoding on HTTP/1.0")},
        {"in two spellings", post({"Transfer-Encoding: chunked", "transfer-encoding: chunked"}),
         refused(bad_request, "Multiple Transfer-Encoding")},
        {"in two spellings, codings that would pass folded",
         post({"Transfer-Encoding: gzip", "transfer-encoding: chunked"}),
         refused(bad_request, "Multiple Transfer-Encoding")},

        {"chunked twice in one value", post({"Transfer-Encoding: chunked, chunked"}), invalid},
        {"chunked sent twice, folded", post({"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}),
         invalid},
        {"chunked, identity", post({"Transfer-Encoding: chunked, identity"}), invalid},
        {"chunked, gzip", post({"Transfer-Encoding: chunked, gzip"}), invalid},
        {"gzip alone", post({"Transfer-Encoding: gzip"}), invalid},
        {"identity alone", post({"Transfer-Encoding: identity"}), invalid},
        {"empty", post({"Transfer-Encoding: "}), invalid},
        {"only OWS", post({"Transfer-Encoding:  \t "}), invalid},
        {"trailing empty element", post({"Transfer-Encoding: chunked,"}), invalid},
        {"leading empty element", post({"Transfer-Encoding: ,chunked"}), invalid},
        {"empty element in the middle", post({"Transfer-Encoding: gzip, ,chunked"}), invalid},
        {"not a token", post({"Transfer-Encoding: chunk ed"}), invalid},
        {"a parameter", post({"Transfer-Encoding: chunked;q=1"}), invalid},
        {"a parameter before chunked", post({"Transfer-Encoding: gzip;q=1, chunked"}), invalid},
        {"not a token before chunked", post({"Transfer-Encoding: g zip, chunked"}), invalid},
        {"chunked with a prefix", post({"Transfer-Encoding: xchunked"}), invalid},
        {"a 400 rule before the 501 rule", post({"Transfer-Encoding: gzip, chunked, chunked"}), invalid},

        {"gzip, chunked", post({"Transfer-Encoding: gzip, chunked"}), unsupported},
        {"deflate,chunked", post({"Transfer-Encoding: deflate,chunked"}), unsupported},
        {"compress, chunked", post({"Transfer-Encoding: compress, chunked"}), unsupported},
        {"identity, chunked", post({"Transfer-Encoding: identity, chunked"}), unsupported},
        {"an unknown coding", post({"Transfer-Encoding: x-mine ,\tCHUNKED"}), unsupported},
        {"two lines folded to gzip, chunked", post({"Transfer-Encoding: gzip", "Transfer-Encoding: chunked"}),
         unsupported},
    });
}

TEST(frame, content_length) {
    auto const post = [](std::vector<std::string> lines, char const* version = "HTTP/1.1") {
        lines.insert(lines.begin(), "Host: h");
        return head(std::string("POST / ") + version, lines);
    };
    auto const invalid = refused(bad_request, "Invalid Content-Length");
    auto const multiple = refused(bad_request, "Multiple Content-Length");
    auto const too_large = refused(http::status_code::content_too_large, "Content-Length over the limit");
    check({
        {"length", post({"Content-Length: 5"}), ok().length(5)},
        {"leading zeros", post({"Content-Length: 0005"}), ok().length(5)},
        {"any case", post({"cOnTeNt-LeNgTh: 12"}), ok().length(12)},
        {"zero is no body", post({"Content-Length: 0"}), ok()},
        {"zeros are no body", post({"Content-Length: 000"}), ok()},
        {"on HTTP/1.0", post({"Content-Length: 7"}, "HTTP/1.0"), ok().length(7).http10()},
        {"the default maximum", post({"Content-Length: 8388608"}), ok().length(8388608)},
        {"one over the default maximum", post({"Content-Length: 8388609"}), too_large},
        {"a smaller maximum", post({"Content-Length: 100"}), ok().length(100).max(100)},
        {"one over a smaller maximum", post({"Content-Length: 101"}),
         refused(http::status_code::content_too_large, "Content-Length over the limit").max(100)},
        {"a maximum of 0 takes 0", post({"Content-Length: 0"}), ok().max(0)},
        {"a maximum of 0 refuses 1", post({"Content-Length: 1"}),
         refused(http::status_code::content_too_large, "Content-Length over the limit").max(0)},
        {"a name that is not Content-Length", post({"Content_Length: 5"}), ok()},

        // A field value excludes the white space around it.
        {"leading space", post({"Content-Length:  5"}), ok().length(5)},
        {"trailing space", post({"Content-Length: 5 "}), ok().length(5)},
        {"leading tab", post({"Content-Length: \t5"}), ok().length(5)},
        {"trailing tab", post({"Content-Length: 5\t"}), ok().length(5)},
        {"OWS on both sides", post({"Content-Length:  \t42 \t "}), ok().length(42)},
        {"OWS around 0", post({"Content-Length: 0 "}), ok()},
        {"OWS around a value over the maximum", post({"Content-Length: 8388609 "}), too_large},

        {"plus sign", post({"Content-Length: +5"}), invalid},
        {"minus sign", post({"Content-Length: -5"}), invalid},
        {"a space inside", post({"Content-Length: 5 5"}), invalid},
        {"a tab inside", post({"Content-Length: 5\t5"}), invalid},
        {"a form feed after", post({"Content-Length: 5\x0c"}), refused(bad_request, "Invalid header value")},
        {"empty", post({"Content-Length: "}), invalid},
        {"only OWS", post({"Content-Length:  \t "}), invalid},
        {"hex", post({"Content-Length: 0x5"}), invalid},
        {"exponent", post({"Content-Length: 1e3"}), invalid},
        {"decimal point", post({"Content-Length: 5.0"}), invalid},
        {"a letter after digits", post({"Content-Length: 5a"}), invalid},
        {"digits past the maximum, then a letter", post({"Content-Length: 99999999999999999999999x"}),
         invalid},
        {"a non-ASCII digit", post({"Content-Length: \xd9\xa5"}), invalid},

        {"a comma list, equal", post({"Content-Length: 5, 5"}), multiple},
        {"a comma list, different", post({"Content-Length: 5,6"}), multiple},
        {"two lines, equal, folded", post({"Content-Length: 5", "Content-Length: 5"}), multiple},
        {"two lines, different, folded", post({"Content-Length: 5", "Content-Length: 6"}), multiple},
        {"two spellings, equal", post({"Content-Length: 5", "content-length: 5"}), multiple},
        {"two spellings, different", post({"CONTENT-LENGTH: 5", "content-length: 6"}), multiple},
        {"two spellings, one invalid", post({"Content-Length: 5", "content-length: x"}), multiple},
        {"a value then an empty line", post({"Content-Length: 5", "Content-Length: "}), multiple},
    });
}

// However many digits, a value over the maximum is 413 and one at it is
// accepted: nothing is computed past the bound, so nothing wraps around.
TEST(frame, content_length_over_the_maximum_never_overflows) {
    // "n + 1" in decimal, for any number of digits.
    auto const plus_one = [](std::string n) {
        std::size_t i = n.size();
        while (i != 0 && n[i - 1] == '9') n[--i] = '0';
        if (i == 0) return "1" + n;
        ++n[i - 1];
        return n;
    };
    auto const post = [](std::string const& value) {
        return head("POST / HTTP/1.1", {"Host: h", "Content-Length: " + value});
    };
    auto const too_large = [](std::uint64_t max) {
        return refused(http::status_code::content_too_large, "Content-Length over the limit").max(max);
    };
    std::uint64_t const top = std::numeric_limits<std::uint64_t>::max();
    std::vector<row> rows;
    for (std::uint64_t max : {std::uint64_t{1}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{99},
                              default_max_body_size, top / 10, top / 10 + 1, top - 10, top - 1, top}) {
        std::string const at = std::to_string(max);
        rows.push_back({"at the maximum", post(at), ok().length(max).max(max)});
        rows.push_back({"at the maximum, leading zeros", post("000" + at), ok().length(max).max(max)});
        rows.push_back({"one over", post(plus_one(at)), too_large(max)});
        rows.push_back(
            {"one over, leading zeros", post("0000000000000000000000" + plus_one(at)), too_large(max)});
        rows.push_back({"ten times", post(at + "0"), too_large(max)});
        rows.push_back({"1 more digit of 9s", post(std::string(at.size() + 1, '9')), too_large(max)});
    }
    // 2^64 and its multiples would wrap to small values in 64 bits.
    for (std::string v : {"18446744073709551616", "36893488139401103232", "18446744073709551621"})
        rows.push_back({"a multiple of 2^64 plus a little", post(v), too_large(top).max(top)});
    for (std::size_t digits = 1; digits <= 64; ++digits) {
        rows.push_back({"1 and zeros", post("1" + std::string(digits - 1, '0')),
                        digits <= 7 ? ok().length(std::stoull("1" + std::string(digits - 1, '0')))
                                    : too_large(default_max_body_size)});
        rows.push_back({"9s", post(std::string(digits, '9')),
                        digits <= 6 ? ok().length(std::stoull(std::string(digits, '9')))
                                    : too_large(default_max_body_size)});
    }
    rows.push_back({"thousands of digits", post(std::string(4000, '7')), too_large(default_max_body_size)});
    rows.push_back({"thousands of zeros, then 5", post(std::string(4000, '0') + "5"), ok().length(5)});
    check(rows);
}

TEST(frame, expect) {
    auto const e = [](std::vector<std::string> lines, char const* version = "HTTP/1.1") {
        lines.insert(lines.begin(), "Host: h");
        return head(std::string("POST / ") + version, lines);
    };
    auto const failed = refused(http::status_code::expectation_failed, "Unsupported Expect");
    check({
        {"100-continue and a length", e({"Expect: 100-continue", "Content-Length: 5"}),
         ok().length(5).continues()},
        {"100-continue and chunked", e({"Expect: 100-continue", "Transfer-Encoding: chunked"}),
         ok().chunked().continues()},
        {"any case", e({"eXPECT: 100-CONTINUE", "Content-Length: 5"}), ok().length(5).continues()},
        {"OWS around the value", e({"Expect:  \t100-continue \t", "Content-Length: 5"}),
         ok().length(5).continues()},
        {"100-continue without a body", e({"Expect: 100-continue"}), ok()},
        {"100-continue with a zero length", e({"Expect: 100-continue", "Content-Length: 0"}), ok()},

        {"another expectation", e({"Expect: 200-ok", "Content-Length: 5"}), failed},
        {"another expectation without a body", e({"Expect: foo"}), failed},
        {"empty", e({"Expect: ", "Content-Length: 5"}), failed},
        {"a list", e({"Expect: 100-continue, 100-continue", "Content-Length: 5"}), failed},
        {"two lines, folded", e({"Expect: 100-continue", "Expect: 100-continue", "Content-Length: 5"}),
         failed},
        {"two spellings", e({"Expect: 100-continue", "expect: 100-continue", "Content-Length: 5"}), failed},
        {"a parameter", e({"Expect: 100-continue;a=b", "Content-Length: 5"}), failed},
        {"OWS inside", e({"Expect: 100 -continue", "Content-Length: 5"}), failed},

        {"ignored on HTTP/1.0", e({"Expect: 100-continue", "Content-Length: 5"}, "HTTP/1.0"),
         ok().length(5).http10()},
        {"even when unknown", e({"Expect: foo, bar"}, "HTTP/1.0"), ok().http10()},
    });
}

TEST(frame, connection_and_upgrade) {
    auto const c = [](std::vector<std::string> lines, char const* version = "HTTP/1.1") {
        lines.insert(lines.begin(), "Host: h");
        return head(std::string("GET / ") + version, lines);
    };
    tarnwell_support::canned_requests const canned;
    check({
        {"HTTP/1.1 is kept", c({}), ok()},
        {"close", c({"Connection: close"}), ok().closes()},
        {"close in any case", c({"cOnNeCtIoN: CLOSE"}), ok().closes()},
        {"close among others", c({"Connection: foo,  close\t, bar"}), ok().closes()},
        {"close wins over keep-alive", c({"Connection: close, keep-alive"}), ok().closes()},
        {"close in a second spelling", c({"Connection: keep-alive", "connection: close"}), ok().closes()},
        {"close in a folded line", c({"Connection: keep-alive", "Connection: close"}), ok().closes()},
        {"only the whole token", c({"Connection: closed, xclose, close-x"}), ok()},
        {"keep-alive on HTTP/1.1", c({"Connection: keep-alive"}), ok()},
        {"HTTP/1.0 closes", c({}, "HTTP/1.0"), ok().http10()},
        {"HTTP/1.0 with keep-alive", c({"Connection: keep-alive"}, "HTTP/1.0"), ok().http10().keeps()},
        {"HTTP/1.0 with Keep-Alive", c({"connection: Keep-Alive"}, "HTTP/1.0"), ok().http10().keeps()},
        {"HTTP/1.0 with keep-alive and close", c({"Connection: keep-alive, close"}, "HTTP/1.0"),
         ok().http10()},
        {"HTTP/1.0 with another token", c({"Connection: keep-alivex"}, "HTTP/1.0"), ok().http10()},

        {"upgrade", c({"Connection: upgrade", "Upgrade: websocket"}), ok().upgrades()},
        {"upgrade in any case", c({"connection: Upgrade", "UPGRADE: h2c"}), ok().upgrades()},
        {"upgrade among others", c({"Connection: keep-alive,Upgrade", "Upgrade: websocket"}),
         ok().upgrades()},
        {"upgrade and close", c({"Connection: Upgrade, close", "Upgrade: websocket"}),
         ok().upgrades().closes()},
        {"the browser head", canned.firefox, ok().upgrades()},
        {"no Upgrade field", c({"Connection: upgrade"}), ok()},
        {"an empty Upgrade field", c({"Connection: upgrade", "Upgrade:  "}), ok()},
        {"no upgrade token", c({"Connection: keep-alive", "Upgrade: websocket"}), ok()},
        {"no Connection", c({"Upgrade: websocket"}), ok()},
        {"HTTP/1.0", c({"Connection: upgrade, keep-alive", "Upgrade: websocket"}, "HTTP/1.0"),
         ok().http10().keeps()},
    });
}

TEST(frame, connect) {
    auto const connect = [](std::string const& target) { return head("CONNECT " + target + " HTTP/1.1"); };
    auto const invalid = refused(bad_request, "Invalid CONNECT target");
    std::vector<row> rows;
    for (char const* target : {"example.com:443",
                               "EXAMPLE.com:80",
                               "a:0",
                               "h:65535",
                               "localhost:8080",
                               "xn--bcher-kva.example:443",
                               "under_score.tilde~-dash:1",
                               "93.184.216.34:443",
                               "0.0.0.0:1",
                               "255.255.255.255:80",
                               "[::1]:443",
                               "[::]:1",
                               "[2001:db8::1]:443",
                               "[2001:DB8:0:0:0:0:0:1]:80",
                               "[1:2:3:4:5:6:7:8]:80",
                               "[1::]:80",
                               "[1:2:3:4:5:6:7::]:80",
                               "[::2:3:4:5:6:7:8]:80",
                               "[::ffff:192.0.2.1]:80",
                               "[1:2:3:4:5:6:1.2.3.4]:80",
                               "[abcd:ef01::]:80",
                               "1a.2b:80",
                               "h:00080"})
        rows.push_back({target, connect(target), ok().connects()});
    for (char const* target : {"example.com",
                               "example.com:",
                               ":443",
                               "user@example.com:443",
                               "user:pw@example.com:443",
                               "example.com:443/",
                               "example.com:443/path",
                               "http://example.com:443",
                               "/",
                               "*",
                               "*:443",
                               "example.com:65536",
                               "example.com:99999",
                               "example.com:000080",
                               "example.com:-1",
                               "example.com:+1",
                               "example.com:0x50",
                               "example.com:80:80",
                               "exa%6dple.com:80",
                               "exa*mple.com:80",
                               "example.com:8a",
                               "256.1.1.1:80",
                               "1.2.3:80",
                               "1.2.3.4.5:80",
                               "01.2.3.4:80",
                               "1.2.3.04:80",
                               "1..3.4:80",
                               "1.2.3.4.:80",
                               "1234:80",
                               "[::1]",
                               "[::1]:",
                               "[::1:443",
                               "::1:443",
                               "[::1]x:443",
                               "[]:80",
                               "[fe80::1%25eth0]:80",
                               "[v1.x]:80",
                               "[1:2:3:4:5:6:7:8:9]:80",
                               "[1:2:3:4:5:6:7]:80",
                               "[1::2::3]:80",
                               "[12345::]:80",
                               "[1:2:3:4:5:6:7:8::]:80",
                               "[:1::]:80",
                               "[1:]:80",
                               "[::1:]:80",
                               "[1:2:3:4:5:6:7:8:]:80",
                               "[:::]:80",
                               "[::1.2.3.256]:80",
                               "[::1.2.3]:80",
                               "[1:2:3:4:5:6:7:1.2.3.4]:80",
                               "[1:2:3:4:5:6::1.2.3.4]:80",
                               "[::g]:80",
                               "[example.com]:80",
                               "[::1]:80]"})
        rows.push_back({target, connect(target), invalid});
    rows.push_back({"other methods may not use it", head("GET example.com:80 HTTP/1.1"),
                    refused(bad_request, "Invalid request target")});
    rows.push_back({"methods are case-sensitive", head("connect / HTTP/1.1"), ok()});
    check(rows);
}

// A CONNECT request has no content: bytes after its head belong to the tunnel.
TEST(frame, connect_with_a_body) {
    auto const connect = [](std::vector<std::string> lines) {
        lines.insert(lines.begin(), "Host: h:443");
        return head("CONNECT h:443 HTTP/1.1", lines);
    };
    auto const body = refused(bad_request, "CONNECT with a body");
    check({
        {"no body", connect({}), ok().connects()},
        {"Content-Length 0", connect({"Content-Length: 0"}), ok().connects()},
        {"Content-Length 00, with OWS", connect({"content-length:  00 "}), ok().connects()},
        {"Content-Length 5", connect({"Content-Length: 5"}), body},
        {"Content-Length 1 in upper case", connect({"CONTENT-LENGTH: 1"}), body},
        {"Transfer-Encoding chunked", connect({"Transfer-Encoding: chunked"}), body},
        {"transfer-encoding in lower case", connect({"transfer-encoding: CHUNKED"}), body},
        {"an invalid Transfer-Encoding is refused as such", connect({"Transfer-Encoding: x"}),
         refused(bad_request, "Invalid Transfer-Encoding")},
        {"the target before the body", head("CONNECT h HTTP/1.1", {"Host: h", "Content-Length: 5"}),
         refused(bad_request, "Invalid CONNECT target")},
    });
}

// The parser folds repeated lines, but a line after an empty one of the same
// name overwrites it: one entry where two field lines came. For the fields
// that frame a message that is refused as two lines; a front that forwards
// `content-length: ` then `content-length: 5` sees two.
TEST(frame, a_line_over_an_empty_framing_field) {
    auto const post = [](std::vector<std::string> lines) { return head("POST / HTTP/1.1", lines); };
    check({
        {"Content-Length", post({"Host: h", "Content-Length: ", "Content-Length: 5"}),
         refused(bad_request, "Multiple Content-Length")},
        {"content-length in lower case", post({"Host: h", "content-length: ", "content-length: 5"}),
         refused(bad_request, "Multiple Content-Length")},
        {"Content-Length, then 0", post({"Host: h", "Content-Length: ", "Content-Length: 0"}),
         refused(bad_request, "Multiple Content-Length")},
        {"Content-Length, empty twice", post({"Host: h", "Content-Length: ", "Content-Length: "}),
         refused(bad_request, "Multiple Content-Length")},
        {"Content-Length, through consume2", post({"Host: h", "Content-Length: ", "Content-Length: 5"}),
         refused(bad_request, "Multiple Content-Length"), via::consume2},
        {"Transfer-Encoding", post({"Host: h", "Transfer-Encoding: ", "Transfer-Encoding: chunked"}),
         refused(bad_request, "Multiple Transfer-Encoding")},
        {"TRANSFER-ENCODING", post({"Host: h", "TRANSFER-ENCODING: ", "TRANSFER-ENCODING: chunked"}),
         refused(bad_request, "Multiple Transfer-Encoding")},
        {"Host", post({"Host: ", "Host: h"}), refused(bad_request, "Multiple Host")},
        {"host in lower case", post({"host: ", "host: h"}), refused(bad_request, "Multiple Host")},
        {"Host, lines between", post({"Host: ", "A: 1", "B: 2", "Host: h"}),
         refused(bad_request, "Multiple Host")},

        {"any other field may", post({"Host: h", "Accept: ", "Accept: */*", "Content-Length: 5"}),
         ok().length(5)},
        {"Expect may", post({"Host: h", "Expect: ", "Expect: 100-continue", "Content-Length: 5"}),
         ok().length(5).continues()},
        {"an empty line after a value folds", post({"Host: h", "Content-Length: 5", "Content-Length: "}),
         refused(bad_request, "Multiple Content-Length")},
        {"a name of the same length", post({"Host: h", "Content-Lengtx: ", "Content-Lengtx: 5"}), ok()},
    });
}

// The parser skips a line before the request line that starts with a space,
// and takes the next line as the request line.
TEST(frame, a_line_skipped_before_the_request_line) {
    auto const invalid = refused(bad_request, "Invalid request line");
    check({
        {"a space first", " a b\r\n" + head("GET / HTTP/1.1"), invalid},
        {"a space alone, then two", "  x\r\n" + head("GET / HTTP/1.1"), invalid},
        {"two such lines", " a b\r\n c d\r\n" + head("POST / HTTP/1.1", {"Host: h", "Content-Length: 5"}),
         invalid},
        {"before anything else", " a b\r\n" + head("GET / HTTP/2.0"), invalid},
    });
}

// When several rules fail at once, the first in frame()'s order decides.
TEST(frame, order_of_the_rules) {
    check({
        {"version before Host", head("GET / HTTP/2.0", {"Host: a", "host: b"}),
         refused(http::status_code::http_version_not_supported, "HTTP version not supported")},
        {"version before values", head("GET / HTTP/1.1x", {"Host: a", "X: \n"}),
         refused(bad_request, "Invalid HTTP version")},
        {"Host before values", head("GET / HTTP/1.1", {"Host: a", "host: b\n"}),
         refused(bad_request, "Multiple Host")},
        {"missing Host before values", head("GET / HTTP/1.1", {"X: \r"}),
         refused(bad_request, "Missing Host"), via::consume2},
        {"values before the target", head("GET /\x01 HTTP/1.1", {"Host: a", "X: \r"}),
         refused(bad_request, "Invalid header value")},
        {"target before Transfer-Encoding",
         head("GET /\x01 HTTP/1.1", {"Host: a", "Transfer-Encoding: chunked", "Content-Length: 5"}),
         refused(bad_request, "Invalid request target")},
        {"with Content-Length before HTTP/1.0",
         head("POST / HTTP/1.0", {"Host: a", "Transfer-Encoding: chunked", "Content-Length: 5"}),
         refused(bad_request, "Transfer-Encoding with Content-Length")},
        {"HTTP/1.0 before two spellings",
         head("POST / HTTP/1.0", {"Host: a", "Transfer-Encoding: chunked", "TRANSFER-ENCODING: chunked"}),
         refused(bad_request, "Transfer-Encoding on HTTP/1.0")},
        {"two spellings before the codings",
         head("POST / HTTP/1.1", {"Host: a", "Transfer-Encoding: gzip", "TRANSFER-ENCODING: x"}),
         refused(bad_request, "Multiple Transfer-Encoding")},
        {"codings before Expect",
         head("POST / HTTP/1.1", {"Host: a", "Transfer-Encoding: gzip, chunked", "Expect: x"}),
         refused(http::status_code::not_implemented, "Unsupported Transfer-Encoding")},
        {"Content-Length before Expect",
         head("POST / HTTP/1.1", {"Host: a", "Content-Length: +1", "Expect: x"}),
         refused(bad_request, "Invalid Content-Length")},
        {"several Content-Length before their values",
         head("POST / HTTP/1.1", {"Host: a", "Content-Length: 99999999999", "content-length: 1"}),
         refused(bad_request, "Multiple Content-Length")},
        {"a large Content-Length before Expect",
         head("POST / HTTP/1.1", {"Host: a", "Content-Length: 99999999999", "Expect: x"}),
         refused(http::status_code::content_too_large, "Content-Length over the limit")},
        {"Expect before CONNECT", head("CONNECT / HTTP/1.1", {"Host: a", "Expect: x"}),
         refused(http::status_code::expectation_failed, "Unsupported Expect")},
        {"Transfer-Encoding before CONNECT",
         head("CONNECT / HTTP/1.1", {"Host: a", "Transfer-Encoding: chunked", "Content-Length: 1"}),
         refused(bad_request, "Transfer-Encoding with Content-Length")},
        {"CONNECT last", head("CONNECT / HTTP/1.1", {"Host: a", "Connection: close, upgrade", "Upgrade: x"}),
         refused(bad_request, "Invalid CONNECT target")},
    });
}

TEST(frame, needs_a_ready_head) {
    auto const not_ready = describe(refused(bad_request, "Head not ready"));
    request fresh;
    EXPECT_EQ(outcome_of(fresh, default_max_body_size), not_ready);

    request partial;
    std::string const start = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n";
    partial.consume(start.data(), start.size());
    EXPECT_EQ(outcome_of(partial, default_max_body_size), not_ready);

    request failed;
    std::string const bad = "POST / HTTP/1.1\r\nHost: h\r\nbad line\r\n\r\n";
    EXPECT_THROW(failed.consume(bad.data(), bad.size()), http::exception);
    EXPECT_EQ(outcome_of(failed, default_max_body_size), not_ready);

    // Ready again after a reset only with a new head.
    std::string const good = head("POST / HTTP/1.1", {"Host: h", "Content-Length: 5"});
    failed.reset();
    EXPECT_EQ(outcome_of(failed, default_max_body_size), not_ready);
    failed.consume(good.data(), good.size());
    EXPECT_EQ(outcome_of(failed, default_max_body_size), describe(ok().length(5)));
}

// A server frames every head of a connection on one reused request: fields of
// an earlier head must never frame a later one.
TEST(frame, reused_request_frames_each_head_alone) {
    std::vector<std::pair<std::string, want>> const sequence = {
        {head("POST / HTTP/1.1", {"Host: h", "Transfer-Encoding: chunked", "Expect: 100-continue"}),
         ok().chunked().continues()},
        {head("POST / HTTP/1.1", {"Host: h", "Content-Length: 5"}), ok().length(5)},
        {head("GET / HTTP/1.1", {"Host: h", "Connection: close"}), ok().closes()},
        {head("GET / HTTP/1.1", {"Host: h"}), ok()},
        {head("POST / HTTP/1.1", {"Host: h", "Content-Length: 5", "content-length: 5"}),
         refused(bad_request, "Multiple Content-Length")},
        {head("POST / HTTP/1.1", {"Host: h", "content-length: 6"}), ok().length(6)},
    };
    request r;
    for (int round = 0; round < 2; ++round) {
        for (auto const& [bytes, expected] : sequence) {
            r.consume(bytes.data(), bytes.size());
            ASSERT_TRUE(r.ready());
            EXPECT_EQ(outcome_of(r, default_max_body_size), describe(expected)) << printable(bytes);
            r.reset();
        }
    }
}

// On a reused request, every entry the last head left is overwritten when the
// next head sends its name again, often after an empty value: a keep-alive
// client's heads must never read as lines over empty ones. Only a line of
// the same head after an empty one is, whichever path stored them: names new
// to this head, names kept from the last, with stale entries left or not.
TEST(frame, reused_request_tells_kept_entries_from_lines_over_empty_ones) {
    auto const post = [](std::vector<std::string> lines) { return head("POST / HTTP/1.1", lines); };
    std::vector<std::pair<std::string, want>> const sequence = {
        {post({"Host: h", "Content-Length: 5"}), ok().length(5)},
        {post({"Host: h", "Content-Length: 6"}), ok().length(6)},
        {post({"Host: h", "Content-Length: 6"}), ok().length(6)},
        // Kept entry revived empty while another stays stale, then overwritten.
        {post({"Content-Length: ", "Content-Length: 7", "Host: h"}),
         refused(bad_request, "Multiple Content-Length")},
        {post({"Host: h", "Content-Length: 8"}), ok().length(8)},
        // The last stale entry revived empty, then overwritten.
        {post({"Host: h", "Content-Length: ", "Content-Length: 9"}),
         refused(bad_request, "Multiple Content-Length")},
        // A kept entry revived empty and left so.
        {post({"Host: h", "Content-Length: "}), refused(bad_request, "Invalid Content-Length")},
        // A new name stored empty while stale entries remain, then overwritten.
        {post({"Transfer-Encoding: ", "Transfer-Encoding: chunked", "Host: h"}),
         refused(bad_request, "Multiple Transfer-Encoding")},
        // A new name stored empty after the last stale one went, then overwritten.
        {post({"Host: h", "Transfer-Encoding: chunked", "X: 1", "Y: ", "Y: 2"}), ok().chunked()},
        {post({"Host: h", "Transfer-Encoding: chunked", "X: 1", "Y: 2",
               "Z: ", "content-length: ", "content-length: 3"}),
         refused(bad_request, "Transfer-Encoding with Content-Length")},
        {post({"Host: h", "X: 1", "Y: 2", "Z: ", "content-length: ", "content-length: 3"}),
         refused(bad_request, "Multiple Content-Length")},
        {post({"Host: ", "Host: h"}), refused(bad_request, "Multiple Host")},
        {post({"host: h", "Host: ", "Host: "}), refused(bad_request, "Multiple Host")},
        // Every entry kept, and revived with a value: nothing irregular.
        {post({"Host: h", "Transfer-Encoding: chunked"}), ok().chunked()},
        {post({"Host: h", "Transfer-Encoding: chunked"}), ok().chunked()},
        {post({"Host: h", "Content-Length: 1"}), ok().length(1)},
        // A line skipped before the request line, and the next head without one.
        {" x y\r\n" + post({"Host: h", "Content-Length: 1"}), refused(bad_request, "Invalid request line")},
        {post({"Host: h", "Content-Length: 1"}), ok().length(1)},
    };
    request r;
    for (int round = 0; round < 3; ++round) {
        for (auto const& [bytes, expected] : sequence) {
            ASSERT_EQ(r.consume(bytes.data(), bytes.size()), bytes.size()) << printable(bytes);
            ASSERT_TRUE(r.ready()) << printable(bytes);
            EXPECT_EQ(outcome_of(r, default_max_body_size), describe(expected))
                << round << ": " << printable(bytes);
            r.reset();
        }
    }
}

// A copy frames as the original; the record of irregular lines goes with it.
TEST(frame, a_copy_keeps_what_the_parser_recorded) {
    for (std::string const& bytes :
         {head("POST / HTTP/1.1", {"Host: h", "Content-Length: ", "Content-Length: 5"}),
          " x y\r\n" + head("GET / HTTP/1.1")}) {
        for (bool reused : {false, true}) {
            request r;
            if (reused) {
                // The reuse path keeps the record of its own lines.
                std::string const before = head("POST / HTTP/1.1", {"Host: h", "Content-Length: 1"});
                r.consume(before.data(), before.size());
                r.reset();
            }
            r.consume(bytes.data(), bytes.size());
            ASSERT_TRUE(r.ready());
            std::string const original = outcome_of(r, default_max_body_size);
            EXPECT_NE(original, describe(ok().length(5))) << printable(bytes);
            EXPECT_NE(original, describe(ok())) << printable(bytes);
            request copied(r);
            EXPECT_EQ(outcome_of(copied, default_max_body_size), original);
            request assigned;
            assigned = r;
            EXPECT_EQ(outcome_of(assigned, default_max_body_size), original);
            request moved(std::move(copied));
            EXPECT_EQ(outcome_of(moved, default_max_body_size), original);
        }
    }
}
