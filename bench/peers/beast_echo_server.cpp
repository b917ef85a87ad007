// beast_echo_server: the example echo server's answers, produced with
// Boost.Beast's parser and serializer, as the peer scripts/load.sh measures
// tarnwell_echo_server against. Not installed.
//
//   beast_echo_server [--address A] [--port P] [--threads N] [--timeout-ms T]
//
// For a plain request it sends the same bytes as tarnwell_echo_server: a 200
// with `Content-Type: text/plain`, `Content-Length`, `Request-Body-Length`
// and the echo's Connection rules, and as body the request line, then one
// `<name>: <value>` line per header name in byte order with repeats folded
// with ", ". Where the two part ways, the load run sends nothing that shows
// it: Beast trims the spaces around a value, refuses and accepts by its own
// rules (answering most refusals with a 400 carrying Beast's message), sends
// no `100 Continue`, and closes a connection that times out without a 408.
//
// Shaped as a production Beast server would be, so the comparison is of the
// libraries rather than of habits: one io_context per thread, each with its
// own SO_REUSEPORT acceptor and its own sessions (no strands, no shared
// locks), TCP_NODELAY on every connection, and one timer per connection armed
// once, moved only when it fires early, rather than re-armed per operation.

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

/// The echo server's bounds on a head and a body.
constexpr std::size_t max_head_size = 64 * 1024;
constexpr std::uint64_t max_body_size = 1024 * 1024;

/// The echo's body: the request line, then the headers in byte order of their
/// names, a name sent more than once folded into one line in arrival order.
class echo_writer {
public:
    void write(std::string& out, http::request<http::string_body> const& req) {
        fields_.clear();
        for (auto const& f : req)
            fields_.emplace_back(std::string_view(f.name_string().data(), f.name_string().size()),
                                 std::string_view(f.value().data(), f.value().size()));
        // Stable, so that repeats keep the order they arrived in.
        std::stable_sort(fields_.begin(), fields_.end(),
                         [](auto const& a, auto const& b) { return a.first < b.first; });

        auto const method = req.method_string();
        auto const target = req.target();
        out.assign(method.data(), method.size()).append(" ").append(target.data(), target.size());
        out.append(" HTTP/").append(std::to_string(req.version() / 10)).append(".");
        out.append(std::to_string(req.version() % 10));
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            bool const repeat = i != 0 && fields_[i].first == fields_[i - 1].first;
            if (repeat)
                out.append(", ");
            else
                out.append("\n").append(fields_[i].first).append(": ");
            out.append(fields_[i].second);
        }
        out.append("\n");
    }

private:
    std::vector<std::pair<std::string_view, std::string_view>> fields_;
};

/// One connection: reads a request, answers it, and again while it is kept.
class session : public std::enable_shared_from_this<session> {
public:
    session(tcp::socket socket, milliseconds timeout)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), timeout_(timeout) {}

    void run() {
        deadline_ = clock_type::now() + timeout_;
        timer_.expires_at(deadline_);
        watch_deadline();
        do_read();
    }

private:
    // The deadline moves forward with every operation, but the timer stays
    // armed where it was: when it fires before the stored deadline it is set
    // again for the rest, so a busy connection touches the timer once per
    // timeout rather than twice per request.
    void watch_deadline() {
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || !self->socket_.is_open()) return;
            if (clock_type::now() >= self->deadline_) return self->do_close();
            self->timer_.expires_at(self->deadline_);
            self->watch_deadline();
        });
    }

    void do_read() {
        deadline_ = clock_type::now() + timeout_;
        // A parser serves one message only.
        parser_.emplace();
        parser_->header_limit(max_head_size);
        parser_->body_limit(max_body_size);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(error_code ec) {
        if (ec == http::error::end_of_stream || ec == net::error::operation_aborted || !socket_.is_open())
            return do_close();
        // A client that reset or vanished has nobody left to answer.
        if (ec && ec.category() != http::make_error_code(http::error::bad_target).category()) return do_close();
        if (ec == http::error::header_limit)
            return answer_error(http::status::request_header_fields_too_large, "Request head larger than 65536 bytes");
        if (ec == http::error::body_limit)
            return answer_error(http::status::payload_too_large, "Request body larger than 1048576 bytes");
        if (ec) return answer_error(http::status::bad_request, ec.message());
        auto const& req = parser_->get();
        if (req.method() == http::verb::connect) return answer_error(http::status::not_implemented, "CONNECT is not supported");
        if (req.find(http::field::transfer_encoding) != req.end())
            return answer_error(http::status::not_implemented, "Transfer-Encoding is not supported");

        bool const keep_alive = req.keep_alive();
        http::response<http::string_body> res{http::status::ok, 11};
        echo_.write(res.body(), req);
        res.set(http::field::content_type, "text/plain");
        res.content_length(res.body().size());
        res.set("Request-Body-Length", std::to_string(req.body().size()));
        if (!keep_alive)
            res.set(http::field::connection, "close");
        else if (req.version() != 11)
            res.set(http::field::connection, "keep-alive");
        // A HEAD answer has the headers of the GET answer and no body.
        if (req.method() == http::verb::head) res.body().clear();
        do_write(std::move(res), keep_alive);
    }

    void answer_error(http::status status, std::string message) {
        http::response<http::string_body> res{status, 11};
        res.body() = std::move(message) + "\n";
        res.set(http::field::content_type, "text/plain");
        res.content_length(res.body().size());
        res.set(http::field::connection, "close");
        do_write(std::move(res), false);
    }

    void do_write(http::response<http::string_body>&& res, bool keep_alive) {
        deadline_ = clock_type::now() + timeout_;
        res_ = std::move(res);
        http::async_write(socket_, res_, [self = shared_from_this(), keep_alive](error_code ec, std::size_t) {
            if (ec || !keep_alive) return self->do_close();
            self->do_read();
        });
    }

    void do_close() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
        timer_.cancel();
    }

    tcp::socket socket_;
    net::steady_timer timer_;
    milliseconds const timeout_;
    clock_type::time_point deadline_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> res_;
    echo_writer echo_;
};

/// Accepts the connections the kernel hands to this thread's socket.
class listener : public std::enable_shared_from_this<listener> {
public:
    /// Throws `boost::system::system_error` when the endpoint cannot be bound.
    listener(net::io_context& ioc, tcp::endpoint endpoint, milliseconds timeout)
        : acceptor_(ioc), retry_(ioc), timeout_(timeout) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        // Every thread listens on the same port; the kernel spreads the
        // connections over their sockets.
        int const on = 1;
        if (::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
            throw boost::system::system_error(error_code(errno, boost::system::system_category()));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

    void run() { do_accept(); }

private:
    void do_accept() {
        acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket s) {
            self->on_accept(ec, std::move(s));
        });
    }

    void on_accept(error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, say: retrying at once would spin. Wait a little.
            retry_.expires_after(milliseconds(200));
            retry_.async_wait([self = shared_from_this()](error_code e) {
                if (!e) self->do_accept();
            });
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<session>(std::move(socket), timeout_)->run();
        do_accept();
    }

    tcp::acceptor acceptor_;
    net::steady_timer retry_;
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
        std::cerr << "usage: beast_echo_server [--address A] [--port P] [--threads N (1-1024)] [--timeout-ms T]\n";
        return 2;
    }

    auto const count = static_cast<std::size_t>(opts->threads);
    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<std::shared_ptr<listener>> listeners;
    tcp::endpoint endpoint(opts->address, opts->port);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            // One thread per context: Asio may leave out its locks.
            contexts.push_back(std::make_unique<net::io_context>(1));
            listeners.push_back(std::make_shared<listener>(*contexts.back(), endpoint, opts->timeout));
            // Port 0 is picked once, by the first socket; the others join it.
            endpoint = listeners.front()->local_endpoint();
        }
    } catch (boost::system::system_error const& e) {
        std::cerr << "cannot listen on " << opts->address << ":" << opts->port << ": " << e.code().message()
                  << "\n";
        return 1;
    }
    for (auto const& l : listeners) l->run();

    net::signal_set signals(*contexts.front(), SIGINT, SIGTERM);
    signals.async_wait([&contexts](error_code, int) {
        for (auto const& c : contexts) c->stop();
    });

    std::cout << "listening on " << endpoint.address() << ":" << endpoint.port() << std::endl;

    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back([&c = *contexts[i]] { c.run(); });
    contexts.front()->run();
    for (auto& t : threads) t.join();
    return 0;
}
