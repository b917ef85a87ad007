#ifndef TARNWELL_BENCH_PEERS_LLHTTP_PEER_HPP
#define TARNWELL_BENCH_PEERS_LLHTTP_PEER_HPP

// llhttp, three ways: callbacks that only record where each part of a head
// lies, callbacks that store the head into the same owned map tarnwell
// keeps, and a whole request read with its body appended to a string. The
// calls are defined in llhttp_peer.cpp, the one file that includes llhttp's
// header (it declares the same enumerators as http-parser's); here its parser
// is storage of a size that file checks.

#include "../head_spans.hpp"

#include <tarnwell/http/header_table.hpp>

#include <support/parsed_head.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace llhttp_peer {

struct parser_storage {
    alignas(8) unsigned char bytes[128];
};

// Kept for the whole connection; reset for each head, the reset timed.
struct span_reader {
    span_reader();
    span_reader(span_reader const&) = delete; // llhttp holds its address
    span_reader& operator=(span_reader const&) = delete;
    bool parse(std::vector<std::string> const& chunks);
    tarnwell_support::parsed_head fields() const;

    parser_storage parser;
    tarnwell_bench::head_spans head;
    tarnwell_bench::read_buffer buffer;
    int last; // the kind of the last span recorded
    bool done;
};

// The span callbacks, and what a server takes from llhttp besides the spans
// once a head is complete: keep-alive, Content-Length, chunked and upgrade
// as llhttp works them out (read in on_headers_complete: llhttp clears them
// when a message without a body ends), and the Host value, looked up among
// the spans without case. Kept for the connection, as `span_reader` is.
struct framing_reader : span_reader {
    framing_reader();
    bool parse(std::vector<std::string> const& chunks);

    bool keep_alive = false, chunked = false, upgrade = false;
    std::uint64_t content_length = 0;
    std::string_view host;
};

// New for each head, as a fresh `request` is: the parser initialised, the
// fields stored as tarnwell stores them (repeated names folded with ", ").
struct map_reader {
    bool parse(std::vector<std::string> const& chunks);
    tarnwell_support::parsed_head fields() const;

    parser_storage parser;
    std::string method, target, version;
    tarnwell::http::parser::header_table headers;
    std::string name, value;
    bool done = false;
};

// One parser for the connection, reset for each request; `on_body` appends
// each run of payload to `out`.
struct body_reader {
    body_reader();
    body_reader(body_reader const&) = delete; // llhttp holds its address
    body_reader& operator=(body_reader const&) = delete;
    bool parse(std::string_view message, std::size_t read_size, std::string& out);

    parser_storage parser;
    std::string* out = nullptr;
    bool done = false;
};

} // namespace llhttp_peer

#endif
