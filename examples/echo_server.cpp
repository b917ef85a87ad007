// tarnwell_echo_server: an HTTP/1.1 server on Boost.Asio that answers each
// request with what tarnwell's parser stored of its head.
//
//   tarnwell_echo_server [--address A] [--port P] [--threads N] [--timeout-ms T]
//
// It shows how the parser sits in a server: reads of at most 4096 bytes fed to
// `consume`, the bytes after a head kept as the body or the next pipelined
// request, the whole head bounded, each parse error answered with the status
// the exception carries, and one `request` per connection, reset between
// heads. The rules for bodies, keep-alive and the answers' bytes are in
// echo_rules.hpp.

#include "echo_rules.hpp"

#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/request.hpp>

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;

namespace {

/// Far below the parser's 16000-byte limit on an unfinished line plus a chunk,
/// so a line that straddles two reads never trips it.
constexpr std::size_t read_size = 4096;

/// How long a closing connection keeps reading what the client still sends.
constexpr milliseconds max_drain_time{1000};

void fail(error_code ec, char const* what) { std::cerr << what << ": " << ec.message() << "\n"; }

/// One connection: reads heads and bodies, answers each request in turn.
class session : public std::enable_shared_from_this<session> {
public:
    session(tcp::socket socket, milliseconds timeout)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), timeout_(timeout) {}

    void run() {
        // The socket's executor is this connection's strand: start on it too.
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
            self->watch_deadline();
            self->expire_after(self->timeout_);
            self->do_read();
        });
    }

private:
    /// What the bytes being read belong to, which decides what a timeout means.
    enum class phase { idle, head, body, drain };
    /// What to do once a write has gone out.
    enum class then { read_body, next_request, close };

    // Timeouts: one deadline at a time, set before the operation it bounds. When
    // it passes, the pending operation is cancelled and its handler answers.
    void expire_after(milliseconds d) {
        timed_out_ = false;
        timer_.expires_after(d);
    }

    void watch_deadline() {
        timer_.async_wait([self = shared_from_this()](error_code) { self->on_deadline(); });
    }

    void on_deadline() {
        if (!socket_.is_open()) return; // closed: the last handler lets the session go
        // The wait also ends when expire_after moves the deadline: check the time.
        if (timer_.expiry() <= net::steady_timer::clock_type::now()) {
            timed_out_ = true;
            error_code ec;
            socket_.cancel(ec);
            timer_.expires_at(net::steady_timer::time_point::max());
        }
        watch_deadline();
    }

    void do_read() {
        socket_.async_read_some(net::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->on_read(ec, n);
        });
    }

    void on_read(error_code ec, std::size_t n) {
        if (timed_out_) return on_timeout();
        if (ec) return do_close(); // the client left or reset: nobody to answer
        begin_ = 0;
        end_ = n;
        if (phase_ == phase::drain) return do_read();
        advance();
    }

    void on_timeout() {
        // Nothing half-received means nobody is waiting for an answer.
        if (phase_ == phase::idle || phase_ == phase::drain) return do_close();
        answer_error(408, "Request Timeout");
    }

    /// Moves the buffered bytes through the current request as far as they go,
    /// then reads more or answers.
    void advance() {
        for (;;) {
            if (phase_ == phase::body && body_left_ == 0) return answer();
            if (begin_ == end_) return do_read();
            if (phase_ == phase::idle) {
                // A head's deadline runs from its first byte and is not moved by
                // later reads, so a client trickling bytes cannot hold us.
                phase_ = phase::head;
                expire_after(timeout_);
            }
            if (phase_ == phase::head) {
                if (!feed_head()) return;
            } else {
                // The body is read and thrown away; only its length is echoed.
                auto const n = std::min<std::uint64_t>(body_left_, end_ - begin_);
                begin_ += static_cast<std::size_t>(n);
                body_left_ -= n;
                body_read_ += n;
            }
        }
    }

    /// Feeds the buffered bytes to the parser. Returns false when an answer or
    /// a write has taken over.
    bool feed_head() {
        std::size_t used = 0;
        try {
            used = req_.consume(in_.data() + begin_, end_ - begin_);
        } catch (tarnwell::http::exception const& e) {
            answer_error(static_cast<unsigned>(e.status), e.message);
            return false;
        }
        // `used` stops at the head's end: what follows is the body or the next request.
        begin_ += used;
        head_size_ += used;
        if (head_size_ > echo::max_head_size) {
            answer_error(431, "Request head larger than 65536 bytes");
            return false;
        }
        if (!req_.ready()) return true;

        auto const framing = echo::frame_body(req_);
        if (framing.status != 0) {
            answer_error(framing.status, framing.message);
            return false;
        }
        keep_alive_ = echo::keeps_alive(req_);
        body_left_ = framing.body_length;
        body_read_ = 0;
        phase_ = phase::body;
        if (body_left_ != 0 && begin_ == end_ && echo::expects_continue(req_)) {
            out_.assign(echo::continue_response);
            do_write(then::read_body);
            return false;
        }
        expire_after(timeout_);
        return true;
    }

    void answer() {
        echo::write_echo(out_, echo_, req_, body_read_, keep_alive_);
        do_write(keep_alive_ ? then::next_request : then::close);
    }

    void answer_error(unsigned status, std::string_view message) {
        echo::write_error(out_, status, message);
        do_write(then::close);
    }

    void do_write(then next) {
        next_ = next;
        // A client that never reads must not hold the connection either.
        expire_after(timeout_);
        net::async_write(socket_, net::buffer(out_),
                         [self = shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        if (ec || timed_out_) return do_close();
        switch (next_) {
        case then::read_body:
            expire_after(timeout_);
            return advance();
        case then::next_request:
            // One request object serves the whole connection: reset keeps the
            // storage the last heads grew, so a warm connection parses
            // without allocating.
            req_.reset();
            head_size_ = 0;
            phase_ = phase::idle;
            expire_after(timeout_);
            return advance();
        case then::close:
            return drain();
        }
    }

    /// Closing at once with unread bytes makes the kernel send a reset, which
    /// can destroy the answer still on its way. So stop sending, read and drop
    /// what still comes for a short while, then close.
    void drain() {
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        phase_ = phase::drain;
        expire_after(std::min(timeout_, max_drain_time));
        do_read();
    }

    void do_close() {
        error_code ec;
        socket_.close(ec);
        timer_.cancel();
    }

    tcp::socket socket_;
    net::steady_timer timer_;
    milliseconds const timeout_;
    bool timed_out_ = false;
    phase phase_ = phase::idle;
    then next_ = then::close;

    std::array<char, read_size> in_;
    std::size_t begin_ = 0; // in_[begin_, end_) is read but not yet handled
    std::size_t end_ = 0;

    echo::request req_;
    std::size_t head_size_ = 0;
    bool keep_alive_ = false;
    std::uint64_t body_left_ = 0;
    std::uint64_t body_read_ = 0;

    std::string out_;
    std::string echo_;
};

/// Accepts connections and starts a session for each.
class listener : public std::enable_shared_from_this<listener> {
public:
    /// Throws `boost::system::system_error` when the endpoint cannot be bound.
    listener(net::io_context& ioc, tcp::endpoint endpoint, milliseconds timeout)
        : ioc_(ioc), acceptor_(ioc), timeout_(timeout) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

    void run() { do_accept(); }

private:
    void do_accept() {
        // Each connection gets its own strand, so its handlers and its timer
        // never run at once even with several threads.
        acceptor_.async_accept(
            net::make_strand(ioc_),
            [self = shared_from_this()](error_code ec, tcp::socket s) { self->on_accept(ec, std::move(s)); });
    }

    void on_accept(error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        // One failed accept (out of descriptors, say) must not stop the server.
        if (ec)
            fail(ec, "accept");
        else
            std::make_shared<session>(std::move(socket), timeout_)->run();
        do_accept();
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    milliseconds const timeout_;
};

struct options {
    net::ip::address address = net::ip::make_address_v4("127.0.0.1");
    unsigned short port = 8080;
    int threads = 1;
    milliseconds timeout{10000};
};

template <class T>
bool parse_number(std::string_view text, T min, T max, T& out) {
    T value{};
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    out = value;
    return true;
}

std::optional<options> parse_options(int argc, char* argv[]) {
    options o;
    for (int i = 1; i < argc; i += 2) {
        std::string_view const name = argv[i];
        if (i + 1 == argc) return std::nullopt;
        std::string_view const value = argv[i + 1];
        bool ok = false;
        if (name == "--address") {
            error_code ec;
            o.address = net::ip::make_address(std::string(value), ec);
            ok = !ec;
        } else if (name == "--port") {
            ok = parse_number<unsigned short>(value, 0, 65535, o.port);
        } else if (name == "--threads") {
            ok = parse_number(value, 1, 1024, o.threads);
        } else if (name == "--timeout-ms") {
            long ms = 0;
            ok = parse_number(value, 1L, 24L * 3600 * 1000, ms);
            o.timeout = milliseconds(ms);
        }
        if (!ok) return std::nullopt;
    }
    return o;
}

} // namespace

int main(int argc, char* argv[]) {
    auto const opts = parse_options(argc, argv);
    if (!opts) {
        std::cerr << "usage: tarnwell_echo_server [--address A] [--port P] [--threads N (1-1024)]"
                     " [--timeout-ms T]\n";
        return 2;
    }

    net::io_context ioc{opts->threads};
    std::shared_ptr<listener> server;
    try {
        server = std::make_shared<listener>(ioc, tcp::endpoint(opts->address, opts->port), opts->timeout);
    } catch (boost::system::system_error const& e) {
        std::cerr << "cannot listen on " << opts->address << ":" << opts->port << ": " << e.code().message()
                  << "\n";
        return 1;
    }
    server->run();

    // Stopping the io_context drops every pending handler, and with them the
    // sessions, whose sockets close as they go.
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&ioc](error_code, int) { ioc.stop(); });

    auto const bound = server->local_endpoint();
    std::cout << "listening on " << bound.address() << ":" << bound.port() << std::endl;

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(opts->threads - 1));
    for (int i = 1; i < opts->threads; ++i) threads.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto& t : threads) t.join();
    return 0;
}
