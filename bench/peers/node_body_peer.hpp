#ifndef TARNWELL_BENCH_PEERS_NODE_BODY_PEER_HPP
#define TARNWELL_BENCH_PEERS_NODE_BODY_PEER_HPP

// The Node.js http-parser reading a whole request, head and body: `on_body`
// appends each run of payload to a string the caller owns.

#include <http_parser.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace node_body_peer {

struct state {
    std::string* out = nullptr;
    bool done = false;
};

inline http_parser_settings const& settings() {
    static http_parser_settings const s = [] {
        http_parser_settings s{};
        http_parser_settings_init(&s);
        s.on_body = [](http_parser* p, char const* at, std::size_t n) {
            static_cast<state*>(p->data)->out->append(at, n);
            return 0;
        };
        s.on_message_complete = [](http_parser* p) {
            static_cast<state*>(p->data)->done = true;
            // Stop at the message's end, as a server does before the next one.
            http_parser_pause(p, 1);
            return 0;
        };
        return s;
    }();
    return s;
}

// Reads of `read_size` bytes from `message`, each handed to the parser.
inline bool parse(std::string_view message, std::size_t read_size, std::string& out) {
    state st;
    st.out = &out;
    http_parser p;
    http_parser_init(&p, HTTP_REQUEST);
    p.data = &st;
    for (std::size_t at = 0; at < message.size() && !st.done; at += read_size) {
        std::size_t const n = std::min(read_size, message.size() - at);
        http_parser_execute(&p, &settings(), message.data() + at, n);
        auto const err = HTTP_PARSER_ERRNO(&p);
        if (err != HPE_OK && !(err == HPE_PAUSED && st.done)) return false;
    }
    return st.done;
}

} // namespace node_body_peer

#endif
