#ifndef TARNWELL_HTTP_DETAIL_TABLE_REUSE_HPP
#define TARNWELL_HTTP_DETAIL_TABLE_REUSE_HPP

// What a reset request keeps of its header table, and the bookkeeping that
// lets the next head reuse it without a trace of the last one showing.
//
// The kept entries stay in the map with empty values, and the next head
// overwrites them in place: far cheaper than taking each node out of the tree
// and putting it back. That rests on a rule the rest of the parser keeps: an
// entry with an empty value acts exactly like a missing one, for folding, for
// `get_header` and for the "Host" check. So only a walk of the whole table can
// see kept entries, and `tidy` takes out the ones the new head did not send
// again before the table is walked: when the head completes, and when
// `get_headers()` hands the table out. Their nodes are set aside for new
// names, so a warm object does not allocate.
//
// The parser calls one operation per moment: `store` for each header of a
// head that follows a reset, `recycle` at the reset, `tidy` when a head
// completes or the table is read.

#include <tarnwell/http/detail/irregular_line.hpp>
#include <tarnwell/http/detail/strings.hpp>
#include <tarnwell/http/header_table.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell {
namespace http {
namespace detail {

class table_reuse {
public:
    using table = parser::header_table;
    using entry = table::iterator;

    /// Stores or folds a header whose name is known to be valid, as the
    /// parser's fresh path does: kept entries are found by the last head's
    /// order when they can be, and overwritten in place. A value that
    /// overwrites an empty one this head stored (not a kept entry of the last
    /// head, which every revived entry overwrites) is noted in
    /// `overwritten_fields()` when it is a framing field.
    void store(table& headers, std::string_view name, std::string_view value) {
        entry it;
        if (auto const* guessed = guess(name)) {
            it = *guessed;
        } else {
            it = headers.lower_bound(name);
            if (it == headers.end() || it->first != name) return insert(headers, it, name, value);
        }
        std::string& stored = it->second;
        if (!stored.empty()) {
            stored.append(", ").append(value);
        } else if (stale_entries != 0) {
            revive(it, name, value);
        } else {
            // No kept entry is left, so this empty one is this head's own.
            overwritten |= overwritten_framing_field(name);
            overwrite(stored, value);
        }
    }

    /// The irregular_line bits of framing fields whose empty value a later
    /// line of this head overwrote; cleared by `recycle`.
    unsigned char overwritten_fields() const noexcept { return overwritten; }

    /// Empties `headers` for the next head, keeping at most `max_entries`
    /// entries (nodes set aside included) and `max_bytes` of name and value
    /// capacity in all; what lies beyond is freed.
    void recycle(table& headers, std::size_t max_entries, std::size_t max_bytes) noexcept {
        overwritten = 0;
        live_empty.clear();
        if (live_empty.capacity() > max_entries) std::vector<std::string const*>().swap(live_empty);
        previous_order.swap(arrival_order);
        arrival_order.clear();
        next_guess = 0;

        std::size_t budget = max_bytes;
        if (!empty_in_order(headers, max_entries, budget)) {
            budget = max_bytes;
            empty_by_walk(headers, max_entries, budget);
        }
        stale_entries = headers.size();
        if (headers.size() + spare_nodes.size() > max_entries || spare_bytes > budget)
            trim_spare(max_entries - headers.size(), budget);
        try {
            // Made once: room for every node a tidy may set aside and for the
            // order of every entry, so that neither ever allocates.
            spare_nodes.reserve(max_entries);
            arrival_order.reserve(max_entries);
            previous_order.reserve(max_entries);
        } catch (...) {
            // Without the room, dropped nodes are freed and no order is kept.
        }
    }

    /// Takes out the entries of the last head that this one has not sent
    /// again. Nothing to do, and cheap, when a client repeats its names.
    void tidy(table& headers) noexcept {
        if (stale_entries == 0) return;
        for (auto it = headers.begin(); it != headers.end() && stale_entries != 0;) {
            if (!it->second.empty() || is_live_empty(it->second)) {
                ++it;
                continue;
            }
            auto const next = std::next(it);
            auto node = headers.extract(it);
            if (spare_nodes.size() < spare_nodes.capacity()) {
                spare_bytes += node_bytes(node);
                spare_nodes.push_back(std::move(node));
            }
            --stale_entries;
            it = next;
        }
        stale_entries = 0;
        live_empty.clear();
        // The last head's order may name a node just set aside.
        previous_order.clear();
        next_guess = 0;
    }

private:
    /// The entry the last head stored next, when it has this name. A
    /// keep-alive client sends the same names in the same order head after
    /// head, so this spares most lookups in the tree.
    entry const* guess(std::string_view name) noexcept {
        if (next_guess < previous_order.size() && previous_order[next_guess]->first == name)
            return &previous_order[next_guess++];
        return nullptr;
    }

    /// Stores `value` in an empty entry while stale ones are kept: it is one of
    /// those, now sent again, or one this head stored empty.
    void revive(entry it, std::string_view name, std::string_view value) {
        std::string& stored = it->second;
        if (!is_live_empty(stored)) {
            if (value.empty()) live_empty.reserve(live_empty.size() + 1);
            if (--stale_entries == 0)
                live_empty.clear();
            else if (value.empty())
                live_empty.push_back(&stored);
            note_arrival(it);
        } else {
            overwritten |= overwritten_framing_field(name);
        }
        overwrite(stored, value);
    }

    /// A new name, built in a node set aside when there is one.
    void insert(table& headers, entry hint, std::string_view name, std::string_view value) {
        bool const track = stale_entries != 0 && value.empty();
        if (track) live_empty.reserve(live_empty.size() + 1);
        entry it;
        if (spare_nodes.empty()) {
            // Not the piecewise form the fresh path uses: a second caller of
            // that one would stop the compiler from inlining it there.
            it = headers.emplace_hint(hint, name, value);
        } else {
            auto node = std::move(spare_nodes.back());
            spare_nodes.pop_back();
            spare_bytes -= node_bytes(node);
            overwrite(node.key(), name);
            overwrite(node.mapped(), value);
            it = headers.insert(hint, std::move(node));
        }
        if (track) live_empty.push_back(&it->second);
        note_arrival(it);
    }

    static std::size_t bytes_of(std::string const& name, std::string const& value) noexcept {
        return name.capacity() + value.capacity();
    }
    static std::size_t node_bytes(table::node_type const& node) noexcept {
        return bytes_of(node.key(), node.mapped());
    }

    bool is_live_empty(std::string const& stored) const noexcept {
        return std::find(live_empty.begin(), live_empty.end(), &stored) != live_empty.end();
    }

    /// Records the order of this head's names for the next head's guesses,
    /// into room made by a reset only.
    void note_arrival(entry it) noexcept {
        if (arrival_order.size() < arrival_order.capacity()) arrival_order.push_back(it);
    }

    /// The common case: the last head completed, so the table holds exactly
    /// the entries in its order, and that short list is walked, not the tree.
    /// False, with nothing lost, when that does not hold or a bound is crossed.
    bool empty_in_order(table& headers, std::size_t max_entries, std::size_t& budget) noexcept {
        if (previous_order.size() != headers.size() || headers.size() > max_entries) return false;
        for (entry it : previous_order) {
            std::size_t const cost = bytes_of(it->first, it->second);
            if (cost > budget) return false;
            budget -= cost;
            it->second.clear();
        }
        return true;
    }

    void empty_by_walk(table& headers, std::size_t max_entries, std::size_t& budget) noexcept {
        std::size_t kept = 0;
        bool dropped = false;
        for (auto it = headers.begin(); it != headers.end();) {
            std::size_t const cost = bytes_of(it->first, it->second);
            if (kept < max_entries && cost <= budget) {
                it->second.clear();
                budget -= cost;
                ++kept;
                ++it;
            } else {
                it = headers.erase(it);
                dropped = true;
            }
        }
        if (dropped) previous_order.clear();
    }

    void trim_spare(std::size_t room, std::size_t budget) noexcept {
        spare_bytes = 0;
        auto kept_end = spare_nodes.begin();
        for (auto& node : spare_nodes) {
            std::size_t const cost = node_bytes(node);
            if (room != 0 && cost <= budget) {
                budget -= cost;
                spare_bytes += cost;
                --room;
                if (&*kept_end != &node) *kept_end = std::move(node);
                ++kept_end;
            }
        }
        spare_nodes.erase(kept_end, spare_nodes.end());
    }

    // Entries of the last head still in the table, all with empty values.
    std::size_t stale_entries = 0;
    // Entries of this head whose value is empty, told apart from the stale
    // ones by address; kept only while stale entries remain, and rare.
    std::vector<std::string const*> live_empty;
    // Nodes set aside for new names, and the capacity of their strings.
    std::vector<table::node_type> spare_nodes;
    std::size_t spare_bytes = 0;
    // The entries this head first stored, in order, and the last head's.
    std::vector<entry> arrival_order;
    std::vector<entry> previous_order;
    std::size_t next_guess = 0;
    // irregular_line bits, see overwritten_fields().
    unsigned char overwritten = 0;
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
