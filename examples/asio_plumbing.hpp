#ifndef TARNWELL_EXAMPLES_ASIO_PLUMBING_HPP
#define TARNWELL_EXAMPLES_ASIO_PLUMBING_HPP

// What every example server does around its HTTP logic, the same for each:
// its command line, one thread and io_context per worker, the listener that
// hands accepted sockets to the workers in turn, the bound on connections the
// descriptor limit allows, and shutdown on a signal. A program supplies one
// `connection` per accepted socket and calls `serve`.
//
// Each of the N threads runs its own io_context with its own connections, so
// a connection's handlers always run on one thread and need no strand.

#include <boost/asio.hpp>
#include <boost/intrusive/list.hpp>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <algorithm>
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
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace plumbing {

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

/// Connections accepted in one pass before the thread serves others again.
constexpr int accept_burst = 64;

/// How long accepting stops when the process or system is out of descriptors
/// or memory: long enough not to spin, short enough to serve again soon.
constexpr milliseconds accept_pause{250};

inline void fail(error_code ec, char const* what) { std::cerr << what << ": " << ec.message() << "\n"; }

// ------------------------------------------------------------ command line

/// What every example server is told on its command line.
struct options {
    net::ip::address address = net::ip::make_address_v4("127.0.0.1");
    unsigned short port = 8080;
    int threads = 1;
    milliseconds timeout{10000};
    long max_connections = 0; // 0: from the descriptor limit
};

/// `text` as a number within [min, max], all of it digits.
template <class T>
bool parse_number(std::string_view text, T min, T max, T& out) {
    T value{};
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    out = value;
    return true;
}

/// Reads `--name value` pairs: the common ones into `o`, every other pair
/// given to `more(name, value)`, which returns whether it knows the name and
/// the value is valid. False on a name nobody knows, a value missing or bad.
template <class More>
bool parse_options(int argc, char* argv[], options& o, More&& more) {
    for (int i = 1; i < argc; i += 2) {
        std::string_view const name = argv[i];
        if (i + 1 == argc) return false;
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
        } else {
            ok = more(name, value);
        }
        if (!ok) return false;
    }
    return true;
}

/// The usage text of the common options, after the program's name.
inline constexpr char const* common_usage =
    "[--address A] [--port P] [--threads N (1-1024)] [--timeout-ms T] [--max-connections C]";

// ---------------------------------------------------------------- deadlines

/// A connection's one timer for all its deadlines. Each phase stores its
/// deadline; the timer, armed for no later than that, checks it when it fires
/// and is armed again for the rest. A deadline moved later is only stored, so
/// a kept-alive request costs no timer system call; the timer is moved only
/// for an earlier deadline. When the deadline passes, `expired()` turns true
/// and the owner's `deadline_passed()` runs, which cancels what is pending.
class deadline {
public:
    explicit deadline(executor ex) : timer_(std::move(ex)) {}

    /// `owner` derives from std::enable_shared_from_this: the pending wait
    /// keeps it alive.
    template <class Owner>
    void set(clock_type::time_point when, Owner& owner) {
        expired_ = false;
        deadline_ = when;
        if (when < armed_) arm(when, owner);
    }

    bool expired() const noexcept { return expired_; }

    /// The connection closes: no deadline runs any more.
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }

private:
    template <class Owner>
    void arm(clock_type::time_point when, Owner& owner) {
        armed_ = when;
        timer_.expires_at(when); // the wait this replaces ends as operation_aborted
        timer_.async_wait([this, self = owner.shared_from_this()](error_code ec) {
            if (ec == net::error::operation_aborted || stopped_) return;
            if (clock_type::now() < deadline_) return arm(deadline_, *self);
            armed_ = clock_type::time_point::max();
            expired_ = true;
            self->deadline_passed();
        });
    }

    timer_type timer_;
    clock_type::time_point deadline_;                              // of the operation pending
    clock_type::time_point armed_ = clock_type::time_point::max(); // when the timer fires
    bool expired_ = false;
    bool stopped_ = false;
};

// ------------------------------------------------------------------ writing

/// Writes `data` at once when the socket, which must be non-blocking, takes
/// it all: without a trip through the event loop, which would cost an extra
/// poll and a handler allocation. Only what does not fit waits for the
/// socket, with `pending` set meanwhile. Calls `done(error_code)` either way,
/// before returning or once the rest is written; `data` must stay put until
/// then, and `done` clears `pending`.
template <class Done>
void write_now_or_later(socket_type& socket, std::string_view data, bool& pending, Done&& done) {
    error_code ec;
    std::size_t const written = socket.write_some(net::buffer(data.data(), data.size()), ec);
    if (ec != net::error::would_block && (ec || written == data.size())) return done(ec);
    pending = true;
    net::async_write(socket, net::buffer(data.data(), data.size()) + written,
                     [done = std::forward<Done>(done)](error_code ec, std::size_t) mutable { done(ec); });
}

// ------------------------------------------------------------------ reading

#if defined(BOOST_ASIO_HAS_EPOLL) && BOOST_ASIO_VERSION == 101800
#define TARNWELL_EXAMPLES_QUIET_READS 1

namespace reactor_access {

// What the reader below needs of Asio's epoll reactor has no accessor: an
// explicit instantiation may name a private member, and hands out a pointer
// to it.
using net::detail::epoll_reactor;
using descriptor_state = std::remove_pointer_t<epoll_reactor::per_descriptor_data>;

template <class Tag, typename Tag::type M>
struct expose {
    friend typename Tag::type member(Tag) { return M; }
};

/// Per socket and kind of operation: whether the next one is tried at once
/// (set by every readiness event) or waits for one.
struct try_now {
    using type = bool (descriptor_state::*)[epoll_reactor::max_ops];
    friend type member(try_now);
};
template struct expose<try_now, &descriptor_state::try_speculative_>;

/// The events the socket is registered for.
struct registered {
    using type = std::uint32_t descriptor_state::*;
    friend type member(registered);
};
template struct expose<registered, &descriptor_state::registered_events_>;

/// The events of the readiness being handled, while its operations run.
struct ready_events {
    using type = unsigned int net::detail::scheduler_operation::*;
    friend type member(ready_events);
};
template struct expose<ready_events, &net::detail::scheduler_operation::task_result_>;

struct epoll_descriptor {
    using type = int epoll_reactor::*;
    friend type member(epoll_descriptor);
};
template struct expose<epoll_descriptor, &epoll_reactor::epoll_fd_>;

// The socket's state in its reactor, also without an accessor: a pointer to
// the protected member, taken inside a class derived from the socket's.
struct socket_access : socket_type {
    static auto& implementation(socket_type& s) {
        return (s.*&socket_access::impl_).get_implementation();
    }
};

} // namespace reactor_access
#endif

/// One socket's reads, one at a time, each like `async_read_some` into the
/// buffer given, but without the read that cannot succeed. Asio tries every
/// read at once, then waits for readiness if nothing was there; after a read
/// that emptied the socket the try always fails, one `recv` of EAGAIN per
/// read. Here a read that finds the socket empty tells the reactor so, by the
/// flag the reactor sets again on the socket's next readiness event, and the
/// next read waits without a call. Empty means: EAGAIN, or fewer bytes than
/// asked (a TCP socket hands out all it holds) in answer to a readiness event
/// that reported neither the peer's end nor an error, which may wait behind
/// the bytes with no event of their own; the socket is registered for the
/// peer's end (EPOLLRDHUP) at its first read for that. Anything else leaves
/// the next read to try at once. The operation lives as long as its owner and
/// serves every read, so reading allocates nothing.
///
/// `keep` is held while a read is pending; the callback gets `target`, the
/// error (`operation_aborted` once the socket is closed or cancelled, never
/// when the program is torn down with the read pending) and the byte count.
#if defined(TARNWELL_EXAMPLES_QUIET_READS)
class reader : net::detail::reactor_op {
#else
class reader {
#endif
public:
    using callback = void (*)(void* target, error_code ec, std::size_t n);

#if defined(TARNWELL_EXAMPLES_QUIET_READS)
    reader() : reactor_op(error_code(), &reader::do_perform, &reader::do_complete) {}
#else
    reader() = default;
#endif
    reader(reader const&) = delete;
    reader& operator=(reader const&) = delete;

    void read(socket_type& s, char* data, std::size_t size, callback cb, void* target, std::shared_ptr<void> keep) {
        data_ = data;
        size_ = size;
        to(cb, target, std::move(keep));
        pending_ = true;
        performed_ = false;
#if defined(TARNWELL_EXAMPLES_QUIET_READS)
        ec_ = error_code();
        bytes_transferred_ = 0;
        auto& impl = reactor_access::socket_access::implementation(s);
        socket_ = impl.socket_;
        descriptor_ = impl.reactor_data_;
        auto& reactor = net::use_service<net::detail::epoll_reactor>(s.get_executor().context());
        if (descriptor_) hear_the_end(reactor);
        starting_ = true;
        reactor.start_op(net::detail::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, this, true, true);
        starting_ = false;
#else
        s.async_read_some(net::buffer(data, size), [this](error_code ec, std::size_t n) {
            performed_ = true;
            finish(true, ec, n);
        });
#endif
    }

#if defined(TARNWELL_EXAMPLES_QUIET_READS)
    /// Moves a pending read that nothing has reached yet (`waiting()`) to
    /// another buffer, callback, target and holder: another owner takes over
    /// the socket.
    void to(char* data, std::size_t size, callback cb, void* target, std::shared_ptr<void> keep) {
        data_ = data;
        size_ = size;
        to(cb, target, std::move(keep));
    }
#endif

    /// A read is pending: its callback has not run.
    bool pending() const noexcept { return pending_; }

    /// A read is pending and nothing has reached it yet: neither bytes, nor
    /// the end, nor an error.
    bool waiting() const noexcept { return pending_ && !performed_; }

private:
    void to(callback cb, void* target, std::shared_ptr<void> keep) {
        callback_ = cb;
        target_ = target;
        keep_ = std::move(keep);
    }

    void finish(bool deliver, error_code ec, std::size_t n) {
        pending_ = false;
        // The callback may end the owner, and this with it.
        auto keep = std::move(keep_);
        if (deliver) callback_(target_, ec, n);
    }

#if defined(TARNWELL_EXAMPLES_QUIET_READS)
    /// Nothing more is in the socket: the next read waits for an event.
    void emptied() { (descriptor_->*member(reactor_access::try_now{}))[net::detail::epoll_reactor::read_op] = false; }

    /// Registers the socket for EPOLLRDHUP too, once, so that an event tells
    /// when the peer's end waits behind the bytes read. Asio registers every
    /// socket with the events it keeps, and rewrites them from that set.
    void hear_the_end(net::detail::epoll_reactor& reactor) {
        std::uint32_t& events = descriptor_->*member(reactor_access::registered{});
        if (events == 0 || (events & EPOLLRDHUP)) return;
        epoll_event ev{};
        ev.events = events | EPOLLRDHUP;
        ev.data.ptr = descriptor_;
        if (::epoll_ctl(reactor.*member(reactor_access::epoll_descriptor{}), EPOLL_CTL_MOD, socket_, &ev) == 0)
            events = ev.events;
    }

    /// The readiness event being handled holds nothing but bytes to read.
    bool only_bytes_ready() const {
        auto const* op = (net::detail::scheduler_operation const*)descriptor_; // a private base
        return ((op->*member(reactor_access::ready_events{})) & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0;
    }

    // Called by the reactor, under its lock for the socket: once at the
    // start, then on each readiness event until it is done.
    static status do_perform(reactor_op* base) {
        auto* self = static_cast<reader*>(base);
        for (;;) {
            ssize_t const n = ::recv(self->socket_, self->data_, self->size_, MSG_DONTWAIT);
            if (n >= 0) {
                self->bytes_transferred_ = static_cast<std::size_t>(n);
                if (n == 0)
                    self->ec_ = net::error::eof;
                else if (static_cast<std::size_t>(n) < self->size_ && !self->starting_ && self->only_bytes_ready())
                    self->emptied();
                self->performed_ = true;
                return done;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                self->emptied();
                return not_done;
            }
            self->ec_ = error_code(errno, boost::system::system_category());
            self->performed_ = true;
            return done;
        }
    }

    static void do_complete(void* owner, net::detail::operation* base, error_code const&, std::size_t) {
        auto* self = static_cast<reader*>(static_cast<reactor_op*>(base));
        self->finish(owner != nullptr, self->ec_, self->bytes_transferred_);
    }

    int socket_ = -1;
    reactor_access::descriptor_state* descriptor_ = nullptr;
    bool starting_ = false; // the reactor tries the read as it starts: no event is being handled
#endif
    char* data_ = nullptr;
    std::size_t size_ = 0;
    callback callback_ = nullptr;
    void* target_ = nullptr;
    std::shared_ptr<void> keep_;
    bool pending_ = false;
    bool performed_ = false;
};

// ------------------------------------------------------------- connections

class listener;

using connection_hook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

/// Base of a program's connection, owned by a shared_ptr from its handlers.
/// Its worker lists it, so that shutdown reaches it; the listener counts it
/// until it is destroyed, on its worker's thread.
class connection : public connection_hook {
public:
    connection() = default;
    connection(connection const&) = delete;
    connection& operator=(connection const&) = delete;
    virtual ~connection();

    /// Starts its first read, on its worker's thread.
    virtual void run() = 0;

    /// Shutting down: a connection between requests closes now, one inside a
    /// request closes after answering it.
    virtual void stop() = 0;

private:
    friend struct worker;
    std::weak_ptr<listener> owner_;
};

/// Makes the connection for an accepted socket, on the thread of the worker
/// whose index it is given.
using connection_factory = std::function<std::shared_ptr<connection>(socket_type, std::size_t worker)>;

/// One thread's share of the server: its io_context and its connections.
struct worker {
    explicit worker(std::size_t i) : index(i) {}

    std::size_t const index;
    // Destroyed in reverse: the context first, and with it the connections it
    // still holds, which leave this list as they go.
    boost::intrusive::list<connection, boost::intrusive::constant_time_size<false>> connections;
    bool stopping = false;
    net::io_context context{1};
    net::executor_work_guard<executor> busy = net::make_work_guard(context);

    /// On this worker's thread.
    void start(connection_factory const& make, socket_type socket, std::weak_ptr<listener> owner) {
        auto c = make(std::move(socket), index);
        c->owner_ = std::move(owner);
        connections.push_back(*c);
        c->run();
        if (stopping) c->stop();
    }

    /// On this worker's thread: closes idle connections, lets the others
    /// finish their request; run() returns when the last one has gone.
    void stop() {
        stopping = true;
        for (auto& c : connections) c.stop(); // closing only cancels handlers: none runs, none leaves the list
        busy.reset();
    }
};

/// Accepts connections and hands them to the workers in turn.
class listener : public std::enable_shared_from_this<listener> {
public:
    /// Throws `boost::system::system_error` when the endpoint cannot be bound.
    listener(std::vector<std::unique_ptr<worker>>& workers, tcp::endpoint endpoint, long max_connections,
             connection_factory make)
        : workers_(workers),
          acceptor_(workers[0]->context),
          pause_(workers[0]->context),
          max_connections_(max_connections),
          make_(std::move(make)) {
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

    /// A connection has ended, on any thread. At the limit, the listener
    /// waits for this before it accepts again.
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
        net::post(w.context, [&w, s = std::move(socket), make = &make_, owner = weak_from_this()]() mutable {
            w.start(*make, std::move(s), std::move(owner));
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
    long const max_connections_;
    connection_factory const make_;
    std::atomic<long> open_{0};
    std::size_t next_ = 0;
    bool accepting_ = false; // an accept or a pause is pending
    bool stopped_ = false;
    bool in_trouble_ = false; // accept failed and has not succeeded since
};

inline connection::~connection() {
    if (auto l = owner_.lock()) l->release();
}

// ------------------------------------------------------------------ serving

/// Connections the descriptor limit allows when each holds
/// `descriptors_per_connection`, beside the three standard streams, the
/// listener, the signal descriptor, three for each io_context (epoll, its
/// wake-up event, its timer: one context per thread and one for signals) and
/// 8 to spare for descriptors inherited.
inline long connections_the_descriptor_limit_allows(int threads, int descriptors_per_connection) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1'000'000;
    long const margin = 3 + 1 + 1 + 3 * (threads + 1L) + 8;
    long const left = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 100'000'000)) - margin;
    return std::max(1L, left / descriptors_per_connection);
}

/// What a program adds to `serve` beside its connections.
struct hooks {
    /// Descriptors one connection may hold (a proxy's: its client's and its upstream's).
    int descriptors_per_connection = 1;
    /// On a worker's thread, when it starts shutting down, after its
    /// connections have been told: what else it holds must let it go (a pool
    /// of idle upstream connections, say).
    std::function<void(std::size_t worker)> on_stop;
    /// On a worker's thread once its loop has ended, gracefully or after the
    /// second signal: what it holds must close before its io_context goes.
    std::function<void(std::size_t worker)> on_exit;
};

/// Listens on `o`'s address and port and serves until a signal, on
/// `o.threads` threads; prints `listening on ADDR:PORT` once bound. The first
/// SIGINT or SIGTERM stops accepting and lets every connection finish its
/// request, the second stops at once. Returns the exit status: 0, or 1 (with
/// one line on standard error) when the address cannot be bound.
inline int serve(options o, connection_factory make, hooks h = {}) {
    // SIGINT and SIGTERM are blocked in every thread from the start and read
    // from a descriptor by the main thread's io_context, so no handler runs
    // at an arbitrary point in some thread. (ThreadSanitizer, for one, defers
    // a handler that interrupts running code, at times until the next signal.)
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (o.max_connections == 0)
        o.max_connections = connections_the_descriptor_limit_allows(o.threads, h.descriptors_per_connection);

    std::vector<std::unique_ptr<worker>> workers;
    for (int i = 0; i < o.threads; ++i) workers.push_back(std::make_unique<worker>(workers.size()));
    std::shared_ptr<listener> server;
    try {
        server = std::make_shared<listener>(workers, tcp::endpoint(o.address, o.port), o.max_connections,
                                            std::move(make));
    } catch (boost::system::system_error const& e) {
        std::cerr << "cannot listen on " << o.address << ":" << o.port << ": " << e.code().message() << "\n";
        return 1;
    }
    server->run();

    // The first signal lets every connection finish its request and stops
    // accepting; the second stops the threads at once, dropping their
    // handlers and with them the connections, whose sockets close as they go.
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
                net::post(w->context, [&server, &workers, &w = *w, &h, left] {
                    w.stop();
                    if (h.on_stop) h.on_stop(w.index);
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
            if (h.on_exit) h.on_exit(w.index);
            net::post(control, [&] {
                if (--running == 0) signals.cancel(); // all done: nothing left to wait for
            });
        });
    control.run();
    for (auto& t : threads) t.join();
    return 0;
}

} // namespace plumbing

#endif
