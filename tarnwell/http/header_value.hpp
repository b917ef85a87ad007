#ifndef TARNWELL_HTTP_HEADER_VALUE_HPP
#define TARNWELL_HTTP_HEADER_VALUE_HPP

#include <string>
#include <string_view>
#include <utility>

namespace tarnwell {
namespace http {
namespace parser {

/// What a field holds when its name is looked up without case: a view of the
/// stored value when one spelling holds it (no allocation), or a string of
/// its own when several spellings had to be folded into one.
class header_value {
public:
    header_value() = default;
    explicit header_value(std::string_view stored) noexcept : one(stored) {}
    explicit header_value(std::string folded_values) : folded(std::move(folded_values)), owns(true) {}

    // The view must follow the owned string, not point into another object's.
    header_value(header_value const& other) : one(other.one), folded(other.folded), owns(other.owns) {}
    header_value(header_value&& other) noexcept
        : one(other.one), folded(std::move(other.folded)), owns(other.owns) {}
    header_value& operator=(header_value other) noexcept {
        one = other.one;
        folded = std::move(other.folded);
        owns = other.owns;
        return *this;
    }
    ~header_value() = default;

    /// The value; valid while this object lives and, for a single spelling,
    /// while the message's table is not changed (by a feed or `reset()`).
    std::string_view view() const noexcept { return owns ? std::string_view(folded) : one; }
    operator std::string_view() const noexcept { return view(); }
    bool empty() const noexcept { return view().empty(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(header_value const& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(std::string_view a, header_value const& b) noexcept { return a == b.view(); }
    friend bool operator!=(header_value const& a, std::string_view b) noexcept { return !(a == b); }
    friend bool operator!=(std::string_view a, header_value const& b) noexcept { return !(a == b); }

private:
    std::string_view one;
    std::string folded;
    bool owns = false;
};

} // namespace parser
} // namespace http
} // namespace tarnwell

#endif
