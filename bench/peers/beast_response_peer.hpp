#ifndef TARNWELL_BENCH_PEERS_BEAST_RESPONSE_PEER_HPP
#define TARNWELL_BENCH_PEERS_BEAST_RESPONSE_PEER_HPP

#include <support/canned_responses.hpp>
#include <support/parsed_head.hpp>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace beast_response_peer {

using parser = boost::beast::http::response_parser<boost::beast::http::empty_body>;

// As beast_peer.hpp does for requests: the chunks are gathered in a buffer,
// as a socket read loop would, and the parser is handed the unconsumed front
// each time, until the head is done.
inline bool parse(parser& p, std::vector<std::string> const& chunks) {
    char buffer[16384];
    std::size_t held = 0;
    for (auto const& chunk : chunks) {
        std::memcpy(buffer + held, chunk.data(), chunk.size());
        held += chunk.size();
        boost::beast::error_code ec;
        std::size_t const used = p.put(boost::asio::const_buffer(buffer, held), ec);
        if (ec && ec != boost::beast::http::error::need_more) return false;
        std::memmove(buffer, buffer + used, held - used);
        held -= used;
        if (p.is_header_done()) return true;
    }
    return p.is_header_done();
}

inline tarnwell_support::parsed_response fields_of(parser const& p) {
    auto const& m = p.get();
    tarnwell_support::parsed_response out;
    out.status = static_cast<int>(m.result_int());
    out.reason = std::string(m.reason());
    out.version = "HTTP/" + std::to_string(m.version() / 10) + "." + std::to_string(m.version() % 10);
    for (auto const& field : m)
        tarnwell_support::fold_header(out.headers, std::string(field.name_string()),
                                      std::string_view(field.value().data(), field.value().size()));
    return out;
}

} // namespace beast_response_peer

#endif
