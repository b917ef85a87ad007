#ifndef TARNWELL_HTTP_DETAIL_TABLE_OF_LINES_HPP
#define TARNWELL_HTTP_DETAIL_TABLE_OF_LINES_HPP

// The header table of a message, made from its field lines when a reader asks
// for it. Most readers never do (framing and single lookups read the lines),
// so the parse itself writes no tree; a reader that does pays for the lines
// it has not seen yet, with nodes kept from the last message's table.

#include <tarnwell/http/field_lines.hpp>
#include <tarnwell/http/header_table.hpp>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tarnwell {
namespace http {
namespace detail {

class table_of_lines {
public:
    table_of_lines() = default;
    // A copy is a new table: the lines it is made from are copied beside it,
    // and the nodes kept belong to the object that grew them.
    table_of_lines(table_of_lines const&) noexcept {}
    table_of_lines& operator=(table_of_lines const&) noexcept {
        table.clear();
        folded = 0;
        asked = read_now = false;
        return *this;
    }
    table_of_lines(table_of_lines&&) noexcept = default;
    table_of_lines& operator=(table_of_lines&&) noexcept = default;
    ~table_of_lines() = default;

    /// The table of `lines`, which must start with every line folded in so
    /// far: lines are only ever appended between two `recycle` calls.
    parser::header_table const& of(parser::field_lines lines) {
        asked = read_now = true;
        catch_up(lines);
        return table;
    }

    /// Brings the table up to date with `lines` when a reader asked for it
    /// during this message or the one before: a reference a reader holds
    /// across a reset then shows the next complete head. A message whose
    /// table nobody reads makes none, and a reader who asked once does not
    /// make every later message pay for a table.
    void follow(parser::field_lines lines) {
        if (asked) catch_up(lines);
    }

    /// Empties the table made from `lines` for the next message. Its nodes
    /// are kept for the next table, at most `max_entries` of them with at most
    /// `max_bytes` of string capacity in all; the rest are freed. They are
    /// kept in the order of the lines that made them, and the next table
    /// takes them in its lines' order: a client that sends the same fields
    /// again finds each name and value in a node that already held its size.
    void recycle(parser::field_lines lines, std::size_t max_entries, std::size_t max_bytes) noexcept {
        asked = read_now;
        read_now = false;
        // Nodes the last table did not take go behind this table's.
        spare.erase(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(taken));
        taken = 0;
        std::size_t const left_over = spare.size();
        if (!table.empty() && spare.capacity() < max_entries) {
            try {
                spare.reserve(max_entries);
            } catch (...) {
                table.clear();
            }
        }
        for (std::size_t i = 0; i < folded && !table.empty(); ++i) {
            auto const it = table.find(lines[i].name);
            if (it == table.end()) continue;  // a name repeated: its node is kept already
            auto node = table.extract(it);
            std::size_t const bytes = node.key().capacity() + node.mapped().capacity();
            if (spare.size() < max_entries && spare_bytes + bytes <= max_bytes) {
                spare_bytes += bytes;
                spare.push_back(std::move(node));  // within the reserved capacity: no throw
            }
        }
        table.clear();
        std::rotate(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(left_over), spare.end());
        folded = 0;
    }

private:
    void catch_up(parser::field_lines lines) {
        for (; folded < lines.size(); ++folded) fold(lines[folded]);
    }

    /// As `parser::add_header` stores a value: an absent or empty entry takes
    /// it, a non-empty one gets ", " and it appended.
    void fold(parser::field_line line) {
        auto const it = table.lower_bound(line.name);
        if (it != table.end() && std::string_view(it->first) == line.name) {
            if (it->second.empty())
                it->second.assign(line.value);
            else
                it->second.append(", ").append(line.value);
            return;
        }
        if (taken == spare.size()) {
            table.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(line.name),
                               std::forward_as_tuple(line.value));
            return;
        }
        auto node = std::move(spare[taken++]);
        spare_bytes -= node.key().capacity() + node.mapped().capacity();
        node.key().assign(line.name);
        node.mapped().assign(line.value);
        table.insert(it, std::move(node));
    }

    parser::header_table table;
    // Kept nodes; those before `taken` are in the table now (moved-from).
    std::vector<parser::header_table::node_type> spare;
    std::size_t taken = 0;
    std::size_t spare_bytes = 0;  // capacity of the nodes from `taken` on
    std::size_t folded = 0;  // lines of the message in the table
    bool asked = false;      // by `of`, during this message or the last
    bool read_now = false;   // by `of`, during this message
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
