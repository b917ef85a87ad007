#ifndef TARNWELL_HTTP_FIELD_LINES_HPP
#define TARNWELL_HTTP_FIELD_LINES_HPP

// A message's field lines as they came: the store of record of every head and
// trailer section. Lines are kept in arrival order, one by one, because
// folding repeats into one value loses what some fields need (Set-Cookie
// lines cannot be joined, Cookie pairs join with "; ") and the order a proxy
// must forward them in. The header table is made from these lines when asked.

#include <tarnwell/http/detail/strings.hpp>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {
namespace http {
namespace parser {

/// One field line: its name as sent and its value as the table stores it.
struct field_line {
    std::string_view name;
    std::string_view value;
};

} // namespace parser

namespace detail {

/// Where one line lies in the store's bytes: its name at `at`, its value right
/// after the name.
struct line_span {
    std::size_t at;
    std::size_t name_size;
    std::size_t value_size;
};

} // namespace detail

namespace parser {

/// The field lines of a message, in arrival order: a view that allocates
/// nothing. Valid until the message is next fed, reset, assigned or
/// destroyed.
class field_lines {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = field_line;
        using difference_type = std::ptrdiff_t;
        using reference = field_line;
        struct pointer {
            field_line line;
            field_line const* operator->() const noexcept { return &line; }
        };

        iterator() = default;
        field_line operator*() const noexcept { return line_at(base, *span); }
        pointer operator->() const noexcept { return {**this}; }
        iterator& operator++() noexcept {
            ++span;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator const before = *this;
            ++span;
            return before;
        }
        friend bool operator==(iterator a, iterator b) noexcept { return a.span == b.span; }
        friend bool operator!=(iterator a, iterator b) noexcept { return a.span != b.span; }

    private:
        friend class field_lines;
        iterator(char const* b, detail::line_span const* s) noexcept : base(b), span(s) {}
        char const* base = nullptr;
        detail::line_span const* span = nullptr;
    };

    field_lines() = default;
    field_lines(char const* bytes, detail::line_span const* spans, std::size_t lines) noexcept
        : base(bytes), first(spans), count(lines) {}

    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /// The line `i` (below size()) of the message, the first one at 0.
    field_line operator[](std::size_t i) const noexcept { return line_at(base, first[i]); }
    iterator begin() const noexcept { return iterator(base, first); }
    iterator end() const noexcept { return iterator(base, first + count); }

private:
    static field_line line_at(char const* base, detail::line_span const& s) noexcept {
        return {std::string_view(base + s.at, s.name_size), std::string_view(base + s.at + s.name_size, s.value_size)};
    }

    char const* base = nullptr;
    detail::line_span const* first = nullptr;
    std::size_t count = 0;
};

} // namespace parser

namespace detail {

/// The bytes of every line of one message, names and values end to end, and
/// where each line lies in them: one append per line, no node, no tree.
class field_line_store {
public:
    void add(std::string_view name, std::string_view value) {
        std::size_t const at = bytes.size();
        // Bytes first: a failed append leaves no span pointing past them.
        bytes.append(name.data(), name.size()).append(value.data(), value.size());
        spans.push_back(line_span{at, name.size(), value.size()});
    }

    parser::field_lines view() const noexcept { return {bytes.data(), spans.data(), spans.size()}; }
    std::size_t size() const noexcept { return spans.size(); }

    /// Empties the store for the next message, keeping room for `max_lines`
    /// lines and `max_bytes` of names and values: a message that once brought
    /// thousands of lines does not hold that memory for the connection's life.
    void clear_within(std::size_t max_lines, std::size_t max_bytes) noexcept {
        detail::clear_within(bytes, max_bytes);
        if (spans.capacity() > max_lines)
            std::vector<line_span>().swap(spans);
        else
            spans.clear();
    }

private:
    std::string bytes;
    std::vector<line_span> spans;
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
