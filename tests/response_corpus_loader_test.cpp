/*
 * Checks the corpus loader against real captures and against small folders written on the spot.
 * The tests over TARNWELL_RESPONSES_DIR share one load: one compares the loaded names with the
 * files on disk, the other walks through each response with a running offset that has to end at
 * its last byte. The remaining tests write .request, .http and .expect files into a scratch folder
 * and load that, once to see the keys read back and then with one thing broken at a time, which
 * must throw.
 */
#include <support/response_corpus.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// The loader of tests/data/responses/ reads every captured exchange, and what
// it reads agrees with the captured bytes themselves: the response tests can
// then trust a failure to be the parser's, not the corpus's.

namespace {

using tarnwell_support::corpus_body;
using tarnwell_support::expected_answer;
using tarnwell_support::load_response_corpus;
using tarnwell_support::response_case;
namespace fs = std::filesystem;

// Loaded on the first call and kept for later ones. If the loader throws, the static stays
// uninitialized and the next caller loads again instead of seeing an empty list.
std::vector<response_case> const& corpus() {
    static auto const cases = load_response_corpus(TARNWELL_RESPONSES_DIR);
    return cases;
}

// The space before the reason is there even when the reason is empty, as in "HTTP/1.1 299 ". The
// chunked case below also uses this text to find where the next answer starts.
std::string status_line(expected_answer const& a) {
    return a.version + " " + std::to_string(a.status) + " " + a.reason + "\r\n";
}

TEST(ResponseCorpus, EveryServerAndEveryCaptureIsRead) {
    std::set<std::string> servers, on_disk, loaded;
    for (auto const& c : corpus()) {
        servers.insert(c.server);
        loaded.insert(c.server + "/" + c.name);
    }
    // The names are spelled out because a server folder missing from disk would be missing from
    // both sets compared below. A new folder has to be added here.
    EXPECT_EQ(servers, (std::set<std::string>{"apache", "h2o", "haproxy", "nginx", "node", "python", "varnish"}));
    // The folder is walked without the loader's help, and srv/a.http becomes "srv/a", the same
    // form as in loaded.
    for (auto const& entry : fs::recursive_directory_iterator(TARNWELL_RESPONSES_DIR))
        if (entry.path().extension() == ".http")
            on_disk.insert(entry.path().parent_path().filename().string() + "/" + entry.path().stem().string());
    // Equality works both ways: it catches a capture the loader skipped and a case that has no
    // .http file.
    EXPECT_EQ(loaded, on_disk);
}

// Each answer's head lies where the previous answer ended: its status line is
// the expected one, it holds exactly the expected field lines and ends with
// the empty line at head_size; the body sizes add up to the captured bytes.
TEST(ResponseCorpus, AnswersAgreeWithTheCapturedBytes) {
    for (auto const& c : corpus()) {
        SCOPED_TRACE(c.server + "/" + c.name);
        ASSERT_FALSE(c.request.empty());
        // Without answers the loop would not run, and an empty response would then pass.
        ASSERT_FALSE(c.answers.empty());
        std::string const& bytes = c.response;
        // Where the next head starts. Each kind of body moves it past its own end, so a wrong size
        // shows up as a bad status line in the next answer or as bytes left over.
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            expected_answer const& a = c.answers[i];
            SCOPED_TRACE("answer " + std::to_string(i));
            bool const last = i + 1 == c.answers.size();
            // The method must start the request or follow an LF, which covers later requests in
            // the same capture. The space behind it keeps a longer word from matching.
            EXPECT_TRUE(c.request.compare(0, a.method.size() + 1, a.method + " ") == 0 ||
                        c.request.find("\n" + a.method + " ") != std::string::npos)
                << "no " << a.method << " request was sent";
            // at does not exceed the size, so the subtraction cannot wrap, while at + head_size
            // could overflow for a huge head_size.
            ASSERT_LE(a.head_size, bytes.size() - at);
            std::string const head = bytes.substr(at, a.head_size);
            EXPECT_EQ(head.substr(0, status_line(a).size()), status_line(a));
            // With a shorter head, size() - 4 would wrap and substr would throw.
            ASSERT_GE(head.size(), 4u);
            EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
            // The field lines, in order, and nothing else between the status
            // line and the empty line.
            std::size_t line = head.find("\r\n") + 2;
            for (auto const& [name, value] : a.fields) {
                std::size_t const end = head.find("\r\n", line);
                ASSERT_NE(end, std::string::npos);
                std::string const text = head.substr(line, end - line);
                // The colon must follow the name directly, with the name's case as sent. The value
                // is then looked for anywhere behind the colon, so spaces around it do not matter.
                EXPECT_EQ(text.compare(0, name.size() + 1, name + ":"), 0) << text;
                EXPECT_NE(text.find(value, name.size() + 1), std::string::npos) << text;
                line = end + 2;
            }
            // line now stands at the closing CR LF. For "HTTP/1.1 100 Continue" without fields it
            // is 23, and the head has 25 bytes.
            EXPECT_EQ(line + 2, head.size()) << "field lines the .expect does not list";

            std::size_t const body = at + a.head_size;
            switch (a.kind) {
            case corpus_body::none:
                EXPECT_EQ(a.body_size, 0u);
                at = body;
                break;
            case corpus_body::length:
                ASSERT_TRUE(a.content_length);
                EXPECT_EQ(a.body_size, *a.content_length);
                // This bound has to hold before the cast and the addition below, or at could pass
                // the end.
                ASSERT_LE(*a.content_length, bytes.size() - body);
                at = body + static_cast<std::size_t>(*a.content_length);
                break;
            case corpus_body::until_close:
                EXPECT_TRUE(last) << "nothing can follow a body that ends at the close";
                EXPECT_EQ(a.body_size, bytes.size() - body);
                at = bytes.size();
                break;
            case corpus_body::chunked: {
                // The last chunk and an empty trailer section end the body
                // (no server here sends trailers); the payload is what the
                // chunk lines and their CR LFs leave over.
                std::string const end = "\r\n0\r\n\r\n";
                // A chunked body's size on the wire is not recorded, so its end is searched for.
                // Demanding the next status line right behind it keeps a similar sequence inside
                // the payload from matching. The search starts at body - 2 because an empty body
                // is just the last chunk, and the CR LF before it is then the one that ends the
                // head.
                std::size_t const next =
                    last ? bytes.size() - end.size() : bytes.find(end + status_line(c.answers[i + 1]), body - 2);
                ASSERT_NE(next, std::string::npos) << "no last chunk before the next answer";
                std::size_t const stop = next + end.size();
                ASSERT_LE(stop, bytes.size());
                // The last chunk takes five bytes, which must lie in the body and not reach back
                // into the head.
                ASSERT_GE(stop, body + 5);
                EXPECT_EQ(bytes.substr(stop - 5, 5), "0\r\n\r\n");
                // The payload is shorter than its chunked form: an empty one has size 0 against 5
                // bytes.
                EXPECT_LT(a.body_size, stop - body);
                at = stop;
                break;
            }
            }
        }
        EXPECT_EQ(at, bytes.size()) << "bytes after the last answer";
    }
}

// A scratch folder for malformed corpora, removed afterwards.
struct scratch_corpus {
    // The random number keeps test processes running at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("tarnwell_corpus_" + std::to_string(std::random_device{}()));
    // Files go one level down because the loader reports the subfolder's name as the server.
    scratch_corpus() { fs::create_directories(dir / "srv"); }
    // The overload with an error code is used since an exception leaving a destructor would end
    // the program.
    ~scratch_corpus() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Binary mode keeps LF and CR LF as written on every platform. The temporary stream closes at
    // the end of the statement, so the file is complete before the loader opens it.
    void write(std::string const& file, std::string const& text) const {
        std::ofstream(dir / "srv" / file, std::ios::binary) << text;
    }
};

// A valid block with its keys in the required order. The malformed variants are made by replacing
// pieces of this text, so an edit here must be matched there.
std::string const good_block = "method: GET\nstatus: 299\nreason: \nversion: HTTP/1.1\nkind: length\n"
                               "content_length: 3\nkeep_alive: 1\ntunnel: 0\nhead_size: 40\nbody_size: 3\n"
                               "field: Content-Length: 3\nfield: X-Time: 12:00\n";

TEST(ResponseCorpus, ReadsEveryKeyOfABlock) {
    scratch_corpus s;
    s.write("a.request", "GET / HTTP/1.1\r\n\r\n");
    s.write("a.http", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 299 \r\n...");
    s.write("a.expect", "method: GET\nstatus: 100\nreason: Continue\nversion: HTTP/1.1\nkind: none\n"
                        "keep_alive: 1\ntunnel: 0\nhead_size: 25\nbody_size: 0\n\n" +
                            good_block);
    auto const cases = load_response_corpus(s.dir);
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].server, "srv");
    EXPECT_EQ(cases[0].name, "a");
    EXPECT_EQ(cases[0].request, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(cases[0].answers.size(), 2u);
    auto const& interim = cases[0].answers[0];
    EXPECT_EQ(interim.status, 100);
    EXPECT_EQ(interim.kind, corpus_body::none);
    // Absent, not zero: the first block has no content_length line.
    EXPECT_FALSE(interim.content_length);
    EXPECT_EQ(interim.head_size, 25u);
    EXPECT_TRUE(interim.fields.empty());
    auto const& answer = cases[0].answers[1];
    EXPECT_EQ(answer.method, "GET");
    EXPECT_EQ(answer.status, 299);
    // A "reason: " line with nothing behind it is an empty reason, not a missing key.
    EXPECT_EQ(answer.reason, "");
    EXPECT_EQ(answer.version, "HTTP/1.1");
    EXPECT_EQ(answer.kind, corpus_body::length);
    EXPECT_EQ(answer.content_length, 3u);
    EXPECT_TRUE(answer.keep_alive);
    EXPECT_FALSE(answer.tunnel);
    EXPECT_EQ(answer.head_size, 40u);
    EXPECT_EQ(answer.body_size, 3u);
    using field = std::pair<std::string, std::string>;
    // The value 12:00 keeps its own colon, so a field line must be split after the name and not at
    // its last colon.
    EXPECT_EQ(answer.fields, (std::vector<field>{{"Content-Length", "3"}, {"X-Time", "12:00"}}));
}

// A broken corpus must stop the tests that use it, not shrink them.
TEST(ResponseCorpus, RefusesAMalformedCorpus) {
    struct bad {
        char const* what;
        std::string expect; // "" for no .expect file
        char const* stray;  // another file in the folder, or nullptr
    };
    // from is a copy, so the good block stays intact. If what is not found, replace() throws on
    // npos, and an outdated variant stops the test instead of passing on the unbroken block.
    auto replaced = [](std::string from, std::string const& what, std::string const& by) {
        return from.replace(from.find(what), what.size(), by);
    };
    bad const cases[] = {
        {"no .expect", "", nullptr},
        {"keys out of order", replaced(good_block, "status: 299\nreason: \n", "reason: \nstatus: 299\n"), nullptr},
        {"a key missing", replaced(good_block, "tunnel: 0\n", ""), nullptr},
        {"an unknown key", replaced(good_block, "tunnel: 0\n", "tunnel: 0\ncolour: red\n"), nullptr},
        {"content_length of a chunked body", replaced(good_block, "kind: length", "kind: chunked"), nullptr},
        {"a length body without content_length", replaced(good_block, "content_length: 3\n", ""), nullptr},
        {"an unknown kind", replaced(good_block, "kind: length", "kind: close"), nullptr},
        {"a flag neither 0 nor 1", replaced(good_block, "keep_alive: 1", "keep_alive: yes"), nullptr},
        {"a size that is no number", replaced(good_block, "head_size: 40", "head_size: -40"), nullptr},
        {"a field before the sizes", replaced(good_block, "head_size: 40\nbody_size: 3\nfield: Content-Length: 3\n",
                                               "field: Content-Length: 3\nhead_size: 40\nbody_size: 3\n"),
         nullptr},
        {"two empty lines between blocks", good_block + "\n\n" + good_block, nullptr},
        {"no LF after the last line", good_block.substr(0, good_block.size() - 1), nullptr},
        {"an .expect without its .http", good_block, "b.expect"},
        {"a stray file", good_block, "notes.txt"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each entry, removed at the end of the pass, so that a leftover file
        // cannot be the reason the next entry throws.
        scratch_corpus s;
        s.write("a.request", "GET / HTTP/1.1\r\n\r\n");
        s.write("a.http", "HTTP/1.1 299 \r\n");
        if (!c.expect.empty()) s.write("a.expect", c.expect);
        // The extra file holds a valid block, so its name, not its text, has to cause the refusal.
        if (c.stray) s.write(c.stray, good_block);
        EXPECT_THROW(load_response_corpus(s.dir), std::runtime_error);
    }
    // The same folder with the good block loads.
    scratch_corpus s;
    s.write("a.request", "GET / HTTP/1.1\r\n\r\n");
    s.write("a.http", "HTTP/1.1 299 \r\n");
    s.write("a.expect", good_block);
    // This shows that the throws above come from the broken parts. The block's head_size of 40
    // loads beside a 15-byte .http, so sizes are not compared with the bytes at load time.
    EXPECT_EQ(load_response_corpus(s.dir).size(), 1u);
}

} // namespace
