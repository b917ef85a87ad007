#ifndef TARNWELL_BENCH_PEERS_BEAST_BODY_PEER_HPP
#define TARNWELL_BENCH_PEERS_BEAST_BODY_PEER_HPP

// Boost.Beast's request parser reading a whole request, head and body, with a
// body type that appends the payload to a string the caller owns, so that it
// copies the payload once, as the other rows do.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace beast_body_peer {

namespace http = boost::beast::http;

struct append_body {
    using value_type = std::string*;

    struct reader {
        value_type& target;

        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : target(body) {}

        void init(boost::optional<std::uint64_t> const&, boost::beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(ConstBufferSequence const& buffers, boost::beast::error_code& ec) {
            std::size_t n = 0;
            for (auto const b : boost::beast::buffers_range_ref(buffers)) {
                target->append(static_cast<char const*>(b.data()), b.size());
                n += b.size();
            }
            ec = {};
            return n;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }
    };
};

using parser = http::request_parser<append_body>;

// Reads of `read_size` bytes from `message`: Beast takes what it can of the
// bytes not yet consumed and leaves a cut chunk line for the next read. They
// stay where they are, as in a buffer that is never compacted, so nothing is
// moved. A new parser per message, as Beast requires.
inline bool parse(std::string_view message, std::size_t read_size, std::string& out) {
    parser p;
    p.eager(true);
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.get().body() = &out;
    std::size_t used = 0, read = 0;
    while (!p.is_done()) {
        if (read == message.size()) return false;
        read = std::min(read + read_size, message.size());
        while (used < read && !p.is_done()) {
            boost::beast::error_code ec;
            used += p.put(boost::asio::const_buffer(message.data() + used, read - used), ec);
            if (ec == http::error::need_more) break;
            if (ec) return false;
        }
    }
    return true;
}

} // namespace beast_body_peer

#endif
