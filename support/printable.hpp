#ifndef TARNWELL_SUPPORT_PRINTABLE_HPP
#define TARNWELL_SUPPORT_PRINTABLE_HPP

#include <cstdio>
#include <string>
#include <string_view>

namespace tarnwell_support {

// Bytes from a head as one line of text to quote in a failure message: CR,
// LF, other control bytes and bytes past 0x7E escaped, and '"' and '\' too,
// so that the quotes around it stay unambiguous.
inline std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace tarnwell_support

#endif
