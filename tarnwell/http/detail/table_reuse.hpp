#ifndef TARNWELL_HTTP_DETAIL_TABLE_REUSE_HPP
#define TARNWELL_HTTP_DETAIL_TABLE_REUSE_HPP

// What a reset message keeps of its header tables, and the bookkeeping that
// lets the next head reuse one without a trace of an earlier head showing.
//
// A keep-alive connection, or a proxy's connection that carries many clients'
// requests, sends a few sets of field names over and over, each in its own
// order. So a reset keeps the table of each recent set (a few of them, within
// the bounds the caller gives), every value emptied, together with its
// script: the entry each field line of that head went to, in order. The next
// head lends the table whose script starts with its first name and follows
// that script, overwriting values in place: one name compare per line, no
// tree work. When a line leaves the script, the values written so far move to
// another kept table whose script has the same start and goes on with that
// name, when there is one; otherwise the head carries on in the lent table the
// general way below.
//
// The general way rests on a rule the rest of the parser keeps: an entry with
// an empty value acts exactly like a missing one, for folding, for
// `get_header` and for the "Host" check. So the entries of the lent table that
// this head has not sent again (stale ones) may stay in the tree with empty
// values, and only a walk of the whole table can see them: `tidy` takes them
// out before the table is walked, when the head completes and when
// `get_headers()` hands the table out. Their nodes are set aside for new
// names, so a warm object does not allocate.
//
// The parser calls one operation per moment: `store` for each header of a
// head that follows a reset, `recycle` at the reset, `tidy` when a head
// completes or the table is read.

#include <tarnwell/http/detail/irregular_line.hpp>
#include <tarnwell/http/detail/scan.hpp>
#include <tarnwell/http/detail/strings.hpp>
#include <tarnwell/http/header_table.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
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
    /// parser's fresh path does. A value that overwrites an empty one this
    /// head stored (not a kept entry of an earlier head, which every revived
    /// entry overwrites) is noted in `overwritten_fields()` when it is a
    /// framing field. The line that goes where the script says is the common
    /// case, and inline; everything else is one call away.
    TARNWELL_HTTP_INLINE void store(table& headers, std::string_view name, std::string_view value) {
        // A client that sent the last head too: its table is still in place.
        if (phase == phase_t::choosing && parked && successor[lent] == lent && starts_with(followed, name))
            follow_parked();
        bool const over_empty = phase == phase_t::following && follows(name)
                                    ? replay(value)
                                    : store_elsewhere(headers, name, value);
        if (over_empty) overwritten |= overwritten_framing_field(name);
    }

    /// The irregular_line bits of framing fields whose empty value a later
    /// line of this head overwrote; cleared by `recycle`.
    unsigned char overwritten_fields() const noexcept { return overwritten; }

private:
    /// `store` off the script: true when `value` overwrote an empty value
    /// that this head stored.
    TARNWELL_HTTP_NOINLINE bool store_elsewhere(table& headers, std::string_view name,
                                                std::string_view value) {
        if (phase == phase_t::choosing) choose(headers, name);
        if (phase == phase_t::following) {
            if (follows(name) || switch_script(headers, &name)) return replay(value);
            if (table_limit > 1)
                rehome(headers);
            else
                leave_script(headers);
        }
        return store_general(headers, name, value);
    }

public:
    /// Empties `headers` for the next head, keeping at most `max_entries`
    /// entries (over every kept table, nodes set aside included) and
    /// `max_bytes` of name and value capacity in all; what lies beyond is
    /// freed, the oldest tables first.
    ///
    /// Up to `max_tables` tables are kept, one per set of names (at most
    /// 8): a message that only ever sees one set, or should not grow a table
    /// per set, passes 1.
    void recycle(table& headers, std::size_t max_entries, std::size_t max_bytes,
                 std::size_t max_tables) noexcept {
        overwritten = 0;
        table_limit = max_tables < 1 ? 1 : max_tables > table_count ? table_count : max_tables;
        if (!has_room(max_entries)) make_room(max_entries);
        // Nothing was lent since the last reset.
        if (phase == phase_t::choosing) return;
        tidy(headers);
        if (phase != phase_t::following) adopt_arrivals(headers.size());
        park(headers);
        if (kept_entries + spare_nodes.size() > max_entries || kept_bytes + spare_bytes > max_bytes) {
            unpark(headers);
            bound(max_entries, max_bytes);
        }
        live_empty.clear();
        if (live_empty.capacity() > max_entries) std::vector<std::string const*>().swap(live_empty);
        phase = phase_t::choosing;
    }

    /// Takes out the entries of earlier heads that this one has not sent
    /// again. Nothing to do, and cheap, when a client repeats its names.
    TARNWELL_HTTP_INLINE void tidy(table& headers) noexcept {
        // Every head that follows its script to the end, the common case,
        // leaves nothing to take out.
        if (phase == phase_t::following ? replayed == followed.steps.size()
                                        : phase == phase_t::general && stale_entries == 0)
            return;
        take_out_stale(headers);
    }

private:
    TARNWELL_HTTP_NOINLINE void take_out_stale(table& headers) noexcept {
        if (phase == phase_t::choosing) return unpark(headers);
        if (phase == phase_t::following) {
            // A head that ends inside the followed script: a kept table whose
            // script is exactly what was replayed takes the values, else the
            // rest of the lent one goes.
            if (replayed != followed.steps.size() && !switch_script(headers, nullptr))
                drop_unreplayed(headers);
            return;
        }
        if (stale_entries == 0) return;
        for (auto it = headers.begin(); it != headers.end() && stale_entries != 0;) {
            if (!it->second.empty() || is_live_empty(it->second)) {
                ++it;
                continue;
            }
            auto const next = std::next(it);
            set_aside(headers.extract(it));
            --stale_entries;
            it = next;
        }
        stale_entries = 0;
        live_empty.clear();
        // The followed script may name a node just set aside.
        followed.steps.clear();
        followed.repeats = 0;
        followed.complete = false;
        next_guess = 0;
    }

    // At most this many field lines of a head are recorded as its script, so
    // that one word marks its repeated names; a longer head is reused the
    // general way only.
    static constexpr std::size_t script_limit = 64;
    // Tables kept for different sets of names: enough for the clients one
    // connection of a proxy or a load balancer usually mixes.
    static constexpr std::size_t table_count = 8;
    static constexpr std::size_t none = table_count;

    /// The entry each field line of one head went to, in order, and which of
    /// them were a name already sent in that head (folded, or overwriting an
    /// empty value): bit i for line i.
    struct script {
        std::vector<entry> steps;
        std::uint64_t repeats = 0;
        // The steps name every entry of the table: it can be followed.
        bool complete = false;
    };

    /// A table kept between heads, every value empty, with the script of the
    /// last head it held. While lent to the message its map is the empty one
    /// the message held, and its script is `followed`.
    struct kept_table {
        table fields;
        script last;
        std::size_t entries = 0, bytes = 0;
        std::uint64_t used = 0;
    };

    enum class phase_t {
        choosing,  // after a reset, before this head's first field
        following, // every field so far went where the lent table's script says
        general,   // the lent table's stale entries are tracked one by one
    };

    static std::array<std::size_t, table_count> filled_with_none() noexcept {
        std::array<std::size_t, table_count> a{};
        for (auto& i : a) i = none;
        return a;
    }

    static std::uint64_t steps_below(std::size_t n) noexcept {
        return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    }
    static bool is_repeat(script const& s, std::size_t i) noexcept { return (s.repeats >> i & 1) != 0; }

    // -- choosing and following ---------------------------------------------

    /// The first field of a head picks the table it fills: the one that
    /// followed the last head's table before, when its script starts with
    /// this name (clients that take turns are met in their order), else the
    /// most recently used one whose script starts so, else one to rebuild.
    void choose(table& headers, std::string_view name) {
        std::size_t pick = last_head == none ? none : successor[last_head];
        if (pick == none || !starts_with(script_of(pick), name)) {
            pick = none;
            for (std::size_t i = 0; i != table_limit; ++i)
                if (starts_with(script_of(i), name) && (pick == none || tables[i].used > tables[pick].used))
                    pick = i;
        }
        bool const follow = pick != none;
        if (!follow) pick = to_rebuild(none);
        take(headers, pick);
        if (follow) {
            phase = phase_t::following;
            replayed = 0;
        } else {
            start_general(headers);
        }
    }

    /// The script of kept table `i`: the parked one's is still `followed`.
    script const& script_of(std::size_t i) const noexcept {
        return parked && i == lent ? followed : tables[i].last;
    }

    static bool starts_with(script const& s, std::string_view name) noexcept {
        return s.complete && !s.steps.empty() && same_text(s.steps.front()->first, name);
    }

    /// A table for a set of names none of the kept scripts starts like: one
    /// whose names no script describes (the table of a head fed before the
    /// first reset, say), else one that holds nothing, else the one used
    /// longest ago.
    std::size_t to_rebuild(std::size_t exclude) const noexcept {
        std::size_t unscripted = none, empty = none, oldest = none;
        for (std::size_t i = 0; i != table_limit; ++i) {
            kept_table const& k = tables[i];
            if (i == exclude) continue;
            if (k.entries != 0 && !script_of(i).complete && unscripted == none) unscripted = i;
            if (k.entries == 0 && empty == none) empty = i;
            if (oldest == none || k.used < tables[oldest].used) oldest = i;
        }
        if (unscripted != none) return unscripted;
        if (empty != none) return empty;
        return oldest != none ? oldest : 0;
    }

    /// True when the next step of the followed script has this name.
    bool follows(std::string_view name) const noexcept {
        return replayed < followed.steps.size() && same_text(followed.steps[replayed]->first, name);
    }

    /// Writes the next step's value: the first line of a name overwrites the
    /// emptied value, a repeated one folds, or overwrites the empty value an
    /// earlier line of this head stored.
    bool replay(std::string_view value) {
        bool const repeat = is_repeat(followed, replayed);
        std::string& stored = followed.steps[replayed]->second;
        ++replayed;
        if (!stored.empty()) {
            stored.append(", ").append(value);
            return false;
        }
        overwrite(stored, value);
        return repeat;
    }

    /// The head left the followed script at `*next` (or ended, when `next`
    /// is null): moves what it stored so far to another kept table whose
    /// script starts the same way and goes on with that name (or ends there),
    /// and follows that one. False when there is none.
    bool switch_script(table& headers, std::string_view const* next) noexcept {
        std::size_t const n = replayed;
        std::uint64_t const prefix = steps_below(n);
        for (std::size_t t = 0; t != table_limit; ++t) {
            script const& other = tables[t].last;
            if (t == lent || !other.complete || ((other.repeats ^ followed.repeats) & prefix) != 0) continue;
            if (next != nullptr ? other.steps.size() <= n || !same_text(other.steps[n]->first, *next)
                                : other.steps.size() != n)
                continue;
            bool same = true;
            for (std::size_t i = 0; i != n && same; ++i)
                same = same_text(other.steps[i]->first, followed.steps[i]->first);
            if (!same) continue;
            // The values swap places: the table left behind gets the other's
            // empty ones, so every kept table stays empty.
            for (std::size_t i = 0; i != n; ++i)
                if (!is_repeat(followed, i)) followed.steps[i]->second.swap(other.steps[i]->second);
            std::size_t const left = lent;
            tables[left].entries = headers.size();
            tables[left].bytes = count_bytes(headers);
            take_back(headers, left);
            lend(headers, t);
            phase = phase_t::following;
            replayed = n;
            return true;
        }
        return false;
    }

    /// The head left the followed script and no kept table goes on like it:
    /// what it stored so far moves to a table to rebuild, and the head goes
    /// on there the general way. The lent table, a set another client may
    /// send again, is kept as it was.
    void rehome(table& headers) {
        std::size_t const n = replayed;
        std::size_t const from = lent;
        tables[from].entries = headers.size();
        tables[from].bytes = count_bytes(headers);
        take_back(headers, from);
        script const& moved = tables[from].last;
        // Whatever happens below, the table left behind is emptied again.
        struct empty_on_exit {
            script const& moved;
            std::size_t n;
            ~empty_on_exit() {
                for (std::size_t i = 0; i != n; ++i) moved.steps[i]->second.clear();
            }
        } const guard{moved, n};
        lend(headers, to_rebuild(from));
        start_general(headers);
        for (std::size_t i = 0; i != n; ++i) {
            std::string const& name = moved.steps[i]->first;
            if (is_repeat(moved, i))
                note_arrival(headers.find(name), true);
            else
                store_general(headers, name, moved.steps[i]->second);
        }
    }

    /// Tidy while following: the entries first named by a step not yet
    /// replayed are the stale ones. The script is cut to what was replayed,
    /// which is then this head's script so far.
    void drop_unreplayed(table& headers) noexcept {
        if (replayed == followed.steps.size()) return;
        for (std::size_t i = replayed; i != followed.steps.size(); ++i)
            if (!is_repeat(followed, i)) set_aside(headers.extract(followed.steps[i]));
        followed.steps.resize(replayed);
        followed.repeats &= steps_below(replayed);
    }

    /// The head left the followed script and carries on in the lent table
    /// the general way: what it replayed becomes its arrivals, the rest of
    /// the table its stale entries.
    void leave_script(table const& headers) {
        std::size_t const n = replayed;
        arrivals.steps.assign(followed.steps.begin(),
                              followed.steps.begin() + static_cast<std::ptrdiff_t>(n));
        arrivals.repeats = followed.repeats & steps_below(n);
        arrivals.complete = true;
        std::size_t distinct = 0;
        for (std::size_t i = 0; i != n; ++i) distinct += is_repeat(followed, i) ? 0 : 1;
        phase = phase_t::general;
        stale_entries = headers.size() - distinct;
        live_empty.clear();
        next_guess = n;
        if (stale_entries == 0) return;
        // Entries this head stored empty must not be taken for stale ones.
        for (std::size_t i = 0; i != n; ++i)
            if (!is_repeat(followed, i) && followed.steps[i]->second.empty()) {
                live_empty.reserve(live_empty.size() + 1);
                live_empty.push_back(&followed.steps[i]->second);
            }
    }

    // -- the general way -----------------------------------------------------

    void start_general(table const& headers) noexcept {
        phase = phase_t::general;
        stale_entries = headers.size();
        live_empty.clear();
        arrivals.steps.clear();
        arrivals.repeats = 0;
        arrivals.complete = true;
        next_guess = 0;
    }

    bool store_general(table& headers, std::string_view name, std::string_view value) {
        entry it;
        if (auto const* guessed = guess(name)) {
            it = *guessed;
        } else {
            it = headers.lower_bound(name);
            if (it == headers.end() || it->first != name) {
                insert(headers, it, name, value);
                return false;
            }
        }
        std::string& stored = it->second;
        if (!stored.empty()) {
            note_arrival(it, true);
            stored.append(", ").append(value);
            return false;
        }
        if (stale_entries != 0) return revive(it, value);
        // No stale entry is left, so this empty one is this head's own.
        note_arrival(it, true);
        overwrite(stored, value);
        return true;
    }

    /// The entry the followed script stored next, when it has this name. A
    /// keep-alive client sends the same names in the same order head after
    /// head, so this spares most lookups in the tree.
    entry const* guess(std::string_view name) noexcept {
        if (next_guess < followed.steps.size() && same_text(followed.steps[next_guess]->first, name))
            return &followed.steps[next_guess++];
        return nullptr;
    }

    /// Stores `value` in an empty entry while stale ones are kept: it is one of
    /// those, now sent again (false), or one this head stored empty (true).
    bool revive(entry it, std::string_view value) {
        std::string& stored = it->second;
        if (is_live_empty(stored)) {
            note_arrival(it, true);
            overwrite(stored, value);
            return true;
        }
        if (value.empty()) live_empty.reserve(live_empty.size() + 1);
        if (--stale_entries == 0)
            live_empty.clear();
        else if (value.empty())
            live_empty.push_back(&stored);
        note_arrival(it, false);
        overwrite(stored, value);
        return false;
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
        note_arrival(it, false);
    }

    bool is_live_empty(std::string const& stored) const noexcept {
        for (auto const* p : live_empty)
            if (p == &stored) return true;
        return false;
    }

    /// Records where this head's field line went, into room made by a reset
    /// only; a head with more lines than that leaves no script to follow.
    void note_arrival(entry it, bool repeat) noexcept {
        std::size_t const i = arrivals.steps.size();
        if (i == script_limit || i == arrivals.steps.capacity()) {
            arrivals.complete = false;
            return;
        }
        arrivals.steps.push_back(it);
        if (repeat) arrivals.repeats |= std::uint64_t{1} << i;
    }

    // -- lending and keeping tables ------------------------------------------

    static void swap_scripts(script& a, script& b) noexcept {
        a.steps.swap(b.steps);
        std::swap(a.repeats, b.repeats);
        std::swap(a.complete, b.complete);
    }

    /// Swaps kept table `i` into `headers` (an empty map then) and its script
    /// into `followed`.
    void lend(table& headers, std::size_t i) noexcept {
        kept_table& k = tables[i];
        kept_entries -= k.entries;
        kept_bytes -= k.bytes;
        headers.swap(k.fields);
        swap_scripts(followed, k.last);
        lent = i;
        next_guess = 0;
    }

    /// Swaps the lent table back into its place, with the script in
    /// `followed`; `headers` is left empty. Its counts must be set first.
    void take_back(table& headers, std::size_t i) noexcept {
        kept_table& k = tables[i];
        headers.swap(k.fields);
        swap_scripts(followed, k.last);
        kept_entries += k.entries;
        kept_bytes += k.bytes;
        lent = none;
    }

    /// A reset leaves the emptied table of the last head where it is, in
    /// `headers`, but kept (parked): the next head most often takes the same
    /// one again, and then nothing moves.
    /// Its script stays in `followed` too.
    void park(table& headers) noexcept {
        std::size_t bytes = 0;
        if (followed.complete) {
            // The script names every entry once: a walk of a short array,
            // not of the tree.
            for (std::size_t i = 0; i != followed.steps.size(); ++i) {
                if (is_repeat(followed, i)) continue;
                auto& [name, value] = *followed.steps[i];
                bytes += bytes_of(name, value);
                value.clear();
            }
        } else {
            for (auto& [name, value] : headers) {
                bytes += bytes_of(name, value);
                value.clear();
            }
        }
        kept_table& k = tables[lent];
        k.entries = headers.size();
        k.bytes = bytes;
        k.used = ++clock;
        kept_entries += k.entries;
        kept_bytes += k.bytes;
        if (last_head != none) successor[last_head] = lent;
        last_head = lent;
        parked = true;
    }

    /// Lends table `i` to the head, after a reset: the parked table stays
    /// where it is when it is the one, else goes back to its place first.
    void take(table& headers, std::size_t i) noexcept {
        if (parked && i == lent) return unpark_in_place();
        unpark(headers);
        lend(headers, i);
    }

    void unpark_in_place() noexcept {
        kept_table const& k = tables[lent];
        kept_entries -= k.entries;
        kept_bytes -= k.bytes;
        parked = false;
        next_guess = 0;
    }

    /// The first field of a head goes where it went in the last head.
    void follow_parked() noexcept {
        unpark_in_place();
        phase = phase_t::following;
        replayed = 0;
    }

    /// Puts the parked table back in its place, out of the table the message
    /// shows, which is then empty.
    void unpark(table& headers) noexcept {
        if (!parked) return;
        headers.swap(tables[lent].fields);
        swap_scripts(followed, tables[lent].last);
        lent = none;
        parked = false;
    }

    /// After a head kept the general way: its arrivals are the script it
    /// leaves, complete when they name every entry of the tidied table.
    void adopt_arrivals(std::size_t table_size) noexcept {
        std::size_t distinct = 0;
        for (std::size_t i = 0; i != arrivals.steps.size(); ++i) distinct += is_repeat(arrivals, i) ? 0 : 1;
        arrivals.complete = arrivals.complete && distinct == table_size;
        std::swap(followed, arrivals);
        arrivals.steps.clear();
        arrivals.repeats = 0;
        arrivals.complete = true;
        stale_entries = 0;
        next_guess = 0;
    }

    static std::size_t count_bytes(table const& headers) noexcept {
        std::size_t bytes = 0;
        for (auto const& [name, value] : headers) bytes += bytes_of(name, value);
        return bytes;
    }

    /// Keeps the most recently used tables that fit the bounds, the newest
    /// one cut down to them when it alone is past them; frees the others,
    /// then the nodes set aside that no longer fit.
    void bound(std::size_t max_entries, std::size_t max_bytes) noexcept {
        std::array<bool, table_count> done{};
        std::size_t entries_left = max_entries, bytes_left = max_bytes;
        for (std::size_t round = 0; round != table_count; ++round) {
            std::size_t newest = none;
            for (std::size_t i = 0; i != table_count; ++i)
                if (!done[i] && (newest == none || tables[i].used > tables[newest].used)) newest = i;
            done[newest] = true;
            kept_table& k = tables[newest];
            if (k.entries > entries_left || k.bytes > bytes_left) {
                if (round == 0)
                    cut(k, entries_left, bytes_left);
                else
                    forget(k);
            }
            entries_left -= k.entries;
            bytes_left -= k.bytes;
        }
        kept_entries = max_entries - entries_left;
        kept_bytes = max_bytes - bytes_left;
        trim_spare(entries_left, bytes_left);
    }

    /// Erases the entries of `k` past the bounds; its script no longer names
    /// every entry then.
    static void cut(kept_table& k, std::size_t max_entries, std::size_t max_bytes) noexcept {
        std::size_t entries = 0, bytes = 0;
        for (auto it = k.fields.begin(); it != k.fields.end();) {
            std::size_t const cost = bytes_of(it->first, it->second);
            if (entries < max_entries && cost <= max_bytes - bytes) {
                bytes += cost;
                ++entries;
                ++it;
            } else {
                it = k.fields.erase(it);
            }
        }
        k.entries = entries;
        k.bytes = bytes;
        k.last.steps.clear();
        k.last.repeats = 0;
        k.last.complete = false;
    }

    static void forget(kept_table& k) noexcept {
        k.fields.clear();
        k.entries = 0;
        k.bytes = 0;
        k.last.steps.clear();
        k.last.repeats = 0;
        k.last.complete = false;
    }

    void set_aside(table::node_type&& node) noexcept {
        if (spare_nodes.size() < spare_nodes.capacity()) {
            spare_bytes += node_bytes(node);
            spare_nodes.push_back(std::move(node));
        }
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

    static std::size_t bytes_of(std::string const& name, std::string const& value) noexcept {
        return name.capacity() + value.capacity();
    }
    static std::size_t node_bytes(table::node_type const& node) noexcept {
        return bytes_of(node.key(), node.mapped());
    }

    /// The room `make_room` gives is never taken back, so after the first
    /// reset this test is all a reset pays for it.
    bool has_room(std::size_t max_entries) const noexcept {
        return room_for == max_entries && room_tables == table_limit;
    }

    /// Room for every node a tidy may set aside and for every script, so that
    /// neither ever allocates.
    void make_room(std::size_t max_entries) noexcept {
        try {
            spare_nodes.reserve(max_entries);
            arrivals.steps.reserve(script_limit);
            followed.steps.reserve(script_limit);
            for (std::size_t i = 0; i != table_limit; ++i) tables[i].last.steps.reserve(script_limit);
            room_for = max_entries;
            room_tables = table_limit;
        } catch (...) {
            // Without the room, dropped nodes are freed and no script is kept.
        }
    }

    std::array<kept_table, table_count> tables;
    // The table lent to the message: at first the one it grew unreset.
    std::size_t lent = 0;
    phase_t phase = phase_t::general;
    std::uint64_t clock = 0;
    std::size_t kept_entries = 0, kept_bytes = 0;
    std::size_t room_for = 0;
    std::size_t table_limit = 1, room_tables = 0;
    // The table the last head filled, which one came after each, and whether
    // the last head's is still in the message's `headers` (see park).
    std::size_t last_head = none;
    std::array<std::size_t, table_count> successor = filled_with_none();
    bool parked = false;

    // The lent table's script, which the head follows while it can.
    script followed;
    std::size_t replayed = 0;
    // The general way: this head's script, the next step of `followed` to
    // guess, entries of earlier heads still in the table (all with empty
    // values), and entries of this head whose value is empty, told apart
    // from the stale ones by address (kept only while stale entries remain,
    // and rare).
    script arrivals;
    std::size_t next_guess = 0;
    std::size_t stale_entries = 0;
    std::vector<std::string const*> live_empty;
    // Nodes set aside for new names, and the capacity of their strings.
    std::vector<table::node_type> spare_nodes;
    std::size_t spare_bytes = 0;
    // irregular_line bits, see overwritten_fields().
    unsigned char overwritten = 0;
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
