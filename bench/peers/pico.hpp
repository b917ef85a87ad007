#ifndef TARNWELL_BENCH_PEERS_PICO_HPP
#define TARNWELL_BENCH_PEERS_PICO_HPP

// The picohttpparser functions the benchmarks call. Debian ships the parser
// inside libh2o-evloop, which exports them but installs no header, so they
// are declared here. A wrong layout shows before any timing: the rows check
// every span these calls return against the expected fields, and the chunked
// decoder runs inside guard bytes that must come back untouched
// (bench/peers/pico_peer.hpp).

#include <cstddef>
#include <sys/types.h>

extern "C" {

struct phr_header {
    char const* name;
    std::size_t name_len;
    char const* value;
    std::size_t value_len;
};

// A request head in buf[0, len): the head's length once it is complete, -2
// while it is not, -1 when it is malformed. `num_headers` holds the room in
// `headers` going in and the count coming out; `last_len` is how much of the
// buffer the previous call saw, 0 on the first.
int phr_parse_request(char const* buf, std::size_t len, char const** method, std::size_t* method_len,
                      char const** path, std::size_t* path_len, int* minor_version, phr_header* headers,
                      std::size_t* num_headers, std::size_t last_len);

// Zero-initialised before the first call; set `consume_trailer` to read the
// trailer section and its empty line too.
struct phr_chunked_decoder {
    std::size_t bytes_left_in_chunk;
    char consume_trailer;
    char hex_count_;
    char state_;
};

// Decodes chunked data in place: on return buf[0, *bufsz) holds the payload
// decoded from this call's bytes. Returns -2 while the body goes on, -1 on a
// malformed body, and at its end the count of bytes after it, which stay
// undecoded at buf + *bufsz.
ssize_t phr_decode_chunked(phr_chunked_decoder* decoder, char* buf, std::size_t* bufsz);
}

#endif
