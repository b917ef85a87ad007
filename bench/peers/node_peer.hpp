/*
 * Parses a request head with http_parser, gathering the pieces its callbacks deliver into owned
 * strings. The parser's data pointer leads each callback to the caller's state, where the target
 * grows directly and a header waits in name and value until the next one begins or the head ends.
 * Nothing here resets the state, so each head needs a new one.
 */
#ifndef TARNWELL_BENCH_PEERS_NODE_PEER_HPP
#define TARNWELL_BENCH_PEERS_NODE_PEER_HPP

#include <support/parsed_head.hpp>

#include <http_parser.h>

#include <string>
#include <vector>

// The Node.js http-parser is a callback parser that owns nothing; to compare
// like with like, its callbacks build the same owned map of strings plus
// method, target and version that tarnwell keeps.
namespace node_peer {

using tarnwell_support::fold_header;
using tarnwell_support::parsed_head;
struct state {
    parsed_head head;
    std::string name, value;
    bool in_value = false;
    bool done = false;

    void flush() {
        // With no header pending this does nothing, so a head without headers adds no empty entry.
        if (!name.empty() || in_value) fold_header(head.headers, std::move(name), value);
        name.clear();
        value.clear();
        in_value = false;
    }
};

inline state& of(http_parser* p) { return *static_cast<state*>(p->data); }

inline http_parser_settings const& settings() {
    static http_parser_settings const s = [] {
        http_parser_settings s{};
        http_parser_settings_init(&s);
        s.on_url = [](http_parser* p, char const* at, std::size_t n) {
            of(p).head.target.append(at, n);
            return 0;
        };
        s.on_header_field = [](http_parser* p, char const* at, std::size_t n) {
            state& st = of(p);
            // A token cut across chunks arrives in several calls: "Ho" then "st" append to one
            // name. Only a name piece after a value starts a new header.
            if (st.in_value) st.flush();
            st.name.append(at, n);
            return 0;
        };
        s.on_header_value = [](http_parser* p, char const* at, std::size_t n) {
            state& st = of(p);
            st.in_value = true;
            st.value.append(at, n);
            return 0;
        };
        s.on_headers_complete = [](http_parser* p) {
            state& st = of(p);
            // No further name follows the last header, so it is stored here.
            st.flush();
            st.head.method = http_method_str(static_cast<http_method>(p->method));
            st.head.version = "HTTP/" + std::to_string(p->http_major) + "." + std::to_string(p->http_minor);
            st.done = true;
            return 0;
        };
        return s;
    }();
    return s;
}

inline bool parse(state& st, std::vector<std::string> const& chunks) {
    http_parser p;
    http_parser_init(&p, HTTP_REQUEST);
    p.data = &st;
    for (auto const& chunk : chunks) {
        std::size_t const used = http_parser_execute(&p, &settings(), chunk.data(), chunk.size());
        if (HTTP_PARSER_ERRNO(&p) != HPE_OK) return false;
        // Chunks after the one that completes the head are not parsed.
        if (st.done) return true;
        if (used != chunk.size()) return false;
    }
    return st.done;
}

} // namespace node_peer

#endif
