#include <tarnwell/http/response.hpp>

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/leading_empty_lines.hpp>

#include <support/printable.hpp>
#include <support/response_corpus.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What real servers sent, read as a client reads it: each answer's head,
// its framing for the method that asked, its body, and the next answer after
// a reset; the bytes fed whole, a byte at a time and cut in two at every
// offset. Every reading must be the one the capture recorded.

namespace {

namespace http = tarnwell::http;
using http::parser::body;
using http::parser::framing;
using http::parser::header_table;
using http::parser::response;
using tarnwell_support::corpus_body;
using tarnwell_support::expected_answer;
using tarnwell_support::response_case;

std::vector<response_case> const& corpus() {
    static auto const cases = tarnwell_support::load_response_corpus(TARNWELL_RESPONSES_DIR);
    return cases;
}

struct answer_read {
    int status = 0;
    std::string reason, version;
    header_table headers;
    std::size_t head_size = 0;
    framing f;
    std::uint64_t body_size = 0;
};

struct reading {
    std::vector<answer_read> answers;
    std::string error; // a fault, or where the bytes ran out
};

// Feeds `chunks`, each in a heap block of exactly its size, to one head
// parser (behind the skipper of empty lines before a status line) and one
// decoder as a client's loop does: head, frame_response with
// the method of the request answered, body, reset, next head. The peer's
// close after the last byte is told with finish(); a tunnel ends the reading.
reading read_all(std::vector<std::string_view> const& chunks, std::vector<expected_answer> const& expected) {
    reading out;
    http::parser::leading_empty_lines skip;
    response head;
    body decoder;
    answer_read current;
    bool in_body = false, tunnel = false;
    auto const end_answer = [&] {
        current.body_size = decoder.size();
        tunnel = current.f.tunnel;
        out.answers.push_back(std::move(current));
        current = answer_read{};
        head.reset();
        decoder.reset();
        skip.reset();
        in_body = false;
    };
    try {
        for (std::string_view chunk : chunks) {
            std::unique_ptr<char[]> block(new char[chunk.size() + 1]);
            std::copy(chunk.begin(), chunk.end(), block.get());
            std::size_t at = 0;
            while (at < chunk.size() && !tunnel) {
                char const* const p = block.get() + at;
                std::size_t const n = chunk.size() - at;
                if (!in_body) {
                    std::size_t const used = skip.consume(head, p, n);
                    if (used > n) return out.error = "head took more than its chunk", out;
                    current.head_size += used;
                    at += used;
                    if (!head.ready()) continue;
                    if (out.answers.size() >= expected.size()) return out.error = "more answers than expected", out;
                    current.status = head.get_status();
                    current.reason = head.get_reason();
                    current.version = head.get_version();
                    current.headers = head.get_headers();
                    current.f = http::parser::frame_response(head, expected[out.answers.size()].method);
                    decoder.start(current.f);
                    in_body = true;
                } else {
                    std::size_t const used = decoder.consume(p, n, [&](std::string_view v) {
                        if (v.data() < p || v.data() + v.size() > p + n) out.error = "payload outside the chunk";
                    });
                    at += used;
                }
                if (decoder.done()) end_answer();
            }
            if (tunnel) break;
        }
        if (in_body && !tunnel) {
            decoder.finish();
            end_answer();
        } else if (!tunnel && current.head_size != 0) {
            out.error = "the bytes end inside a head";
        }
    } catch (http::exception const& e) {
        out.error = "threw " + std::to_string(static_cast<int>(e.status)) + " " + e.message;
    }
    return out;
}

// The table a head of these field lines gives: names as sent, repeated names
// folded with ", " in arrival order.
header_table table_of(std::vector<std::pair<std::string, std::string>> const& fields) {
    header_table t;
    for (auto const& [name, value] : fields) {
        auto& stored = t[name];
        if (stored.empty())
            stored = value;
        else
            stored += ", " + value;
    }
    return t;
}

char const* kind_name(framing::kind_type k) {
    static char const* const names[] = {"none", "length", "chunked", "until_close"};
    return names[k];
}

char const* kind_name(corpus_body k) {
    static char const* const names[] = {"none", "length", "chunked", "until_close"};
    return names[static_cast<int>(k)];
}

void expect_reading(reading const& r, response_case const& c, std::string const& how) {
    SCOPED_TRACE(c.server + "/" + c.name + ", " + how);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.answers.size(), c.answers.size());
    for (std::size_t i = 0; i < r.answers.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i));
        answer_read const& got = r.answers[i];
        expected_answer const& want = c.answers[i];
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.version, want.version);
        EXPECT_EQ(got.headers, table_of(want.fields));
        EXPECT_EQ(got.head_size, want.head_size);
        // A Content-Length of 0 frames no body, as it does for a request.
        bool const empty_length = want.kind == corpus_body::length && want.content_length == 0u;
        EXPECT_EQ(kind_name(got.f.kind), std::string(kind_name(empty_length ? corpus_body::none : want.kind)));
        if (want.kind == corpus_body::length) {
            EXPECT_EQ(got.f.content_length, *want.content_length);
        }
        EXPECT_EQ(got.f.keep_alive, want.keep_alive);
        EXPECT_EQ(got.f.tunnel, want.tunnel);
        EXPECT_EQ(got.body_size, want.body_size);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST(ResponseCorpus, EveryCaptureReadsAsRecorded) {
    ASSERT_FALSE(corpus().empty());
    for (auto const& c : corpus()) {
        std::string_view const bytes = c.response;
        expect_reading(read_all({bytes}, c.answers), c, "whole");
        std::vector<std::string_view> bytewise;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytewise.push_back(bytes.substr(i, 1));
        expect_reading(read_all(bytewise, c.answers), c, "a byte at a time");
        for (std::size_t at = 1; at < bytes.size(); ++at) {
            // Long bodies: every offset near the ends, every 61st between.
            if (bytes.size() > 2048 && at > 1024 && bytes.size() - at > 1024 && at % 61 != 0) continue;
            expect_reading(read_all({bytes.substr(0, at), bytes.substr(at)}, c.answers), c,
                           "cut at " + std::to_string(at));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The captures hold what the rules must accept; say which, so that a corpus
// captured again that loses one of them is noticed.
TEST(ResponseCorpus, HoldsWhatRealServersSendThatAStrictReaderMustTake) {
    bool empty_reason = false, code_over_599 = false, lower_case_name = false, head_without_length = false,
         empty_chunked_302 = false, no_content_with_type = false, interim_100 = false, until_close = false;
    for (auto const& c : corpus()) {
        for (auto const& a : c.answers) {
            empty_reason |= a.reason.empty();
            code_over_599 |= a.status >= 600;
            interim_100 |= a.status == 100;
            until_close |= a.kind == corpus_body::until_close;
            empty_chunked_302 |= a.status == 302 && a.kind == corpus_body::chunked && a.body_size == 0;
            bool length = false, type = false;
            for (auto const& [name, value] : a.fields) {
                lower_case_name |= name == "Content-length" || name == "content-type" || name == "content-length";
                length |= http::detail::equals_ignoring_case(name, "content-length") ||
                          http::detail::equals_ignoring_case(name, "transfer-encoding");
                type |= http::detail::equals_ignoring_case(name, "content-type");
            }
            head_without_length |= a.method == "HEAD" && !length && a.keep_alive;
            no_content_with_type |= (a.status == 204 || a.status == 304) && type;
        }
    }
    EXPECT_TRUE(empty_reason);
    EXPECT_TRUE(code_over_599);
    EXPECT_TRUE(lower_case_name);
    EXPECT_TRUE(head_without_length);
    EXPECT_TRUE(empty_chunked_302);
    EXPECT_TRUE(no_content_with_type);
    EXPECT_TRUE(interim_100);
    EXPECT_TRUE(until_close);
}
