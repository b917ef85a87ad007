#include <tarnwell/http/detail/scan.hpp>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Every scanner against a plain loop, on every length from 0 to 80 at every
// start alignment, with the bytes each one looks for at every position. The
// buffers sit in memory a stray read cannot use: the page after a buffer that
// ends on a page boundary is unreadable, so a block load that runs past `end`
// faults even where no sanitizer runs (emulated processors); the bytes around
// a buffer placed anywhere else are chosen so that reading them changes the
// answer.

namespace detail = tarnwell::http::detail;

namespace {

constexpr std::size_t max_length = 80;

// The models: one byte at a time, with the token alphabet written out here
// rather than taken from the library's table.
bool plain_is_token_byte(char c) {
    static constexpr std::string_view alphabet =
        "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return c != '\0' && alphabet.find(c) != std::string_view::npos;
}

std::size_t plain_skip_token(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && plain_is_token_byte(s[i])) ++i;
    return i;
}

std::size_t plain_find_cr(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] != '\r') ++i;
    return i;
}

std::size_t plain_find_delimiter(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\r' && s[i + 1] == '\n') return i;
    return s.size();
}

// The request line's end, then its first two spaces before it: offsets in
// one number, a base of 128 apart ("not found" the length); the spaces only
// when the end is found, as the parser reads them.
std::size_t plain_request_line(std::string_view s) {
    std::size_t const cr = plain_find_delimiter(s);
    if (cr == s.size()) return cr;
    std::size_t const sp1 = s.substr(0, cr).find(' ');
    std::size_t const sp2 = sp1 == std::string_view::npos ? sp1 : s.substr(0, cr).find(' ', sp1 + 1);
    auto const at = [&s](std::size_t i) { return i == std::string_view::npos ? s.size() : i; };
    return cr + 128 * (at(sp1) + 128 * at(sp2));
}

// Results as offsets from `p`, "not found" as the length.
std::size_t offset(char const* found, char const* p, char const* end) {
    return static_cast<std::size_t>((found == nullptr ? end : found) - p);
}

struct scanner {
    char const* name;
    std::function<std::size_t(char const*, char const*)> run;
    std::size_t (*model)(std::string_view);
    // What surrounds a buffer that does not end on the guard page: bytes that,
    // if read, move the answer (a token byte for skip_token, a CR for find_cr,
    // an LF then CR LF for find_delimiter). `k` counts from the buffer's end.
    char (*around)(std::ptrdiff_t k);
};

std::vector<scanner> const scanners = {
    {"skip_token", [](char const* p, char const* end) { return offset(detail::skip_token(p, end), p, end); },
     plain_skip_token, [](std::ptrdiff_t) { return 'a'; }},
    {"find_cr", [](char const* p, char const* end) { return offset(detail::find_cr(p, end), p, end); },
     plain_find_cr, [](std::ptrdiff_t) { return '\r'; }},
    {"find_delimiter",
     [](char const* p, char const* end) { return offset(detail::find_delimiter(p, end), p, end); },
     plain_find_delimiter, [](std::ptrdiff_t k) { return k % 2 == 0 ? '\n' : '\r'; }},
    {"scan_request_line",
     [](char const* p, char const* end) {
         detail::request_line_marks const m = detail::scan_request_line(p, end);
         if (m.cr == nullptr) return offset(nullptr, p, end);
         return offset(m.cr, p, end) + 128 * (offset(m.space1, p, end) + 128 * offset(m.space2, p, end));
     },
     plain_request_line, [](std::ptrdiff_t k) { return k % 3 == 0   ? ' '
                                                       : k % 3 == 1 ? '\r'
                                                                    : '\n'; }},
    {"is_token",
     [](char const* p, char const* end) {
         return detail::is_token(std::string_view(p, static_cast<std::size_t>(end - p))) ? 1u : 0u;
     },
     [](std::string_view s) -> std::size_t { return plain_skip_token(s) == s.size() ? 1u : 0u; },
     [](std::ptrdiff_t) { return 'a'; }},
};

// One writable page between two unreadable ones.
class guarded_page {
public:
    guarded_page() {
        void* const m =
            ::mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            std::perror("mmap");
            std::abort();
        }
        base_ = static_cast<char*>(m);
        if (::mprotect(base_, size_, PROT_NONE) != 0 ||
            ::mprotect(base_ + 2 * size_, size_, PROT_NONE) != 0) {
            std::perror("mprotect");
            std::abort();
        }
    }
    ~guarded_page() { ::munmap(base_, 3 * size_); }
    guarded_page(guarded_page const&) = delete;
    guarded_page& operator=(guarded_page const&) = delete;

    char* begin() const { return base_ + size_; }
    char* end() const { return base_ + 2 * size_; }

private:
    std::size_t size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char* base_ = nullptr;
};

// Where a buffer is put: against the unreadable page, or at an alignment.
struct placement {
    bool against_guard;
    std::size_t alignment;
};

std::string describe(std::string_view bytes) {
    std::string out;
    char hex[8];
    for (char c : bytes) {
        auto const u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

// A read into the unreadable page kills the program; this names the case
// first, then lets the fault take its course.
char fault_note[256];

extern "C" void on_fault(int signal) {
    ssize_t const written = ::write(STDERR_FILENO, fault_note, std::strlen(fault_note));
    static_cast<void>(written);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class scan_property : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction on {};
        on.sa_handler = on_fault;
        ::sigaction(SIGSEGV, &on, &saved_segv_);
        ::sigaction(SIGBUS, &on, &saved_bus_);
    }
    void TearDown() override {
        ::sigaction(SIGSEGV, &saved_segv_, nullptr);
        ::sigaction(SIGBUS, &saved_bus_, nullptr);
    }

    // Runs every scanner on `bytes` placed every way, against its model.
    void check(std::string const& bytes) {
        std::vector<placement> where;
        for (std::size_t a = 0; a < 16; ++a) where.push_back({false, a});
        where.push_back({true, 0});
        for (auto const& at : where)
            for (auto const& s : scanners) check_one(s, bytes, at);
    }

    void check_one(scanner const& s, std::string const& bytes, placement at) {
        char* const p = at.against_guard ? page_.end() - bytes.size() : page_.begin() + 32 + at.alignment;
        char* const end = p + bytes.size();
        // A window of bytes around the buffer wide enough for a block on either side.
        char* const from = p - 32 < page_.begin() ? page_.begin() : p - 32;
        char* const to = end + 32 > page_.end() ? page_.end() : end + 32;
        for (char* q = from; q != to; ++q) *q = s.around(q - end);
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());

        if (at.against_guard)
            std::snprintf(fault_note, sizeof fault_note, "%s read past the end of %zu bytes: \"%.80s\"\n",
                          s.name, bytes.size(), describe(bytes).c_str());
        else
            fault_note[0] = '\0';
        std::size_t const want = s.model(bytes);
        std::size_t const got = s.run(p, end);
        if (got != want && ++failures_ <= 10)
            ADD_FAILURE() << s.name << " gave " << got << ", the plain loop " << want << ", on "
                          << bytes.size() << " bytes "
                          << (at.against_guard ? std::string("ending at the unreadable page")
                                               : "at alignment " + std::to_string(at.alignment))
                          << ": \"" << describe(bytes) << '"';
    }

    guarded_page page_;
    int failures_ = 0;
    struct sigaction saved_segv_ {};
    struct sigaction saved_bus_ {};
};

// Token bytes over the whole alphabet, so that every lane sees letters of both
// cases, digits and '-' (the vector test's set) and the other token bytes.
std::string token_fill(std::size_t n, std::size_t salt) {
    static constexpr std::string_view fast =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
    std::string s(n, 'x');
    for (std::size_t i = 0; i < n; ++i) s[i] = fast[(i * 7 + salt) % fast.size()];
    return s;
}

} // namespace

// Each sought sequence at every position of every length (cut short where it
// meets the end), and nowhere. Bytes 0x80 to 0xFF are negative as plain char
// on x86-64 and positive on ARM64 and s390x; every one of them is placed over
// the run, and so are other bytes outside the token alphabet.
TEST_F(scan_property, sought_bytes_at_every_position_of_every_length) {
    static constexpr std::string_view non_token = std::string_view(" :\0\x7F\"@\t/{}()=;,\x01\x1F", 17);
    std::size_t turn = 0;
    for (std::size_t n = 0; n <= max_length; ++n) {
        check(token_fill(n, n));
        check(std::string(n, '_')); // a token byte the vector loops leave to the table
        for (std::size_t at = 0; at < n; ++at) {
            ++turn;
            std::string const sought[] = {
                "\r",
                "\r\n",
                "\r\r\n",
                "\n",
                std::string(1, non_token[turn % non_token.size()]),
                std::string(1, static_cast<char>(0x80 + turn % 128)),
                " ",
                " / \r\n",
                "  \r\n",
            };
            for (auto const& what : sought) {
                std::string s = token_fill(n, turn);
                s.replace(at, what.size(), what.substr(0, n - at));
                check(s);
            }
            if (failures_ > 10) return;
        }
    }
}

// Random bytes from a fixed seed, at densities where the sought bytes come
// early and late: CR, LF and bytes from 0x80 up among token bytes.
TEST_F(scan_property, random_fill) {
    std::mt19937 random(20240617u);
    for (std::uint32_t one_in : {4u, 40u}) {
        for (std::size_t n = 0; n <= max_length; ++n) {
            for (int round = 0; round < 16; ++round) {
                std::string s = token_fill(n, random());
                for (auto& c : s) {
                    std::uint32_t const r = random();
                    if (r % one_in != 0) continue;
                    switch ((r >> 8) % 6) {
                    case 4:
                        c = ' ';
                        break;
                    case 0:
                        c = '\r';
                        break;
                    case 1:
                        c = '\n';
                        break;
                    case 2:
                        c = static_cast<char>(0x80 | (r >> 16));
                        break;
                    case 3:
                        c = static_cast<char>(r >> 16);
                        break;
                    default:
                        c = "!#_|~'"[(r >> 16) % 6];
                        break;
                    }
                }
                check(s);
                if (failures_ > 10) return;
            }
        }
    }
}

// The guard is what catches a load past `end`: make sure it is there.
TEST(scan_property_guard, the_page_after_a_buffer_is_unreadable) {
    guarded_page page;
    volatile char const* last = page.end() - 1;
    EXPECT_EQ(*last, '\0');
    EXPECT_DEATH(
        {
            volatile char const* past = page.end();
            std::printf("%d\n", *past);
        },
        "");
}
