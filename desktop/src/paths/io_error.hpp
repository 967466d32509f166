#pragma once
// A failed file operation of the shell: its kind and the sentence it displays. A file-rule
// refusal keeps the rule's sentence as its message.
#include <string>
#include <system_error>

namespace velmora::paths {

struct IoError {
    std::error_code code;
    std::string message;
    const std::string& text() const { return message; }
    static IoError from(const std::error_code& ec) { return {ec, ec.message()}; }
};

}  // namespace velmora::paths
