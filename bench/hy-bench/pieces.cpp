/*
 * Turns the manifest's JSON into a Build. Each file's chunk list, given as [hash, size,
 * storedSize] arrays, is walked in order, identical hashes are merged into one piece, and every
 * occurrence is kept as a place at its running offset in the file.
 */
#include "pieces.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>

namespace hybench {

bool read_build(const std::string& json, Build& build, std::string& error) {
    try {
        auto doc = nlohmann::json::parse(json);
        std::unordered_map<std::string, std::size_t> index;
        for (const auto& f : doc.at("files")) {
            auto fileIndex = static_cast<std::uint32_t>(build.files.size());
            build.files.push_back(BuildFile{f.at("path").get<std::string>(), f.at("size").get<std::uint64_t>()});
            std::uint64_t offset = 0;
            for (const auto& c : f.at("chunks")) {
                auto hash = c.at(0).get<std::string>();
                auto size = c.at(1).get<std::uint64_t>();
                // Example: a file listing A(10), B(5), A(10) gives A places at offsets 0 and 15
                // and B a place at 10. plainBytes grows by 25, and storedBytes counts the stored
                // sizes of A and B once each.
                auto [it, fresh] = index.try_emplace(hash, build.pieces.size());
                if (fresh) {
                    build.pieces.push_back(Piece{hash, size, c.at(2).get<std::uint64_t>(), {}});
                    build.storedBytes += c.at(2).get<std::uint64_t>();
                }
                build.pieces[it->second].places.push_back(Place{fileIndex, offset});
                offset += size;
                build.plainBytes += size;
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace hybench
