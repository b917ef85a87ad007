#ifndef TARNWELL_BENCH_PEERS_PICO_PEER_HPP
#define TARNWELL_BENCH_PEERS_PICO_PEER_HPP

// picohttpparser as a server uses it: it keeps nothing between calls, so a
// head that came in several reads is parsed again from the start of the
// connection's buffer once more bytes are there, and its result is spans
// into that buffer. A chunked body is decoded in place, in the buffer the
// reads land in.

#include "../head_spans.hpp"
#include "pico.hpp"

#include <support/parsed_head.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace pico_peer {

constexpr std::size_t max_headers = 64;

// One connection's parser state: where the last head's parts lie.
struct head {
    char const* method;
    std::size_t method_len;
    char const* path;
    std::size_t path_len;
    int minor_version;
    phr_header headers[max_headers];
    std::size_t count;
    tarnwell_bench::read_buffer buffer;

    int parse_once(char const* bytes, std::size_t size, std::size_t last_len) {
        count = max_headers;
        return phr_parse_request(bytes, size, &method, &method_len, &path, &path_len, &minor_version, headers,
                                 &count, last_len);
    }

    bool parse(std::vector<std::string> const& chunks) {
        if (chunks.size() == 1) return parse_once(chunks[0].data(), chunks[0].size(), 0) > 0;
        buffer.held = 0;
        for (auto const& chunk : chunks) {
            std::size_t const last = buffer.held;
            if (!buffer.append(chunk)) return false;
            int const r = parse_once(buffer.bytes, buffer.held, last);
            if (r > 0) return true;
            if (r != -2) return false;
        }
        return false;
    }

    tarnwell_support::parsed_head fields() const {
        tarnwell_support::parsed_head out{std::string(method, method_len), std::string(path, path_len),
                                          "HTTP/1." + std::to_string(minor_version), {}};
        for (std::size_t i = 0; i < count; ++i)
            tarnwell_support::fold_header(out.headers, std::string(headers[i].name, headers[i].name_len),
                                          std::string_view(headers[i].value, headers[i].value_len));
        return out;
    }
};

inline bool name_is(phr_header const& h, std::string_view lower) {
    if (h.name_len != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = h.name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}

// A whole request read `read_size` bytes at a time, its payload appended to
// `out`. The head must lie in the first read (every body row's does). A
// chunked body's reads are appended to `out` as they come and decoded where
// they land, so `out` needs room for one read beyond the payload.
struct body_reader {
    phr_header headers[max_headers];

    bool parse(std::string_view message, std::size_t read_size, std::string& out) {
        char const* method;
        char const* path;
        std::size_t method_len, path_len, count = max_headers;
        int minor_version;
        int const head_size = phr_parse_request(message.data(), std::min(read_size, message.size()), &method,
                                                &method_len, &path, &path_len, &minor_version, headers, &count, 0);
        if (head_size <= 0) return false;
        bool chunked = false;
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::string_view const value(headers[i].value, headers[i].value_len);
            if (name_is(headers[i], "transfer-encoding")) chunked = value == "chunked";
            if (name_is(headers[i], "content-length"))
                for (char c : value) length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        auto const at = static_cast<std::size_t>(head_size);
        if (!chunked) {
            std::size_t const end = at + length;
            if (end > message.size()) return false;
            for (std::size_t read = 0; read < end; read += read_size) {
                std::size_t const b = std::max(read, at), e = std::min(read + read_size, end);
                if (b < e) out.append(message.data() + b, e - b);
            }
            return true;
        }
        phr_chunked_decoder decoder{};
        decoder.consume_trailer = 1;
        for (std::size_t read = 0; read < message.size(); read += read_size) {
            std::size_t const b = std::max(read, at), e = std::min(read + read_size, message.size());
            if (b >= e) continue;
            std::size_t const start = out.size();
            out.append(message.data() + b, e - b);
            std::size_t n = e - b;
            auto const r = phr_decode_chunked(&decoder, &out[start], &n);
            out.resize(start + n);
            if (r != -2) return r == 0;
        }
        return false;
    }
};

// The declared decoder layout holds if a decode cut across calls gives the
// right payload and the library writes no byte past the declared members,
// neither into the struct's padding nor beyond it.
inline bool decoder_layout_holds() {
    constexpr unsigned char guard = 0xA5;
    alignas(phr_chunked_decoder) unsigned char raw[sizeof(phr_chunked_decoder) + 64];
    std::memset(raw, guard, sizeof raw);
    auto* const decoder = new (raw) phr_chunked_decoder; // leaves the bytes as they are
    decoder->bytes_left_in_chunk = 0;
    decoder->consume_trailer = 1;
    decoder->hex_count_ = 0;
    decoder->state_ = 0;
    char first[] = "5;x=y\r\nhel";
    char second[] = "lo\r\n10\r\n0123456789abcdef\r\n0\r\nT: v\r\n\r\n";
    std::size_t n1 = sizeof first - 1, n2 = sizeof second - 1;
    auto const r1 = phr_decode_chunked(decoder, first, &n1);
    auto const r2 = phr_decode_chunked(decoder, second, &n2);
    std::size_t const declared_end = offsetof(phr_chunked_decoder, state_) + sizeof decoder->state_;
    bool const untouched =
        std::all_of(raw + declared_end, raw + sizeof raw, [](unsigned char c) { return c == guard; });
    return r1 == -2 && r2 == 0 && std::string(first, n1) + std::string(second, n2) == "hello0123456789abcdef" &&
           untouched;
}

} // namespace pico_peer

#endif
