#ifndef TARNWELL_SUPPORT_CLIENT_HEADS_HPP
#define TARNWELL_SUPPORT_CLIENT_HEADS_HPP

#include <support/parsed_head.hpp>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef TARNWELL_CLIENTS_DIR
#error "TARNWELL_CLIENTS_DIR must name tests/data/clients (linking tarnwell_support defines it)"
#endif

namespace tarnwell_support {

// A head a real client sent (captured by tests/data/clients/capture.sh), with the fields any parser must find in it read
// off its own lines.
struct client_head {
    std::string file;
    std::string bytes;
    parsed_head expected;
};

inline parsed_head fields_from_lines(std::string const& head) {
    parsed_head out;
    std::vector<std::string> lines;
    for (std::size_t pos = 0, cr; (cr = head.find("\r\n", pos)) != std::string::npos; pos = cr + 2)
        lines.push_back(head.substr(pos, cr - pos));
    if (lines.empty()) return out;
    std::string const& request = lines.front();
    std::size_t const sp1 = request.find(' '), sp2 = request.rfind(' ');
    out.method = request.substr(0, sp1);
    out.target = request.substr(sp1 + 1, sp2 - sp1 - 1);
    out.version = request.substr(sp2 + 1);
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        std::size_t const sep = lines[i].find(": ");
        fold_header(out.headers, lines[i].substr(0, sep), std::string_view(lines[i]).substr(sep + 2));
    }
    return out;
}

// Every captured head in `dir` (TARNWELL_CLIENTS_DIR) but the ones in
// `except`, in file-name order.
inline std::vector<client_head> load_client_heads(std::filesystem::path const& dir,
                                                  std::vector<std::string> const& except) {
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".http") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<client_head> out;
    for (auto const& path : files) {
        std::string const name = path.filename().string();
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        parsed_head expected = fields_from_lines(bytes);
        out.push_back({name, std::move(bytes), std::move(expected)});
    }
    return out;
}

// The client mix: about 150 heads of real clients, varied as real traffic is
// (captured by tests/data/clients/mix/capture.py), in capture order.
inline std::filesystem::path client_mix_dir() { return std::filesystem::path(TARNWELL_CLIENTS_DIR) / "mix"; }

inline std::vector<client_head> load_client_mix() { return load_client_heads(client_mix_dir(), {}); }

} // namespace tarnwell_support

#endif
