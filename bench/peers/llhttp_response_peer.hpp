#ifndef TARNWELL_BENCH_PEERS_LLHTTP_RESPONSE_PEER_HPP
#define TARNWELL_BENCH_PEERS_LLHTTP_RESPONSE_PEER_HPP

// llhttp reading a response head into the same owned fields tarnwell keeps
// (repeated names folded with ", "). The calls are defined in
// llhttp_response_peer.cpp, the one file that includes llhttp's header (it
// declares the same enumerators as http-parser's); here its parser is
// storage of a size that file checks.

#include "../head_spans.hpp"

#include <tarnwell/http/header_table.hpp>

#include <support/canned_responses.hpp>

#include <string>
#include <vector>

namespace llhttp_response_peer {

struct parser_storage {
    alignas(8) unsigned char bytes[128];
};

// New for each head, as a new `response` is.
struct map_reader {
    bool parse(std::vector<std::string> const& chunks);
    tarnwell_support::parsed_response fields() const;

    parser_storage parser;
    int status = 0;
    std::string reason, version;
    tarnwell::http::parser::header_table headers;
    std::string name, value;
    bool done = false;
};

// Kept for the connection and reset for each head, its strings and table
// emptied but kept, the nearest llhttp comes to a reused `response`.
struct reused_reader {
    reused_reader();
    reused_reader(reused_reader const&) = delete; // llhttp holds its address
    reused_reader& operator=(reused_reader const&) = delete;
    bool parse(std::vector<std::string> const& chunks);
    tarnwell_support::parsed_response fields() const;

    map_reader state;
};

// Callbacks that only record where each part lies, kept for the connection
// and reset for each head: what llhttp itself costs, storing nothing.
struct span_reader {
    span_reader();
    span_reader(span_reader const&) = delete; // llhttp holds its address
    span_reader& operator=(span_reader const&) = delete;
    bool parse(std::vector<std::string> const& chunks);
    tarnwell_support::parsed_response fields() const;

    parser_storage parser;
    tarnwell_bench::head_spans head; // `target` holds the reason
    tarnwell_bench::read_buffer buffer;
    int status = 0;
    int last = 0; // the kind of the last span recorded
    bool done = false;
};

} // namespace llhttp_response_peer

#endif
