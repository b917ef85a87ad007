#ifndef TARNWELL_BENCH_PEERS_BEAST_WRITER_PEER_HPP
#define TARNWELL_BENCH_PEERS_BEAST_WRITER_PEER_HPP

// Boost.Beast writing a head: a message built field by field, then its
// header serialized into a string through `serializer` in split mode (the
// header alone, the body left to later calls), as a server that writes a
// head and then streams its body does.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace beast_writer_peer {

namespace http = boost::beast::http;

using request = http::request<http::empty_body>;
using response = http::response<http::empty_body>;

/// Appends the header of `message` to `out`.
template <bool is_request>
void serialize_header(std::string& out, http::message<is_request, http::empty_body> const& message) {
    http::serializer<is_request, http::empty_body> sr{message};
    sr.split(true);
    boost::beast::error_code ec;
    while (!ec && !sr.is_header_done()) {
        sr.next(ec, [&](boost::beast::error_code&, auto const& buffers) {
            std::size_t n = 0;
            for (auto const b : boost::beast::buffers_range_ref(buffers)) {
                out.append(static_cast<char const*>(b.data()), b.size());
                n += b.size();
            }
            sr.consume(n);
        });
    }
}

} // namespace beast_writer_peer

#endif
