#ifndef TARNWELL_HTTP_DETAIL_FRAMING_FIELD_HPP
#define TARNWELL_HTTP_DETAIL_FRAMING_FIELD_HPP

// What the framing rules learn of one framing field (Host, Content-Length,
// Transfer-Encoding, ...) from a message's field lines in one pass: its first
// line, how many lines it came in, and the two ways several lines can hide
// behind one table entry.

#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

struct framing_field {
    std::string_view name, value;  // of the first line
    unsigned lines = 0;
    /// Lines in two spellings (`Content-Length`, `content-length`): one field
    /// to every reader, two entries in the table.
    bool several_spellings = false;
    /// A line after only empty lines of the field, which the table shows in
    /// place of them: two lines where the table has one value.
    bool over_empty = false;

    void add(std::string_view line_name, std::string_view line_value) noexcept {
        if (lines++ == 0) {
            name = line_name;
            value = line_value;
        } else {
            if (line_name != name) several_spellings = true;
            if (!holds_value) over_empty = true;
        }
        if (!line_value.empty()) holds_value = true;
    }

    /// The field's value as the table folds it, for a field in one spelling:
    /// the first line's, or the table's fold when it came in several lines
    /// (rare, so the table is made only then).
    template <class Message>
    std::string_view folded(Message const& message) const {
        if (lines <= 1) return value;
        auto const& table = message.get_headers();
        auto const it = table.find(name);
        return it == table.end() ? value : std::string_view(it->second);
    }

private:
    bool holds_value = false;
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
