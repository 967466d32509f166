#pragma once
// The path and query of a request URI as sent ("api://localhost/api/v1/x?y" gives
// "/api/v1/x" and "y"); nothing is decoded. A URI whose path-and-query is present but whose
// path is empty gives the path "/"; one with neither gives "".
#include <string>
#include <string_view>

namespace velmora::seam {

struct UriParts {
    std::string path;
    std::string query;
};

UriParts split_uri(std::string_view uri);

}  // namespace velmora::seam
