#ifndef TARNWELL_SUPPORT_FIELD_LIST_HPP
#define TARNWELL_SUPPORT_FIELD_LIST_HPP

// A message's field lines copied out of it, so that two ways of feeding the
// same bytes can be compared line by line after both objects have moved on,
// and the table a message shows can be checked against its lines.

#include <tarnwell/http/field_lines.hpp>
#include <tarnwell/http/header_table.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tarnwell_support {

using field_list = std::vector<std::pair<std::string, std::string>>;

inline field_list list_of(tarnwell::http::parser::field_lines lines) {
    field_list out;
    for (auto const [name, value] : lines) out.emplace_back(name, value);
    return out;
}

// The table the lines make: each name once, byte-wise, its values folded with
// ", " in arrival order, an empty fold taking the next value whole.
inline tarnwell::http::parser::header_table table_of(field_list const& lines) {
    tarnwell::http::parser::header_table table;
    for (auto const& [name, value] : lines) {
        std::string& folded = table[name];
        if (folded.empty())
            folded = value;
        else
            folded += ", " + value;
    }
    return table;
}

inline std::string describe(field_list const& lines) {
    std::string out;
    for (auto const& [name, value] : lines) out += "[" + name + ": " + value + "]";
    return out;
}

} // namespace tarnwell_support

#endif
