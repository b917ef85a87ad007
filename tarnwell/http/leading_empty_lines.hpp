#ifndef TARNWELL_HTTP_LEADING_EMPTY_LINES_HPP
#define TARNWELL_HTTP_LEADING_EMPTY_LINES_HPP

// Peers may send empty lines (CR LF) before a message's start line: a client
// that ends a POST body with an extra CR LF puts one before its next request
// line. A server should ignore at least one of them; the message parsers
// refuse them, so they are skipped here, in front of any parser.

#include <cstddef>

namespace tarnwell {
namespace http {
namespace parser {

/// Skips the CR LF pairs before one message's start line, however the bytes
/// are cut across reads, and hands everything from the start line on to the
/// message's `consume`. A bare LF, or a CR followed by anything but LF, is no
/// empty line: it goes to the message, which refuses it as it would anyway.
///
/// One object per message, or one per connection reset with the message.
/// Holds nothing but two flags; never allocates.
class leading_empty_lines {
public:
    /// Takes the empty lines at the front of `data` while the start line has
    /// not begun, then calls `message.consume(rest, size)`; a `Message` is
    /// anything with that call, which returns the count of the bytes it took
    /// (`request`, for one). Returns the bytes of `data` taken in all: the
    /// skipped ones plus the message's count, so a caller that adds up the
    /// counts bounds the empty lines with the head, and one that reads on
    /// from there finds what follows the head.
    ///
    /// A CR at the end of `data` is taken and held until the next call shows
    /// whether an LF follows it; when none does, the message gets that CR
    /// before the new bytes (it was counted already, with the call that
    /// took it). Throws what `message.consume` throws.
    template <class Message>
    std::size_t consume(Message& message, char const* data, std::size_t len) {
        if (started) return message.consume(data, len);
        std::size_t i = 0;
        if (held_cr) {
            if (len == 0) return 0;
            held_cr = false;
            if (data[0] == '\n') {
                i = 1;
            } else {
                started = true;
                message.consume("\r", 1);
                return message.consume(data, len);
            }
        }
        while (len - i >= 2 && data[i] == '\r' && data[i + 1] == '\n') i += 2;
        if (i == len) return len;
        if (len - i == 1 && data[i] == '\r') {
            held_cr = true;
            return len;
        }
        started = true;
        return i + message.consume(data + i, len - i);
    }

    /// Ready for the next message: skips the empty lines before its start line.
    void reset() noexcept {
        started = false;
        held_cr = false;
    }

private:
    bool started = false;
    bool held_cr = false;
};

} // namespace parser
} // namespace http
} // namespace tarnwell

#endif
