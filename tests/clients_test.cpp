// The exact heads that real HTTP clients sent (captured by
// tests/data/clients/capture.sh), fed to both paths whole, cut at every byte
// and one byte per call. What each path must store is read off the head's own
// lines, so the test holds for a fresh capture with other ports and versions.

#include <tarnwell/http/request.hpp>

#include "feed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifndef TARNWELL_CLIENTS_DIR
#error "TARNWELL_CLIENTS_DIR must name the directory of the captured heads"
#endif

namespace {

using namespace tarnwell_test;
using tarnwell::http::parser::header_table;
namespace fs = std::filesystem;

fs::path const clients_dir = TARNWELL_CLIENTS_DIR;

struct client_case {
    char const* file;
    char const* consume_error;  // "" when consume accepts the head
    char const* consume2_error; // "" when consume2 accepts it
};

// Every captured file is listed here, with how each path must end.
client_case const clients[] = {
    {"curl.http", "", ""},
    // A POST with a value holding ": " and a header sent twice.
    {"curl_post.http", "", ""},
    {"wget.http", "", ""},
    {"python_http_client.http", "", ""},
    // Host comes after another header here.
    {"python_urllib.http", "", ""},
    {"node_http.http", "", ""},
    // Node's fetch writes every header name in lower case, "host" included.
    {"node_fetch.http", "", ""},
};

std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct head_lines {
    std::string method, uri, version;
    header_table headers;
};

// The head's own lines, as a client writes them: a request line of three
// parts, "Name: value" lines, an empty line ending the file. Checks that the
// capture has that shape, so the expectations below are about the parser.
head_lines read_lines(std::string const& head) {
    head_lines out;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t cr; (cr = head.find("\r\n", pos)) != std::string::npos; pos = cr + 2)
        lines.push_back(head.substr(pos, cr - pos));
    EXPECT_EQ(pos, head.size()) << "bytes after the last CR LF";
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "") << "the file does not end with the empty line";
    EXPECT_EQ(head.find('\n'), head.find("\r\n") + 1) << "a bare LF";
    lines.pop_back();

    std::string const& request = lines.front();
    std::size_t const sp1 = request.find(' '), sp2 = request.rfind(' ');
    EXPECT_TRUE(sp1 != std::string::npos && sp1 < sp2) << request;
    out.method = request.substr(0, sp1);
    out.uri = request.substr(sp1 + 1, sp2 - sp1 - 1);
    out.version = request.substr(sp2 + 1);
    EXPECT_EQ(out.uri.find(' '), std::string::npos) << request;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t const sep = lines[i].find(": ");
        EXPECT_NE(sep, std::string::npos) << lines[i];
        std::string const name = lines[i].substr(0, sep), value = lines[i].substr(sep + 2);
        std::string& stored = out.headers[name];
        stored = stored.empty() ? value : stored + ", " + value;
    }
    return out;
}

outcome expected(head_lines const& lines, char const* error, std::size_t size) {
    outcome o;
    o.ready = *error == '\0';
    o.threw = !o.ready;
    o.error = error;
    o.status = o.ready ? 0 : 400;
    o.consumed = o.ready ? size : 0;
    o.method = lines.method;
    o.uri = lines.uri;
    o.version = lines.version;
    o.headers = lines.headers;
    return o;
}

TEST(clients, every_captured_head_is_in_the_table) {
    std::set<std::string> files, listed;
    for (auto const& entry : fs::directory_iterator(clients_dir))
        if (entry.path().extension() == ".http") files.insert(entry.path().filename().string());
    for (auto const& c : clients) listed.insert(c.file);
    EXPECT_EQ(files, listed);
}

TEST(clients, heads_are_what_the_capture_asked_for) {
    for (auto const& c : clients) {
        SCOPED_TRACE(c.file);
        std::string const head = read_file(clients_dir / c.file);
        ASSERT_FALSE(head.empty());
        head_lines const lines = read_lines(head);
        std::string const name = fs::path(c.file).stem().string();
        EXPECT_EQ(lines.uri, "/clients/" + name + "?q=1");
        EXPECT_EQ(lines.version, "HTTP/1.1");
        // Every client names the listener, in one letter case or another.
        auto const host = lines.headers.count("Host") ? lines.headers.at("Host") : lines.headers.at("host");
        EXPECT_EQ(host.rfind("127.0.0.1:", 0), 0u) << host;
    }
}

TEST(clients, both_paths_store_the_heads_own_lines) {
    for (auto const& c : clients) {
        std::string const head = read_file(clients_dir / c.file);
        head_lines const lines = read_lines(head);
        for (path p : {path::consume, path::consume2}) {
            SCOPED_TRACE(std::string(c.file) + " via " + path_name(p));
            outcome const want =
                expected(lines, p == path::consume ? c.consume_error : c.consume2_error, head.size());
            EXPECT_EQ(feed_whole(p, head), want);
            for (auto const& chunks : every_two_way_cut(head)) {
                outcome got = feed(p, chunks);
                // Calls before the failing one returned their whole chunk.
                if (!want.ready) got.consumed = 0;
                ASSERT_EQ(got, want) << "first chunk " << chunks.front().size() << " bytes of "
                                     << chunks.size();
            }
        }
    }
}

} // namespace
