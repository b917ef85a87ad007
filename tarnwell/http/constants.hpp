#ifndef TARNWELL_HTTP_CONSTANTS_HPP
#define TARNWELL_HTTP_CONSTANTS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwell {
namespace http {

// Namespace-scope const objects have internal linkage: each translation unit
// gets its own copy, so the header needs no out-of-line definitions.

/// End of a head: the last line's CR LF followed by the empty line's.
const std::string HEADER_TERMINATOR = "\r\n\r\n";
/// End of every line of a head.
const std::string HEADER_DELIMITER = "\r\n";
/// Between a header's name and its value.
const std::string HEADER_SEPARATOR = ": ";

namespace detail {
constexpr std::array<std::uint8_t, 256> make_token_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = 1;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = 1;
    for (char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '.', '^', '_', '`', '|', '~'})
        table[static_cast<unsigned char>(c)] = 1;
    return table;
}
} // namespace detail

/// 1 for the bytes that may appear in a method or a header name (the HTTP
/// token alphabet), 0 for every other byte, 0x80 to 0xFF included. Indexed by
/// the byte as unsigned char.
constexpr std::array<std::uint8_t, 256> HEADER_TOKEN = detail::make_token_table();

/// Bytes of a head that may be held unparsed, counted together with the chunk
/// being fed; a chunk that would push the count past it is rejected whole with
/// 431. On `consume` this bounds the unfinished line plus the new chunk, so a
/// long head passes in small chunks and the caller must bound the whole head
/// itself; on `consume2` it bounds every byte fed to the request.
constexpr std::size_t max_header_size = 16000;

} // namespace http
} // namespace tarnwell

#endif
