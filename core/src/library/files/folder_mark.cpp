#include "library/files/folder_mark.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "library/store/value_readers.hpp"

namespace velmora::library::folder_mark {

std::optional<nlohmann::json> read_files(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto value = read_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto files = value->find("files");
    if (files == value->end() || !files->is_array()) return std::nullopt;
    return std::move(*files);
}

}  // namespace velmora::library::folder_mark
