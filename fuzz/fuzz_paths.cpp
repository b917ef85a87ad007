// The two feed paths against each other and against a plain model of each.
//
// The models below follow the documented rules one step at a time, with no
// regard for speed, and share no code with the parser: not the token table,
// not the line search, not the stream reading. Every head that fits the size
// limit, fed whole, must give exactly what its path's model gives (fields,
// fault, status and count). On heads where the two paths are documented to
// agree, they must also give each other's result.

#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarnwell_fuzz;
constexpr auto npos = std::string_view::npos;

bool is_token(std::string_view s) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    for (char c : s) {
        bool const alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum && marks.find(c) == npos) return false;
    }
    return true;
}

void fold(header_table& headers, std::string_view name, std::string_view value) {
    std::string& stored = headers[std::string(name)];
    if (stored.empty())
        stored = std::string(value);
    else
        stored += ", " + std::string(value);
}

outcome fault(outcome o, char const* message) {
    o.threw = true;
    o.error = message;
    o.status = 400;
    return o;
}

// Lines end at every CR LF, taken in turn; the first empty line ends the head.
outcome model_consume(std::string_view head) {
    outcome o;
    std::size_t pos = 0;
    for (;;) {
        std::size_t const cr = head.find("\r\n", pos);
        if (cr == npos) {
            o.consumed = head.size();
            return o;
        }
        if (cr == pos) {
            if (o.method.empty()) return fault(o, "Incomplete Request");
            bool host = false;
            for (auto const& [name, value] : o.headers)
                if (!value.empty() && tarnwell::http::detail::equals_ignoring_case(name, "Host")) host = true;
            if (!host) return fault(o, "Incomplete Request");
            o.ready = true;
            o.consumed = cr + 2;
            return o;
        }
        std::string_view const line = head.substr(pos, cr - pos);
        if (o.method.empty()) {
            std::size_t const sp1 = line.find(' ');
            if (sp1 == npos) return fault(o, "Invalid request line1");
            if (!is_token(line.substr(0, sp1))) return fault(o, "Invalid method token.");
            o.method = std::string(line.substr(0, sp1));
            std::size_t const sp2 = line.find(' ', sp1 + 1);
            if (sp2 == npos) return fault(o, "Invalid request line2");
            o.uri = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            o.version = std::string(line.substr(sp2 + 1));
        } else {
            std::size_t const sep = line.find(": ");
            if (sep == npos) return fault(o, "Invalid header line");
            if (!is_token(line.substr(0, sep))) return fault(o, "Invalid header name");
            fold(o.headers, line.substr(0, sep), line.substr(sep + 2));
        }
        pos = cr + 2;
    }
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_white(line[i])) ++i;
        std::size_t const start = i;
        while (i < line.size() && !is_white(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Nothing happens until CR LF CR LF; then the head is read line by line, each
// line running to the next LF, from a copy of every byte fed.
outcome model_consume2(std::string_view head) {
    outcome o;
    std::size_t const terminator = head.find("\r\n\r\n");
    if (terminator == npos) {
        o.consumed = head.size();
        return o;
    }
    std::size_t pos = 0;
    auto next_line = [&](std::string_view& line) {
        if (pos >= head.size()) return false;
        std::size_t const lf = head.find('\n', pos);
        std::size_t const stop = lf == npos ? head.size() : lf;
        line = head.substr(pos, stop - pos);
        pos = lf == npos ? head.size() : lf + 1;
        return true;
    };

    std::string_view line;
    if (!next_line(line) || line.empty() || line.back() != '\r') return fault(o, "Request parse error.");
    line.remove_suffix(1);
    // A missing word repeats the last one read.
    auto const words = words_of(line);
    std::string_view word;
    if (words.size() > 0) word = words[0];
    if (!is_token(word)) return fault(o, "Invalid method token.");
    o.method = std::string(word);
    if (words.size() > 1) word = words[1];
    o.uri = std::string(word);
    if (words.size() > 2) word = words[2];
    o.version = std::string(word);

    while (next_line(line)) {
        if (line == "\r") break;
        if (line.empty() || line.back() != '\r') continue;
        line.remove_suffix(1);
        std::size_t const sep = line.find(": ");
        if (sep == npos) continue;
        if (!is_token(line.substr(0, sep))) return fault(o, "Invalid header name");
        fold(o.headers, line.substr(0, sep), line.substr(sep + 2));
    }
    o.ready = true;
    o.consumed = terminator + 4;
    return o;
}

// The heads on which both paths are documented to give the same result: a
// complete head whose request line is three non-empty parts split by single
// spaces (no other white space), whose every line ends with CR LF (no bare
// LF), whose every header line holds ": ", and that has a non-empty Host in any
// spelling.
bool paths_agree_on(std::string_view head) {
    std::size_t const terminator = head.find("\r\n\r\n");
    if (terminator == npos) return false;
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < terminator + 2;) {
        std::size_t const cr = head.find("\r\n", pos);
        std::string_view const line = head.substr(pos, cr - pos);
        if (line.find('\n') != npos) return false;
        lines.push_back(line);
        pos = cr + 2;
    }
    std::string_view const request_line = lines.front();
    if (request_line.find_first_of("\t\v\f\r") != npos) return false;
    std::size_t const sp1 = request_line.find(' ');
    if (sp1 == 0 || sp1 == npos) return false;
    std::size_t const sp2 = request_line.find(' ', sp1 + 1);
    if (sp2 == sp1 + 1 || sp2 == npos || sp2 + 1 == request_line.size()) return false;
    if (request_line.find(' ', sp2 + 1) != npos) return false;

    bool host = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t const sep = lines[i].find(": ");
        if (sep == npos) return false;
        if (tarnwell::http::detail::equals_ignoring_case(lines[i].substr(0, sep), "Host") && sep + 2 < lines[i].size())
            host = true;
    }
    return host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const head(reinterpret_cast<char const*>(data), size);
    outcome const by_consume = feed(path::consume, head, {});
    outcome const by_consume2 = feed(path::consume2, head, {});
    if (size > tarnwell::http::max_header_size) {
        TARNWELL_FUZZ_CHECK(by_consume.threw && by_consume.status == 431);
        TARNWELL_FUZZ_CHECK(by_consume2.threw && by_consume2.status == 431);
        return 0;
    }
    outcome const want_consume = model_consume(head);
    outcome const want_consume2 = model_consume2(head);
    TARNWELL_FUZZ_SAME(by_consume, want_consume, operator==);
    TARNWELL_FUZZ_SAME(by_consume2, want_consume2, operator==);
    // Both may still fail there, on a bad method or header name, and then
    // with the same fault after storing the same fields.
    if (paths_agree_on(head)) TARNWELL_FUZZ_SAME(by_consume, by_consume2, operator==);
    return 0;
}
