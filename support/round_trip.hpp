#ifndef TARNWELL_SUPPORT_ROUND_TRIP_HPP
#define TARNWELL_SUPPORT_ROUND_TRIP_HPP

// A message written through tarnwell's writer and read back by its readers:
// `recorder` makes the writer's calls on one string, keeps what each accepted
// call wrote and checks that each refused one changed nothing; `read_back`
// feeds the bytes to `request` or `response`, `frame` or `frame_response`
// and `body`, cut as a socket might deliver them; `difference` says where
// the two part. Shared by the writer's tests and its fuzz target; no test
// framework here.

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/constants.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>
#include <tarnwell/http/response.hpp>
#include <tarnwell/http/writer.hpp>

#include <support/cuts.hpp>
#include <support/field_list.hpp>
#include <support/printable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell_support {

namespace http = tarnwell::http;

/// What the writer accepted, call by call.
struct written {
    bool request = true;
    bool started = false; // a start line was written
    std::string method, target, reason;
    int code = 0, minor = 1;
    field_list lines; // the field lines, Content-Length and Transfer-Encoding among them
    bool ended = false;
    http::parser::framing framing; // what `end` returned
    std::string request_method;    // the method a response answers
    bool body_started = false, finished = false;
    std::string payload;
    field_list trailers;
};

/// The writer's calls on one string, each returning whether it was accepted.
/// A refused call must throw `http::exception` with status 500 and change
/// nothing: not `out`, not what the writer reports; the first call that
/// breaks that is named in `broken`.
class recorder {
public:
    std::string out;
    written w;
    std::string last_refusal; // the message of the last refused call
    std::string broken;       // "" while every refusal kept its promise

    bool request_line(std::string_view method, std::string_view target, int minor = 1) {
        return attempt([&] {
            head.request_line(method, target, minor);
            w.request = true;
            w.started = true;
            w.method.assign(method);
            w.target.assign(target);
            w.minor = minor;
        });
    }

    bool status_line(int code, std::string_view reason, int minor = 1) {
        return attempt([&] {
            head.status_line(code, reason, minor);
            w.request = false;
            w.started = true;
            w.code = code;
            w.reason.assign(reason);
            w.minor = minor;
        });
    }

    bool field(std::string_view name, std::string_view value) {
        return attempt([&] {
            head.field(name, value);
            w.lines.emplace_back(name, value);
        });
    }

    bool content_length(std::uint64_t size) {
        return attempt([&] {
            head.content_length(size);
            w.lines.emplace_back("Content-Length", std::to_string(size));
        });
    }

    bool chunked() {
        return attempt([&] {
            head.chunked();
            w.lines.emplace_back("Transfer-Encoding", "chunked");
        });
    }

    bool end(std::string_view request_method = {}) {
        return attempt([&] {
            w.framing = head.end(request_method);
            w.ended = true;
            w.request_method.assign(request_method);
        });
    }

    /// Starts the body in the framing `end` returned.
    void start_body() {
        body.start(w.framing);
        w.body_started = true;
    }

    bool write(std::string_view data) {
        return attempt([&] {
            body.write(out, data);
            w.payload.append(data);
        });
    }

    bool trailer(std::string_view name, std::string_view value) {
        return attempt([&] {
            body.trailer(name, value);
            w.trailers.emplace_back(name, value);
        });
    }

    bool finish() {
        return attempt([&] {
            body.finish(out);
            w.finished = true;
        });
    }

    bool done() const noexcept { return body.done(); }

private:
    template <class Call>
    bool attempt(Call call) {
        std::string const before = out;
        bool const done_before = body.done();
        try {
            call();
            return true;
        } catch (http::exception const& e) {
            last_refusal = e.message;
            if (e.status != http::status_code::internal_server_error) note("a refusal without status 500");
            if (std::string(e.what()) != e.message) note("what() differs from the message");
            if (out != before) note("a refused call changed out");
            if (body.done() != done_before) note("a refused call changed done()");
        }
        return false;
    }

    void note(char const* what) {
        if (broken.empty()) broken = std::string(what) + " (\"" + last_refusal + "\")";
    }

    http::writer::head head{out};
    http::writer::body body;
};

/// What the readers made of the bytes.
struct read_result {
    std::string error; // a reader's refusal, "" when none
    int status = 0;
    bool head_ready = false;
    std::string method, target, version, reason;
    int code = 0;
    field_list lines;
    http::parser::framing framing;
    std::string transfer_codings; // the framing's, kept past the head's life
    std::string payload;
    bool body_done = false;
    field_list trailers;
    std::size_t leftover = 0; // bytes after the message's end
};

/// Feeds `bytes` cut by `plan` (support/cuts.hpp; empty: whole), each chunk
/// in a heap block of exactly its size, to the head reader `w` calls for,
/// then its framing (`max_body_size` given to it) to a body decoder, and
/// tells the decoder of the close when the writer finished an `until_close`
/// body.
inline read_result read_back(written const& w, std::string_view bytes, std::vector<std::size_t> const& plan = {},
                             std::uint64_t max_body_size = http::parser::default_max_body_size) {
    read_result r;
    http::parser::request req;
    http::parser::response resp;
    resp.set_max_head_size(std::numeric_limits<std::size_t>::max());
    http::parser::body decoder;
    auto const sink = [&r](std::string_view v) { r.payload.append(v.data(), v.size()); };
    std::size_t head_fed = 0;
    try {
        for (std::string_view chunk : cut_by_plan(bytes, plan)) {
            std::unique_ptr<char[]> block(new char[chunk.empty() ? 1 : chunk.size()]);
            std::copy(chunk.begin(), chunk.end(), block.get());
            char const* p = block.get();
            std::size_t left = chunk.size();
            if (!r.head_ready) {
                // The request reader takes at most `max_header_size` bytes
                // with what it holds: a server that bounds the head there
                // feeds it no more, whatever it read.
                std::size_t const take = w.request ? std::min(left, http::max_header_size - head_fed) : left;
                std::size_t const n = w.request ? req.consume(p, take) : resp.consume(p, take);
                head_fed += n;
                p += n;
                left -= n;
                r.head_ready = w.request ? req.ready() : resp.ready();
                if (!r.head_ready) {
                    if (left != 0) r.error = "the head runs past the request reader's bound";
                    if (left != 0) break;
                    continue;
                }
                r.framing = w.request ? http::parser::frame(req, max_body_size)
                                      : http::parser::frame_response(resp, w.request_method, max_body_size);
                r.transfer_codings.assign(r.framing.transfer_codings);
                decoder.start(r.framing);
            }
            std::size_t const n = decoder.consume(p, left, sink);
            r.leftover += left - n;
        }
        if (r.head_ready && w.finished && r.framing.kind == http::parser::framing::until_close) decoder.finish();
    } catch (http::exception const& e) {
        r.error = e.message;
        r.status = static_cast<int>(e.status);
    }
    r.body_done = r.head_ready && decoder.done();
    r.trailers = list_of(decoder.fields());
    if (w.request) {
        r.method = req.get_method();
        r.target = req.get_uri();
        r.version = req.get_version();
        r.lines = list_of(req.fields());
    } else {
        r.code = resp.get_status();
        r.reason = resp.get_reason();
        r.version = resp.get_version();
        r.lines = list_of(resp.fields());
    }
    return r;
}

inline std::string describe(http::parser::framing const& f) {
    static char const* const kinds[] = {"none", "length", "chunked", "until_close"};
    return std::string("{") + kinds[f.kind] + " length=" + std::to_string(f.content_length) +
           " minor=" + std::to_string(f.version_minor) + " keep_alive=" + std::to_string(f.keep_alive) +
           " expect=" + std::to_string(f.expect_continue) + " upgrade=" + std::to_string(f.upgrade) +
           " connect=" + std::to_string(f.connect) + " tunnel=" + std::to_string(f.tunnel) +
           " max=" + std::to_string(f.max_body_size) + " codings=\"" + printable(f.transfer_codings) +
           "\" from_response=" + std::to_string(f.from_response) + "}";
}

inline std::string describe_lines(field_list const& lines) {
    std::string s;
    for (auto const& [name, value] : lines) s += "[\"" + printable(name) + "\": \"" + printable(value) + "\"]";
    return s;
}

/// Where what was read parts from what was written, "" when nowhere: the
/// start line, the field lines, the framing `end` returned (the reader given
/// `max_body_size`), the payload and the trailers, and no byte past the end.
/// A head not ended yet must not read as complete; a body not finished reads
/// as the bytes written so far.
inline std::string difference(written const& w, read_result const& r,
                              std::uint64_t max_body_size = http::parser::default_max_body_size) {
    if (!r.error.empty()) return "a reader refused it: " + std::to_string(r.status) + " \"" + r.error + "\"";
    if (r.head_ready != w.ended) return w.ended ? "the head did not end" : "the head ended early";
    if (!w.ended) return "";
    std::string const version = w.minor == 0 ? "HTTP/1.0" : "HTTP/1.1";
    if (r.version != version) return "version \"" + printable(r.version) + "\"";
    if (w.request) {
        if (r.method != w.method) return "method \"" + printable(r.method) + "\"";
        if (r.target != w.target) return "target \"" + printable(r.target) + "\"";
    } else {
        if (r.code != w.code) return "status " + std::to_string(r.code);
        if (r.reason != w.reason) return "reason \"" + printable(r.reason) + "\"";
    }
    if (r.lines != w.lines) return "field lines " + describe_lines(r.lines) + ", written " + describe_lines(w.lines);
    http::parser::framing expected = w.framing;
    if (expected.max_body_size != http::parser::default_max_body_size) return "end() gave another limit";
    expected.max_body_size = max_body_size;
    auto const& f = r.framing;
    if (f.kind != expected.kind || f.content_length != expected.content_length ||
        f.version_minor != expected.version_minor || f.keep_alive != expected.keep_alive ||
        f.expect_continue != expected.expect_continue || f.upgrade != expected.upgrade ||
        f.connect != expected.connect || f.max_body_size != expected.max_body_size || f.tunnel != expected.tunnel ||
        r.transfer_codings != expected.transfer_codings || f.from_response != expected.from_response)
        return "framing " + describe(f) + ", end() gave " + describe(expected);
    if (r.payload != w.payload) return "payload \"" + printable(r.payload) + "\"";
    bool const finished = w.finished || (f.kind == http::parser::framing::length && w.payload.size() == f.content_length) ||
                          f.kind == http::parser::framing::none;
    if (r.body_done != finished) return r.body_done ? "the body ended early" : "the body did not end";
    // Trailers go out with the last chunk.
    field_list const trailers = w.finished ? w.trailers : field_list();
    if (r.trailers != trailers)
        return "trailers " + describe_lines(r.trailers) + ", written " + describe_lines(trailers);
    if (r.leftover != 0) return std::to_string(r.leftover) + " bytes past the message's end";
    return "";
}

} // namespace tarnwell_support

#endif
