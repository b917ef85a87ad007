#ifndef TARNWELL_BENCH_PEERS_PARSED_HEAD_HPP
#define TARNWELL_BENCH_PEERS_PARSED_HEAD_HPP

#include <map>
#include <string>
#include <string_view>

// What every parser in the comparison must produce, so that each benchmark can
// first check it measures a parser that got the head right.
struct parsed_head {
    std::string method, target, version;
    std::map<std::string, std::string, std::less<>> headers;

    bool operator==(parsed_head const& o) const {
        return method == o.method && target == o.target && version == o.version && headers == o.headers;
    }
};

// Repeated names fold into one comma-separated value, as tarnwell stores them.
inline void fold_header(std::map<std::string, std::string, std::less<>>& headers, std::string name,
                        std::string_view value) {
    auto [it, inserted] = headers.try_emplace(std::move(name), value);
    if (!inserted) {
        if (it->second.empty())
            it->second.assign(value);
        else
            it->second.append(", ").append(value);
    }
}

#endif
