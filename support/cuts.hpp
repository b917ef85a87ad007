#ifndef TARNWELL_SUPPORT_CUTS_HPP
#define TARNWELL_SUPPORT_CUTS_HPP

// Ways of cutting bytes into the chunks a socket might deliver, for feeding
// the same bytes whole and cut and comparing what comes out.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell_support {

// The bytes cut into pieces of `size` bytes (the last may be shorter); one
// empty piece for no bytes.
inline std::vector<std::string> cut_every(std::string const& bytes, std::size_t size) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < bytes.size(); i += size) chunks.push_back(bytes.substr(i, size));
    if (chunks.empty()) chunks.emplace_back();
    return chunks;
}

// Every way of cutting the bytes into two non-empty pieces, plus one byte per call.
inline std::vector<std::vector<std::string>> every_two_way_cut(std::string const& bytes) {
    std::vector<std::vector<std::string>> cuts;
    for (std::size_t i = 1; i < bytes.size(); ++i) cuts.push_back({bytes.substr(0, i), bytes.substr(i)});
    cuts.push_back(cut_every(bytes, 1));
    return cuts;
}

// The size of the next chunk of a cut plan: the plan's sizes in turn, cycled,
// never past the `rest` of the bytes; the whole rest when the plan is empty.
inline std::size_t next_chunk_size(std::vector<std::size_t> const& plan, std::size_t& turn,
                                   std::size_t rest) {
    return plan.empty() ? rest : std::min(plan[turn++ % plan.size()], rest);
}

// The bytes cut by a plan (see `next_chunk_size`), at least one chunk; a
// plan may hold zeros, which make empty calls, but not only zeros. The chunks
// are made one at a time as a loop over the range asks for them, so a feed
// that stops at an early throw costs nothing for the rest of the bytes.
class cut_by_plan {
public:
    cut_by_plan(std::string_view bytes, std::vector<std::size_t> const& plan) : bytes(bytes), plan(plan) {}

    // Only compared with end(), as a range-based for loop does.
    class iterator {
    public:
        std::string_view operator*() const { return cuts->bytes.substr(offset, size); }
        iterator& operator++() {
            offset += size;
            if (offset >= cuts->bytes.size())
                cuts = nullptr;
            else
                size = next_chunk_size(cuts->plan, turn, cuts->bytes.size() - offset);
            return *this;
        }
        bool operator!=(iterator const& o) const { return cuts != o.cuts; }

    private:
        friend class cut_by_plan;
        explicit iterator(cut_by_plan const* cuts) : cuts(cuts) {
            if (cuts) size = next_chunk_size(cuts->plan, turn, cuts->bytes.size());
        }
        cut_by_plan const* cuts;
        std::size_t offset = 0, size = 0, turn = 0;
    };

    iterator begin() const { return iterator(this); }
    iterator end() const { return iterator(nullptr); }

private:
    std::string_view bytes;
    std::vector<std::size_t> const& plan;
};

} // namespace tarnwell_support

#endif
