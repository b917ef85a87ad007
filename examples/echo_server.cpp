// tarnwell_echo_server: an HTTP/1.1 server on Boost.Asio that answers each
// request with what tarnwell's parser stored of its head.
//
//   tarnwell_echo_server [--address A] [--port P] [--threads N] [--timeout-ms T] [--max-connections C]
//
// It shows how the library sits in a server: reads of at most 4096 bytes fed
// to `consume`, the whole head bounded, `frame` deciding how the body is
// delimited and whether the connection stays, the bytes after the head fed to
// `body` up to the body's end and the rest kept for the next pipelined
// request, each fault answered with the status its exception carries, and one
// `request` and one `body` per connection, reset between requests. The
// server's limits and the answers' bytes are in echo_rules.hpp; the listener,
// the threads and shutdown, which every example server shares, in
// asio_plumbing.hpp.

#include "asio_plumbing.hpp"
#include "echo_rules.hpp"

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/leading_empty_lines.hpp>
#include <tarnwell/http/request.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using namespace plumbing;

namespace {

/// Far below the parser's 16000-byte limit on an unfinished line plus a chunk,
/// so a line that straddles two reads never trips it.
constexpr std::size_t read_size = 4096;

/// How long a closing connection keeps reading what the client still sends.
constexpr milliseconds max_drain_time{1000};

/// Answers to pipelined requests are gathered into one write up to this size.
constexpr std::size_t max_gathered_output = 16 * 1024;

/// What an idle connection may keep of the storage its answers grew.
constexpr std::size_t idle_buffer_size = 4096;

/// One connection: reads heads and bodies, answers each request in turn.
class session : public connection, public std::enable_shared_from_this<session> {
public:
    session(socket_type socket, milliseconds timeout)
        : socket_(std::move(socket)), deadline_(socket_.get_executor()), timeout_(timeout) {}

    void run() override {
        // Without it, the second of two answers written while the first is
        // unacknowledged waits for the client's delayed ACK.
        error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        socket_.non_blocking(true, ec); // for flush(), whose write must not wait
        wait_for_input();
    }

    void stop() override {
        stopping_ = true;
        if (phase_ == phase::idle && !writing_) do_close();
    }

private:
    /// What the bytes being read belong to, which decides what a timeout means.
    enum class phase { idle, head, body, drain };

    friend class plumbing::deadline;

    void set_deadline(clock_type::time_point when) { deadline_.set(when, *this); }

    void deadline_passed() {
        error_code ec;
        socket_.cancel(ec); // the pending read or write ends, and its handler answers
    }

    void wait_for_input() {
        if (phase_ == phase::idle) {
            // Between requests: a large head or answer must not pin its
            // buffers for as long as the client stays connected.
            if (out_.capacity() > idle_buffer_size) std::string().swap(out_);
            if (echo_.capacity() > idle_buffer_size) std::string().swap(echo_);
            set_deadline(clock_type::now() + timeout_);
        }
        // Without the read that cannot succeed: see `reader`.
        reads_.read(socket_, in_.data(), in_.size(), &session::read_done, this, shared_from_this());
    }

    static void read_done(void* self, error_code ec, std::size_t n) { static_cast<session*>(self)->on_read(ec, n); }

    void on_read(error_code ec, std::size_t n) {
        if (deadline_.expired()) return on_timeout();
        if (ec) return do_close(); // the client left or reset: nobody to answer
        begin_ = 0;
        end_ = n;
        if (phase_ == phase::drain) return wait_for_input();
        advance();
    }

    void on_timeout() {
        // Nothing half-received means nobody is waiting for an answer.
        if (phase_ == phase::idle || phase_ == phase::drain) return do_close();
        answer_error(echo::status::request_timeout, "Request Timeout");
    }

    /// Moves the buffered bytes through as many requests as they hold,
    /// gathering their answers, then writes them or reads more.
    void advance() {
        for (;;) {
            if (phase_ == phase::body && body_.done()) {
                if (!answer()) return;
                continue;
            }
            if (begin_ == end_) return out_.empty() ? wait_for_input() : flush();
            if (out_.size() >= max_gathered_output) return flush();
            if (phase_ == phase::idle) {
                // A head's deadline runs from its first byte and is not moved by
                // later reads, so a client trickling bytes cannot hold us.
                phase_ = phase::head;
                phase_deadline_ = clock_type::now() + timeout_;
                set_deadline(phase_deadline_);
            }
            if (!(phase_ == phase::head ? feed_head() : feed_body())) return;
        }
    }

    /// Feeds the buffered bytes to the parser, then reads the framing of a
    /// head once it is ready. Returns false when an answer or a write has
    /// taken over.
    bool feed_head() {
        std::size_t used = 0;
        try {
            // Empty lines before the request line (a client's CR LF after a
            // body) are skipped, counted into the head and timed with it.
            used = empty_lines_.consume(req_, in_.data() + begin_, end_ - begin_);
        } catch (tarnwell::http::exception const& e) {
            answer_error(e.status, e.message);
            return false;
        }
        // `used` stops at the head's end: what follows is the body or the next request.
        begin_ += used;
        head_size_ += used;
        if (head_size_ > echo::max_head_size) {
            answer_error(echo::status::request_header_fields_too_large,
                         "Request head larger than 65536 bytes");
            return false;
        }
        if (!req_.ready()) return true;

        try {
            framing_ = tarnwell::http::parser::frame(req_, echo::max_body_size);
        } catch (tarnwell::http::exception const& e) {
            // Where the body ends is unknown: after this answer nothing more
            // is read as a request.
            answer_error(e.status, e.message);
            return false;
        }
        if (framing_.connect) {
            // A 2xx would tell the client its tunnel is open; this is no proxy.
            answer_error(echo::status::not_implemented, "CONNECT is not supported");
            return false;
        }
        // An upgrade is answered like any other request: the echo ignores it.
        body_.start(framing_);
        phase_ = phase::body;
        phase_deadline_ = clock_type::now() + timeout_;
        set_deadline(phase_deadline_);
        if (!body_.done() && begin_ == end_ && framing_.expect_continue) {
            echo::write_continue(out_);
            flush();
            return false;
        }
        return true;
    }

    /// Feeds the buffered bytes to the body decoder, which stops at the
    /// body's end: what follows is the next request. The payload is thrown
    /// away; only its length is echoed.
    bool feed_body() {
        try {
            begin_ += body_.consume(in_.data() + begin_, end_ - begin_, [](std::string_view) {});
        } catch (tarnwell::http::exception const& e) {
            answer_error(e.status, e.message);
            return false;
        }
        return true;
    }

    /// Adds the answer to the request just read. Returns false when the
    /// connection closes after it.
    bool answer() {
        bool const keep_alive = framing_.keep_alive && !stopping_;
        echo::write_echo(out_, echo_, req_, body_.size(), keep_alive, framing_.version_minor);
        if (!keep_alive) {
            closing_ = true;
            flush();
            return false;
        }
        // One request object serves the whole connection: reset keeps the
        // storage the last heads grew, so a warm connection parses without
        // allocating.
        req_.reset();
        empty_lines_.reset();
        body_.reset();
        head_size_ = 0;
        phase_ = phase::idle;
        return true;
    }

    void answer_error(echo::status::value code, std::string_view message) {
        echo::write_error(out_, code, message);
        closing_ = true;
        flush();
    }

    void flush() {
        // A client that never reads must not hold the connection either.
        set_deadline(clock_type::now() + timeout_);
        // Answers nearly always fit in the socket's buffer.
        write_now_or_later(socket_, out_, writing_, [self = shared_from_this()](error_code ec) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        writing_ = false;
        if (ec || deadline_.expired()) return do_close();
        if (closing_) return drain();
        out_.clear();
        if (stopping_ && phase_ == phase::idle && begin_ == end_) return do_close();
        // Back to the deadline of what is being read; a body's restarts once
        // the client has had our 100 Continue or the answers before it.
        if (phase_ == phase::body) phase_deadline_ = clock_type::now() + timeout_;
        if (phase_ != phase::idle) set_deadline(phase_deadline_);
        advance();
    }

    /// Closing at once with unread bytes makes the kernel send a reset, which
    /// can destroy the answer still on its way. So stop sending, read and drop
    /// what still comes for a short while, then close.
    void drain() {
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        phase_ = phase::drain;
        set_deadline(clock_type::now() + std::min(timeout_, max_drain_time));
        wait_for_input();
    }

    void do_close() {
        error_code ec;
        socket_.close(ec);
        deadline_.stop();
    }

    socket_type socket_;
    deadline deadline_;
    milliseconds const timeout_;
    clock_type::time_point phase_deadline_; // of the head or body being read
    phase phase_ = phase::idle;
    bool writing_ = false;
    bool closing_ = false;  // the answers being written end the connection
    bool stopping_ = false; // the server is shutting down

    reader reads_;
    std::array<char, read_size> in_;
    std::size_t begin_ = 0; // in_[begin_, end_) is read but not yet handled
    std::size_t end_ = 0;

    echo::request req_;
    tarnwell::http::parser::leading_empty_lines empty_lines_;
    std::size_t head_size_ = 0;
    tarnwell::http::parser::framing framing_;
    tarnwell::http::parser::body body_;

    std::string out_; // answers gathered for the next write
    std::string echo_;
};

} // namespace

int main(int argc, char* argv[]) {
    options opts;
    if (!parse_options(argc, argv, opts, [](std::string_view, std::string_view) { return false; })) {
        std::cerr << "usage: tarnwell_echo_server " << common_usage << "\n";
        return 2;
    }
    return serve(opts, [timeout = opts.timeout](socket_type socket, std::size_t) {
        return std::make_shared<session>(std::move(socket), timeout);
    });
}
