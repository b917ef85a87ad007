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
// server's limits and the answers' bytes are in echo_rules.hpp.
//
// Each of the N threads runs its own io_context with its own connections, so
// a connection's handlers always run on one thread and need no strand; one
// listener hands accepted sockets to the threads in turn.

#include "echo_rules.hpp"

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/leading_empty_lines.hpp>
#include <tarnwell/http/request.hpp>

#include <boost/asio.hpp>
#include <boost/intrusive/list.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Every I/O object runs on one io_context's executor: naming it, instead of
// the type-erased default, lets each handler go straight to the scheduler.
using executor = net::io_context::executor_type;
using socket_type = net::basic_stream_socket<tcp, executor>;
using acceptor_type = net::basic_socket_acceptor<tcp, executor>;
using clock_type = std::chrono::steady_clock;
using timer_type = net::basic_waitable_timer<clock_type, net::wait_traits<clock_type>, executor>;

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

/// Connections accepted in one pass before the thread serves others again.
constexpr int accept_burst = 64;

/// How long accepting stops when the process or system is out of descriptors
/// or memory: long enough not to spin, short enough to serve again soon.
constexpr milliseconds accept_pause{250};

void fail(error_code ec, char const* what) { std::cerr << what << ": " << ec.message() << "\n"; }

class listener;

using session_hook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

/// One connection: reads heads and bodies, answers each request in turn.
class session : public std::enable_shared_from_this<session>, public session_hook {
public:
    session(socket_type socket, milliseconds timeout, std::weak_ptr<listener> owner)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          timeout_(timeout),
          owner_(std::move(owner)) {}

    ~session();

    void run() {
        // Without it, the second of two answers written while the first is
        // unacknowledged waits for the client's delayed ACK.
        error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        socket_.non_blocking(true, ec); // for flush(), whose write must not wait
        wait_for_input();
    }

    /// Shutting down: a connection between requests closes now, one inside a
    /// request closes after answering it.
    void stop() {
        stopping_ = true;
        if (phase_ == phase::idle && !writing_) do_close();
    }

private:
    /// What the bytes being read belong to, which decides what a timeout means.
    enum class phase { idle, head, body, drain };

    // Timeouts. Every phase stores its deadline; one timer, armed for no later
    // than that, checks it when it fires and is armed again for the rest. A
    // deadline moved later is only stored, so a kept-alive request costs no
    // timer system call; the timer is moved only for an earlier deadline.
    void set_deadline(clock_type::time_point when) {
        timed_out_ = false;
        deadline_ = when;
        if (when < armed_) arm(when);
    }

    void arm(clock_type::time_point when) {
        armed_ = when;
        timer_.expires_at(when); // the wait this replaces ends as operation_aborted
        timer_.async_wait([self = shared_from_this()](error_code ec) { self->on_timer(ec); });
    }

    void on_timer(error_code ec) {
        if (ec == net::error::operation_aborted || !socket_.is_open()) return;
        if (clock_type::now() < deadline_) return arm(deadline_);
        armed_ = clock_type::time_point::max();
        timed_out_ = true;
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
        socket_.async_read_some(net::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->on_read(ec, n);
        });
    }

    void on_read(error_code ec, std::size_t n) {
        if (timed_out_) return on_timeout();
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
            out_.append(echo::continue_response);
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
        // Answers nearly always fit in the socket's buffer: written at once,
        // they go on without a trip through the event loop, which would cost
        // it an extra poll. Only what does not fit waits for the socket.
        error_code ec;
        std::size_t const written = socket_.write_some(net::buffer(out_), ec);
        if (ec != net::error::would_block && (ec || written == out_.size())) return on_write(ec);
        writing_ = true;
        net::async_write(socket_, net::buffer(out_) + written,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        writing_ = false;
        if (ec || timed_out_) return do_close();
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
        timer_.cancel();
    }

    socket_type socket_;
    timer_type timer_;
    milliseconds const timeout_;
    std::weak_ptr<listener> const owner_;
    clock_type::time_point deadline_;                              // of the operation pending
    clock_type::time_point armed_ = clock_type::time_point::max(); // when the timer fires
    clock_type::time_point phase_deadline_;                        // of the head or body being read
    bool timed_out_ = false;
    phase phase_ = phase::idle;
    bool writing_ = false;
    bool closing_ = false;  // the answers being written end the connection
    bool stopping_ = false; // the server is shutting down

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

/// One thread's share of the server: its io_context and its connections.
struct worker {
    // Destroyed in reverse: the context first, and with it the sessions it
    // still holds, which leave this list as they go.
    boost::intrusive::list<session, boost::intrusive::constant_time_size<false>> sessions;
    bool stopping = false;
    net::io_context context{1};
    net::executor_work_guard<executor> busy = net::make_work_guard(context);

    /// On this worker's thread.
    void start(socket_type socket, milliseconds timeout, std::weak_ptr<listener> owner) {
        auto s = std::make_shared<session>(std::move(socket), timeout, std::move(owner));
        sessions.push_back(*s);
        s->run();
        if (stopping) s->stop();
    }

    /// On this worker's thread: closes idle connections, lets the others
    /// finish their request; run() returns when the last one has gone.
    void stop() {
        stopping = true;
        for (auto& s : sessions) s.stop(); // closing only cancels handlers: none runs, none leaves the list
        busy.reset();
    }
};

/// Accepts connections and hands them to the workers in turn.
class listener : public std::enable_shared_from_this<listener> {
public:
    /// Throws `boost::system::system_error` when the endpoint cannot be bound.
    listener(std::vector<std::unique_ptr<worker>>& workers, tcp::endpoint endpoint, milliseconds timeout,
             long max_connections)
        : workers_(workers),
          acceptor_(workers[0]->context),
          pause_(workers[0]->context),
          timeout_(timeout),
          max_connections_(max_connections) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
        // For the accepts after the first of a pass, which must not block.
        acceptor_.non_blocking(true);
    }

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

    /// The calls below run on the first worker's thread, except release().
    void run() { do_accept(); }

    void stop() {
        stopped_ = true;
        error_code ec;
        acceptor_.close(ec);
        pause_.cancel();
    }

    /// A session has ended, on any thread. At the limit, the listener waits
    /// for this before it accepts again.
    void release() {
        if (open_.fetch_sub(1) == max_connections_)
            net::post(acceptor_.get_executor(), [this] {
                if (!accepting_ && !stopped_) do_accept();
            });
    }

private:
    void do_accept() {
        accepting_ = true;
        acceptor_.async_accept(next_worker().context, [this](error_code ec, socket_type socket) {
            on_accept(ec, std::move(socket));
        });
    }

    void on_accept(error_code ec, socket_type socket) {
        accepting_ = false;
        if (stopped_) return;
        if (ec) return on_accept_error(ec);
        hand_off(std::move(socket));
        // A burst of new connections is served at once, not one accept for
        // every turn of the event loop.
        for (int i = 1; i < accept_burst && open_.load() < max_connections_; ++i) {
            socket_type more(next_worker().context);
            acceptor_.accept(more, ec);
            if (ec == net::error::would_block) break;
            if (ec) return on_accept_error(ec);
            hand_off(std::move(more));
        }
        // At the limit, release() resumes.
        if (open_.load() < max_connections_) do_accept();
    }

    void hand_off(socket_type socket) {
        in_trouble_ = false;
        open_.fetch_add(1);
        auto& w = next_worker();
        next_ = (next_ + 1) % workers_.size();
        net::post(w.context,
                  [&w, s = std::move(socket), timeout = timeout_, owner = weak_from_this()]() mutable {
                      w.start(std::move(s), timeout, std::move(owner));
                  });
    }

    void on_accept_error(error_code ec) {
        // Out of descriptors or memory, accept fails at once for as long as it
        // lasts: retrying would spin a core and flood the log. So pause, and
        // say so once until an accept succeeds again.
        bool const out_of_resources =
            ec.category() == boost::system::system_category() &&
            (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM);
        if (!in_trouble_) fail(ec, out_of_resources ? "accept (pausing)" : "accept");
        in_trouble_ = true;
        if (!out_of_resources) return do_accept(); // a connection's own fault: try the next
        accepting_ = true;
        pause_.expires_after(accept_pause);
        pause_.async_wait([this](error_code ec) {
            accepting_ = false;
            if (!ec && !stopped_ && open_.load() < max_connections_) do_accept();
        });
    }

    worker& next_worker() { return *workers_[next_]; }

    std::vector<std::unique_ptr<worker>>& workers_;
    acceptor_type acceptor_;
    timer_type pause_;
    milliseconds const timeout_;
    long const max_connections_;
    std::atomic<long> open_{0};
    std::size_t next_ = 0;
    bool accepting_ = false; // an accept or a pause is pending
    bool stopped_ = false;
    bool in_trouble_ = false; // accept failed and has not succeeded since
};

session::~session() {
    if (auto l = owner_.lock()) l->release();
}

struct options {
    net::ip::address address = net::ip::make_address_v4("127.0.0.1");
    unsigned short port = 8080;
    int threads = 1;
    milliseconds timeout{10000};
    long max_connections = 0; // 0: from the descriptor limit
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
        } else if (name == "--max-connections") {
            ok = parse_number(value, 1L, 100'000'000L, o.max_connections);
        }
        if (!ok) return std::nullopt;
    }
    return o;
}

/// One descriptor per connection fits under the process's limit, beside the
/// three standard streams, the listener, the signal descriptor, three for
/// each io_context (epoll, its wake-up event, its timer: one context per
/// thread and one for signals) and 8 to spare for descriptors inherited.
long connections_the_descriptor_limit_allows(int threads) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1'000'000;
    long const margin = 3 + 1 + 1 + 3 * (threads + 1L) + 8;
    return std::max(1L, static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 100'000'000)) - margin);
}

} // namespace

int main(int argc, char* argv[]) {
    // SIGINT and SIGTERM are blocked in every thread from the start and read
    // from a descriptor by the main thread's io_context, so no handler runs
    // at an arbitrary point in some thread. (ThreadSanitizer, for one, defers
    // a handler that interrupts running code, at times until the next signal.)
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto opts = parse_options(argc, argv);
    if (!opts) {
        std::cerr << "usage: tarnwell_echo_server [--address A] [--port P] [--threads N (1-1024)]"
                     " [--timeout-ms T] [--max-connections C]\n";
        return 2;
    }
    if (opts->max_connections == 0)
        opts->max_connections = connections_the_descriptor_limit_allows(opts->threads);

    std::vector<std::unique_ptr<worker>> workers;
    for (int i = 0; i < opts->threads; ++i) workers.push_back(std::make_unique<worker>());
    std::shared_ptr<listener> server;
    try {
        server = std::make_shared<listener>(workers, tcp::endpoint(opts->address, opts->port), opts->timeout,
                                            opts->max_connections);
    } catch (boost::system::system_error const& e) {
        std::cerr << "cannot listen on " << opts->address << ":" << opts->port << ": " << e.code().message()
                  << "\n";
        return 1;
    }
    server->run();

    // The first signal lets every connection finish its request and stops
    // accepting; the second stops the threads at once, dropping their
    // handlers and with them the sessions, whose sockets close as they go.
    net::io_context control{1};
    net::posix::stream_descriptor signals(control, ::signalfd(-1, &stop_signals, SFD_CLOEXEC));
    signalfd_siginfo received{};
    bool stopping = false;
    std::function<void()> wait_for_signal = [&] {
        net::async_read(signals, net::buffer(&received, sizeof received), [&](error_code ec, std::size_t) {
            if (ec) return; // cancelled: every thread is done
            if (stopping) {
                for (auto& w : workers) w->context.stop();
                return;
            }
            stopping = true;
            // Every connection learns it first, so once no connection is
            // accepted any more, every answer still to come says that it closes.
            auto left = std::make_shared<std::atomic<std::size_t>>(workers.size());
            for (auto& w : workers)
                net::post(w->context, [&server, &workers, &w = *w, left] {
                    w.stop();
                    if (left->fetch_sub(1) == 1)
                        net::post(workers[0]->context, [&server] { server->stop(); });
                });
            wait_for_signal();
        });
    };
    wait_for_signal();

    auto const bound = server->local_endpoint();
    std::cout << "listening on " << bound.address() << ":" << bound.port() << std::endl;

    std::size_t running = workers.size();
    std::vector<std::thread> threads;
    threads.reserve(workers.size());
    for (auto& w : workers)
        threads.emplace_back([&, &w = *w] {
            w.context.run();
            net::post(control, [&] {
                if (--running == 0) signals.cancel(); // all done: nothing left to wait for
            });
        });
    control.run();
    for (auto& t : threads) t.join();
    return 0;
}
