#ifndef TARNWELL_SUPPORT_RESPONSE_CORPUS_HPP
#define TARNWELL_SUPPORT_RESPONSE_CORPUS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef TARNWELL_RESPONSES_DIR
#error "TARNWELL_RESPONSES_DIR must name tests/data/responses (linking tarnwell_support defines it)"
#endif

namespace tarnwell_support {

// How an answer's body ends, as the capture read it. Its own type, so that the
// corpus stays a judge of the library's framing rather than a copy of it.
enum class corpus_body { none, length, chunked, until_close };

// One answer in a captured exchange (an interim 100 Continue is one too), as
// tests/data/responses/capture.py read it off the bytes.
struct expected_answer {
    std::string method; // of the request it answers
    int status = 0;
    std::string reason; // as received, possibly empty
    std::string version;
    corpus_body kind = corpus_body::none;
    std::optional<std::uint64_t> content_length; // only for corpus_body::length
    bool keep_alive = false;
    bool tunnel = false;
    std::size_t head_size = 0;   // status line through the empty line's LF
    std::uint64_t body_size = 0; // payload after decoding; until_close: bytes until the close
    std::vector<std::pair<std::string, std::string>> fields; // name as sent, value without its OWS
};

// One exchange with one server: what was sent, what came back, what it means.
struct response_case {
    std::string server; // the folder: nginx, apache, haproxy, varnish, h2o, python, node
    std::string name;   // the file name without its extension
    std::string request;
    std::string response;
    std::vector<expected_answer> answers; // in the order they appear in `response`
};

namespace response_corpus_detail {

inline std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A malformed .expect is a broken corpus, not a case to skip: every fault
// names the file and line.
[[noreturn]] inline void fail(std::filesystem::path const& file, std::size_t line, std::string const& what) {
    throw std::runtime_error(file.string() + ":" + std::to_string(line) + ": " + what);
}

inline std::uint64_t number(std::filesystem::path const& file, std::size_t line, std::string const& text) {
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        fail(file, line, "not a number: '" + text + "'");
    return std::stoull(text);
}

inline bool flag(std::filesystem::path const& file, std::size_t line, std::string const& text) {
    if (text != "0" && text != "1") fail(file, line, "not 0 or 1: '" + text + "'");
    return text == "1";
}

inline corpus_body body_kind(std::filesystem::path const& file, std::size_t line, std::string const& text) {
    if (text == "none") return corpus_body::none;
    if (text == "length") return corpus_body::length;
    if (text == "chunked") return corpus_body::chunked;
    if (text == "until_close") return corpus_body::until_close;
    fail(file, line, "unknown kind '" + text + "'");
}

// Blocks of `key: value` lines, one empty line between blocks, the keys in
// the one order the format gives (content_length only for a length body,
// fields last).
inline std::vector<expected_answer> parse_expect(std::filesystem::path const& file, std::string const& text) {
    static char const* const keys[] = {"method",    "status", "reason",    "version",  "kind",
                                       "keep_alive", "tunnel", "head_size", "body_size"};
    std::vector<expected_answer> out;
    if (text.empty() || text.back() != '\n') fail(file, 0, "empty, or no LF after the last line");
    expected_answer answer;
    std::size_t next_key = 0; // into keys; 0 also means "between blocks"
    std::size_t line_no = 0;
    auto finish = [&](std::size_t at) {
        if (next_key != std::size(keys)) fail(file, at, "block ends before '" + std::string(keys[next_key]) + "'");
        out.push_back(std::move(answer));
        answer = expected_answer{};
        next_key = 0;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t const lf = text.find('\n', pos);
        std::string const line = text.substr(pos, lf - pos);
        pos = lf + 1;
        ++line_no;
        if (line.empty()) {
            if (next_key == 0) fail(file, line_no, "empty block");
            finish(line_no);
            continue;
        }
        std::size_t const sep = line.find(": ");
        std::string const key = line.substr(0, sep);
        // "reason: " with nothing after the SP is an empty reason.
        std::string const value = sep == std::string::npos ? std::string() : line.substr(sep + 2);
        if (sep == std::string::npos && line != "reason:") fail(file, line_no, "no ': ' in '" + line + "'");
        if (key == "field") {
            if (next_key != std::size(keys)) fail(file, line_no, "field before the block's other keys");
            std::size_t const colon = value.find(':');
            if (colon == std::string::npos || colon == 0) fail(file, line_no, "field without a name");
            std::size_t start = colon + 1;
            while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
            answer.fields.emplace_back(value.substr(0, colon), value.substr(start));
            continue;
        }
        if (key == "content_length") {
            if (next_key != 5 || answer.kind != corpus_body::length)
                fail(file, line_no, "content_length outside a length body's block, or out of order");
            answer.content_length = number(file, line_no, value);
            continue;
        }
        if (next_key == std::size(keys) || key != keys[next_key])
            fail(file, line_no, "expected '" +
                                    std::string(next_key == std::size(keys) ? "field" : keys[next_key]) +
                                    "', found '" + key + "'");
        switch (next_key) {
        case 0: answer.method = value; break;
        case 1: answer.status = static_cast<int>(number(file, line_no, value)); break;
        case 2: answer.reason = value; break;
        case 3: answer.version = value; break;
        case 4: answer.kind = body_kind(file, line_no, value); break;
        case 5:
            if (answer.kind == corpus_body::length && !answer.content_length)
                fail(file, line_no, "a length body without content_length");
            answer.keep_alive = flag(file, line_no, value);
            break;
        case 6: answer.tunnel = flag(file, line_no, value); break;
        case 7: answer.head_size = static_cast<std::size_t>(number(file, line_no, value)); break;
        case 8: answer.body_size = number(file, line_no, value); break;
        }
        ++next_key;
    }
    if (next_key != 0) finish(line_no);
    return out;
}

} // namespace response_corpus_detail

// Every case under `dir` (TARNWELL_RESPONSES_DIR): each server's folder in
// name order, each NAME.http in it with its NAME.request and NAME.expect.
// Throws std::runtime_error naming the file when one is missing or malformed.
inline std::vector<response_case> load_response_corpus(std::filesystem::path const& dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> servers;
    for (auto const& entry : fs::directory_iterator(dir))
        if (entry.is_directory()) servers.push_back(entry.path());
    std::sort(servers.begin(), servers.end());
    std::vector<response_case> out;
    for (auto const& server : servers) {
        std::vector<fs::path> answers;
        for (auto const& entry : fs::directory_iterator(server)) {
            fs::path const& p = entry.path();
            if (p.extension() == ".http")
                answers.push_back(p);
            else if (p.extension() != ".request" && p.extension() != ".expect")
                throw std::runtime_error("not a corpus file: " + p.string());
            else if (!fs::exists(fs::path(p).replace_extension(".http")))
                throw std::runtime_error("no .http beside " + p.string());
        }
        std::sort(answers.begin(), answers.end());
        for (auto const& path : answers) {
            fs::path request = path, expect = path;
            request.replace_extension(".request");
            expect.replace_extension(".expect");
            response_case c;
            c.server = server.filename().string();
            c.name = path.stem().string();
            c.request = response_corpus_detail::read_file(request);
            c.response = response_corpus_detail::read_file(path);
            c.answers = response_corpus_detail::parse_expect(expect, response_corpus_detail::read_file(expect));
            out.push_back(std::move(c));
        }
    }
    return out;
}

} // namespace tarnwell_support

#endif
