#pragma once
// What the user is told when the library database cannot be opened.
#include <filesystem>
#include <string>

namespace velmora::startup {

struct OpenFailureTexts {
    std::string title;
    std::string message;
    std::string log_line;
};

// `schema_kind`: the store's error is of its schema kind (a database of a newer schema, or
// one that cannot be brought in line); `display` is the error's display text.
OpenFailureTexts library_open_failure(bool schema_kind, const std::string& display,
                                      const std::filesystem::path& database_path);

}  // namespace velmora::startup
