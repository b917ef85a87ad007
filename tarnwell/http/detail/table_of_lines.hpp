#ifndef TARNWELL_HTTP_DETAIL_TABLE_OF_LINES_HPP
#define TARNWELL_HTTP_DETAIL_TABLE_OF_LINES_HPP

// The header table of a message, made from its field lines when a reader asks
// for it. Most readers never do (framing and single lookups read the lines),
// so the parse itself writes no tree.
//
// A reader that does ask, head after head on one connection, finds the last
// head's table still standing. When the new head sends the same names in the
// same order (one client's keep-alive requests), each line goes straight to
// the entry its place went to last time: one name compare per line and no
// tree work. Otherwise the head's names, sorted, are merged with the table:
// entries of names it does not send are set aside and new names take nodes
// set aside earlier, so a warm reader of any mix of clients allocates nothing.

#include <tarnwell/http/detail/strings.hpp>
#include <tarnwell/http/field_lines.hpp>
#include <tarnwell/http/header_table.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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
    // and what is kept for reuse belongs to the object that grew it.
    table_of_lines(table_of_lines const&) noexcept {}
    table_of_lines& operator=(table_of_lines const&) noexcept {
        forget_table();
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

    /// Ready for the next message's lines. The table stays standing for the
    /// next head to reuse, within `max_entries` entries (kept nodes included)
    /// and `max_bytes` of string capacity over them; past that it is freed.
    void recycle(std::size_t max_entries, std::size_t max_bytes) noexcept {
        asked = read_now;
        read_now = false;
        if (folded == 0) return;  // the table is as the last recycle left it
        folded = 0;
        stale = !table.empty();
        // Nodes only move between the table and the spares unless one was
        // made or a string grew: only then can the bounds have been passed.
        if (grew) {
            grew = false;
            std::size_t entries = table.size() + spare.size(), bytes = spare_bytes;
            for (auto const& [name, value] : table) bytes += name.capacity() + value.capacity();
            if (entries > max_entries || bytes > max_bytes) {
                forget_table();
                std::vector<parser::header_table::node_type>().swap(spare);
                spare_bytes = 0;
            }
        }
        if (entry_of.capacity() > max_entries) {
            // What points the lines at their entries goes, so the entries go too.
            forget_table();
            std::vector<parser::header_table::iterator>().swap(entry_of);
            std::vector<unsigned char>().swap(first_of);
            std::vector<std::uint32_t>().swap(order);
            std::vector<std::uint64_t>().swap(keys);
        }
        // Room for what the next heads may set aside and sort, made now so
        // that a warm reader allocates nothing whatever head comes next.
        try {
            spare.reserve(max_entries);
            order.reserve(entry_of.size());
            keys.reserve(entry_of.size());
        } catch (...) {
            forget_table();
        }
    }

private:
    using entry = parser::header_table::iterator;

    void catch_up(parser::field_lines lines) {
        if (folded == lines.size() && !stale) return;
        if (stale) {
            remake(lines);
            return;
        }
        for (; folded < lines.size(); ++folded) {
            parser::field_line const line = lines[folded];
            entry it = table.lower_bound(line.name);
            bool const first = it == table.end() || std::string_view(it->first) != line.name;
            if (first) it = insert(it, line.name);
            note(it, first);
            fold(it->second, line.value, first);
        }
    }

    /// The first table of a head: the last head's entries, made this head's.
    void remake(parser::field_lines lines) {
        std::size_t const n = lines.size();
        if (!same_names(lines)) merge(lines);
        for (std::size_t i = 0; i < n; ++i) fold(entry_of[i]->second, lines[i].value, first_of[i]);
        folded = n;
        stale = false;
    }

    /// True when the lines name the entries of the last head's lines, in the
    /// same order and no more: the table then has no entry of another name.
    bool same_names(parser::field_lines lines) const noexcept {
        if (entry_of.size() != lines.size() || entry_of.empty()) return false;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!same_text(entry_of[i]->first, lines[i].name)) return false;
        return true;
    }

    /// Points every line at its entry, the table holding exactly the lines'
    /// names afterwards: walks the names in byte-wise order beside the table.
    void merge(parser::field_lines lines) {
        std::size_t const n = lines.size();
        order.resize(n);
        keys.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = static_cast<std::uint32_t>(i);
            keys[i] = sort_key(lines[i].name);
        }
        parser::header_name_less const less;
        // Most names differ in their first eight bytes, which one compare of
        // the keys orders; the rest are compared byte by byte.
        auto const by_name = [&](std::uint32_t a, std::uint32_t b) {
            if (keys[a] != keys[b]) return keys[a] < keys[b];
            return less(lines[a].name, lines[b].name);
        };
        // Stable: among lines of one name, the first to arrive comes first.
        // A head's few lines sort in place; the library's stable sort takes
        // a buffer from the heap.
        if (n <= 64) {
            for (std::size_t i = 1; i < n; ++i) {
                std::uint32_t const moving = order[i];
                std::size_t j = i;
                for (; j > 0 && by_name(moving, order[j - 1]); --j) order[j] = order[j - 1];
                order[j] = moving;
            }
        } else {
            std::stable_sort(order.begin(), order.end(), by_name);
        }
        entry_of.resize(n);
        first_of.resize(n);
        entry t = table.begin();
        for (std::size_t k = 0; k < n;) {
            std::string_view const name = lines[order[k]].name;
            while (t != table.end() && less(t->first, name)) set_aside(t++);
            entry it;
            if (t != table.end() && std::string_view(t->first) == name)
                it = t++;
            else
                it = insert(t, name);
            first_of[order[k]] = true;
            entry_of[order[k]] = it;
            for (++k; k < n && lines[order[k]].name == name; ++k) {
                first_of[order[k]] = false;
                entry_of[order[k]] = it;
            }
        }
        while (t != table.end()) set_aside(t++);
    }

    /// The first eight bytes of `name` as a number that orders as the bytes
    /// do, a shorter name's missing bytes as zeros: unequal keys order two
    /// names as `header_name_less` does (no name holds a NUL byte, and equal
    /// keys fall back to it anyway).
    static std::uint64_t sort_key(std::string_view name) noexcept {
        if (name.size() >= 8) return ordered_word(name.data());
        char b[8] = {};
        for (std::size_t i = 0; i < name.size(); ++i) b[i] = name[i];
        return ordered_word(b);
    }

    /// A new entry named `name` before `hint`, in a node set aside earlier
    /// when there is one.
    entry insert(entry hint, std::string_view name) {
        if (spare.empty()) {
            grew = true;
            return table.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name),
                                      std::forward_as_tuple());
        }
        auto node = std::move(spare.back());
        spare.pop_back();
        std::size_t const key_room = node.key().capacity();
        spare_bytes -= key_room + node.mapped().capacity();
        overwrite(node.key(), name);
        if (node.key().capacity() != key_room) grew = true;
        return table.insert(hint, std::move(node));
    }

    void set_aside(entry it) {
        // Room first: the node must not leave the table to be lost.
        if (spare.size() == spare.capacity()) spare.reserve(spare.size() * 2 + 8);
        auto node = table.extract(it);
        std::size_t const bytes = node.key().capacity() + node.mapped().capacity();
        spare.push_back(std::move(node));
        spare_bytes += bytes;
    }

    /// Line `folded` of the message went to `it`.
    void note(entry it, bool first) {
        entry_of.push_back(it);
        first_of.push_back(first);
    }

    /// As `parser::add_header` stores a value: the first line of a name sets
    /// it, a later one is appended after ", ", unless what is there is empty.
    /// A client's next head mostly repeats its values (its agent, what it
    /// accepts, the host): the entry already holds them, and a compare costs
    /// less than writing them again.
    void fold(std::string& value, std::string_view line_value, bool first) {
        std::size_t const room = value.capacity();
        if (first || value.empty()) {
            if (!same_text(value, line_value)) overwrite(value, line_value);
        } else {
            value.append(", ").append(line_value.data(), line_value.size());
        }
        if (value.capacity() != room) grew = true;
    }

    void forget_table() noexcept {
        table.clear();
        entry_of.clear();
        first_of.clear();
        folded = 0;
        stale = false;
    }

    parser::header_table table;
    std::vector<entry> entry_of;     // per line folded: its entry
    std::vector<unsigned char> first_of;  // per line folded: the first of its name
    std::vector<std::uint32_t> order;     // lines by name, for a merge
    std::vector<std::uint64_t> keys;      // per line, for a merge: see sort_key
    std::vector<parser::header_table::node_type> spare;
    std::size_t spare_bytes = 0;  // string capacity of the spare nodes
    std::size_t folded = 0;       // lines of this message in the table
    bool stale = false;           // the table holds the last message's entries
    bool grew = false;            // a node was made or a string grew since the last recycle
    bool asked = false;           // by `of`, during this message or the last
    bool read_now = false;        // by `of`, during this message
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
