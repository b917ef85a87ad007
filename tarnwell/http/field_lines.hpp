#ifndef TARNWELL_HTTP_FIELD_LINES_HPP
#define TARNWELL_HTTP_FIELD_LINES_HPP

// A message's field lines as they came: the store of record of every head and
// trailer section. Lines are kept in arrival order, one by one, because
// folding repeats into one value loses what some fields need (Set-Cookie
// lines cannot be joined, Cookie pairs join with "; ") and the order a proxy
// must forward them in. The header table is made from these lines when asked.

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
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

/// Where one line lies in the store's bytes.
struct line_span {
    std::size_t at;  // of the name
    std::size_t name_size;
    std::size_t value_at;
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
        return {std::string_view(base + s.at, s.name_size), std::string_view(base + s.value_at, s.value_size)};
    }

    char const* base = nullptr;
    detail::line_span const* first = nullptr;
    std::size_t count = 0;
};

} // namespace parser

namespace detail {

/// The bytes of every line of one message, names and values end to end, and
/// where each line lies in them: one copy per line, no node, no tree.
class field_line_store {
public:
    field_line_store() = default;
    field_line_store(field_line_store const& other) : spans(other.spans), control(other.control) {
        copy_bytes(other);
    }
    field_line_store& operator=(field_line_store const& other) {
        if (this != &other) {
            spans = other.spans;
            used = 0;
            copy_bytes(other);
            control = other.control;
        }
        return *this;
    }
    field_line_store(field_line_store&& other) noexcept
        : bytes(std::move(other.bytes)),
          used(other.used),
          room(other.room),
          spans(std::move(other.spans)),
          control(other.control) {
        other.used = other.room = 0;
    }
    field_line_store& operator=(field_line_store&& other) noexcept {
        bytes = std::move(other.bytes);
        used = other.used;
        room = other.room;
        spans = std::move(other.spans);
        control = other.control;
        other.used = other.room = 0;
        return *this;
    }
    ~field_line_store() = default;

    /// A line given as its name and its value, wherever they lie;
    /// `control_byte`: the value holds a control byte, as the caller knows.
    void add(std::string_view name, std::string_view value, bool control_byte) {
        char* const at = reserve(name.size() + value.size());
        if (!name.empty()) std::memcpy(at, name.data(), name.size());
        if (!value.empty()) std::memcpy(at + name.size(), value.data(), value.size());
        push(line_span{used, name.size(), used + name.size(), value.size()});
        if (control_byte) control = true;
    }

    /// A line read in place: its name starts at `line`, its value
    /// `value_offset` bytes further on. One copy takes both, and what lies
    /// between them (the colon and white space) with them. The reader that
    /// scanned the value says whether it holds a control byte.
    void add_line(char const* line, std::size_t name_size, std::size_t value_offset, std::size_t value_size,
                  bool control_byte) {
        std::size_t const n = value_offset + value_size;
        char* const at = reserve(n);
        if (n != 0) std::memcpy(at, line, n);
        push(line_span{used, name_size, used + value_offset, value_size});
        if (control_byte) control = true;
    }

    /// Whether a value holds a control byte other than HTAB (DEL included),
    /// which no reader of a message should take in: noted as the lines come,
    /// so a reader that must refuse them need not scan every value again.
    bool control_byte_in_a_value() const noexcept { return control; }

    parser::field_lines view() const noexcept { return {bytes.get(), spans.data(), spans.size()}; }
    std::size_t size() const noexcept { return spans.size(); }

    /// Empties the store for the next message, keeping room for `max_lines`
    /// lines and `max_bytes` of their text: a message that once brought
    /// thousands of lines does not hold that memory for the connection's life.
    void clear_within(std::size_t max_lines, std::size_t max_bytes) noexcept {
        used = 0;
        control = false;
        if (room > max_bytes) {
            bytes.reset();
            room = 0;
        }
        if (spans.capacity() > max_lines)
            std::vector<line_span>().swap(spans);
        else
            spans.clear();
    }

private:
    /// Room for `n` more bytes at the end; may move every byte held.
    char* reserve(std::size_t n) {
        if (room - used < n) grow(n);
        return bytes.get() + used;
    }

    void grow(std::size_t n) {
        if (n > std::size_t(-1) / 2 - used) throw std::bad_alloc();
        std::size_t const wanted = used + n;
        std::size_t next = room < 256 ? 256 : room * 2;
        if (next < wanted) next = wanted;
        std::unique_ptr<char[]> more(new char[next]);
        if (used != 0) std::memcpy(more.get(), bytes.get(), used);
        bytes = std::move(more);
        room = next;
    }

    /// Records a line whose bytes were just copied to the end.
    void push(line_span const& span) {
        std::size_t const end = span.value_at + span.value_size;
        spans.push_back(span);  // before the bytes count: a throw here leaves none
        used = end;
    }

    void copy_bytes(field_line_store const& other) {
        if (other.used == 0) return;
        if (room < other.used) {
            bytes.reset(new char[other.used]);
            room = other.used;
        }
        std::memcpy(bytes.get(), other.bytes.get(), other.used);
        used = other.used;
    }

    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;  // bytes of the lines so far
    std::size_t room = 0;  // bytes allocated
    std::vector<line_span> spans;
    bool control = false;
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
