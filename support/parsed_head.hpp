#ifndef TARNWELL_SUPPORT_PARSED_HEAD_HPP
#define TARNWELL_SUPPORT_PARSED_HEAD_HPP

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwell_support {

// The fields any parser must find in a head, in a form of its own, so that a
// benchmark can first check that it measures a parser that got the head right.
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

} // namespace tarnwell_support

#endif
