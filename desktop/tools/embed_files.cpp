// Writes the table of embedded front-end files: every file under a folder, compressed as one
// brotli stream each, as a C++ source with string literals (which compile far faster than
// byte lists) and the MIME type decided here once.
//
//   velmora_embed_files <output.cpp> <folder>
//
// Two files of the folder are the build's word to the program, not files of the page: the
// content security policy ("content-security-policy.txt", one line) and the inline-script
// digests of each page ("inline-script-digests.json", {"/page.html": ["'sha256-…'", …]}).
// Both are required, so a policy can never be left out by accident.
#include <brotli/encode.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string mime_for(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},          {".htm", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},     {".css", "text/css"},         {".json", "application/json"},
        {".map", "application/json"},    {".svg", "image/svg+xml"},    {".png", "image/png"},
        {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
        {".webp", "image/webp"},         {".ico", "image/x-icon"},     {".woff2", "font/woff2"},
        {".woff", "font/woff"},          {".ttf", "font/ttf"},         {".otf", "font/otf"},
        {".wasm", "application/wasm"},   {".txt", "text/plain"},       {".webmanifest", "application/manifest+json"},
    };
    std::string ext = p.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string literal(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / 20);
    std::size_t col = 0;
    out += '"';
    for (std::uint8_t b : bytes) {
        if (col >= 96) {
            out += "\"\n    \"";
            col = 0;
        }
        // Octal escapes are always three digits, so no following character can join them.
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
            out += static_cast<char>(b);
            ++col;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", b);
            out += buf;
            col += 4;
        }
    }
    out += '"';
    return out;
}

std::string escape_path(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

constexpr std::string_view kPolicyFile = "/content-security-policy.txt";
constexpr std::string_view kDigestsFile = "/inline-script-digests.json";

bool read_all(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A policy is printable ASCII on one line; a stray line break would end the header.
bool is_policy_text(std::string_view text) {
    if (text.empty()) return false;
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; });
}

// "'sha256-<base64 of 32 bytes>'": nothing else may join script-src.
bool is_digest_source(std::string_view s) {
    constexpr std::string_view head = "'sha256-";
    if (s.size() != head.size() + 44 + 1 || !s.starts_with(head) || s.back() != '\'') return false;
    const std::string_view b64 = s.substr(head.size(), 44);
    for (std::size_t i = 0; i < b64.size(); ++i) {
        const char c = b64[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '+' || c == '/' || (i == 43 && c == '='))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velmora_embed_files <output.cpp> <folder>\n";
        return 2;
    }
    const fs::path out_path = argv[1];
    const fs::path root = argv[2];
    std::vector<std::pair<std::string, fs::path>> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        entries.emplace_back("/" + fs::relative(it->path(), root).generic_string(), it->path());
    }
    if (ec) {
        std::cerr << "velmora_embed_files: cannot list " << root << ": " << ec.message() << "\n";
        return 1;
    }
    std::ranges::sort(entries);

    std::string policy;
    std::map<std::string, std::string> script_sources;  // page -> digests joined by spaces
    {
        const fs::path policy_path = root / std::string(kPolicyFile.substr(1));
        if (!read_all(policy_path, policy)) {
            std::cerr << "velmora_embed_files: the front end has no " << policy_path << "\n";
            return 1;
        }
        while (!policy.empty() && (policy.back() == '\n' || policy.back() == '\r')) policy.pop_back();
        if (!is_policy_text(policy)) {
            std::cerr << "velmora_embed_files: " << policy_path << " is not one line of printable text\n";
            return 1;
        }
        const fs::path digests_path = root / std::string(kDigestsFile.substr(1));
        std::string digests_text;
        if (!read_all(digests_path, digests_text)) {
            std::cerr << "velmora_embed_files: the front end has no " << digests_path << "\n";
            return 1;
        }
        const auto digests = nlohmann::json::parse(digests_text, nullptr, false);
        if (!digests.is_object()) {
            std::cerr << "velmora_embed_files: " << digests_path << " is not a JSON object\n";
            return 1;
        }
        for (const auto& [page, list] : digests.items()) {
            const bool known = std::ranges::any_of(entries, [&](const auto& e) { return e.first == page; });
            if (!known || !list.is_array()) {
                std::cerr << "velmora_embed_files: " << digests_path << " names " << page
                          << ", which is no page of the build, or gives no list\n";
                return 1;
            }
            std::string joined;
            for (const auto& d : list) {
                if (!d.is_string() || !is_digest_source(d.get<std::string>())) {
                    std::cerr << "velmora_embed_files: " << digests_path << " holds a digest of " << page
                              << " that is not 'sha256-<base64>'\n";
                    return 1;
                }
                if (!joined.empty()) joined += ' ';
                joined += d.get<std::string>();
            }
            script_sources[page] = joined;
        }
        std::erase_if(entries, [](const auto& e) { return e.first == kPolicyFile || e.first == kDigestsFile; });
    }

    std::ostringstream data;
    std::ostringstream table;
    std::size_t total_in = 0, total_out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [key, file] = entries[i];
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::cerr << "velmora_embed_files: cannot read " << file << "\n";
            return 1;
        }
        std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
        std::size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                   raw.data(), &packed_size, packed.data())) {
            std::cerr << "velmora_embed_files: cannot compress " << file << "\n";
            return 1;
        }
        packed.resize(packed_size);
        total_in += raw.size();
        total_out += packed.size();
        data << "const unsigned char f" << i << "[] =\n    " << literal(packed) << ";\n";
        const auto sources = script_sources.find(key);
        table << "    {\"" << escape_path(key) << "\", \"" << mime_for(file) << "\", f" << i << ", " << packed.size()
              << ", " << raw.size() << ", \"" << (sources == script_sources.end() ? "" : escape_path(sources->second))
              << "\"},\n";
    }

    std::ostringstream src;
    src << "// Generated by velmora_embed_files from " << root.generic_string() << "; do not edit.\n"
        << "// " << entries.size() << " files, " << total_in << " bytes, " << total_out << " compressed.\n"
        << "#include \"embedded/embedded_files.hpp\"\n\n"
        << "namespace velmora::embedded {\nnamespace {\n\n"
        << data.str() << "\nconst EmbeddedFile kTable[] = {\n"
        << table.str() << (entries.empty() ? "    {\"\", \"\", nullptr, 0, 0, \"\"},\n" : "")
        << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedFile> files() { return {kTable, " << entries.size() << "}; }\n\n"
        << "std::string_view content_security_policy() {\n    return \"" << escape_path(policy) << "\";\n}\n\n"
        << "}  // namespace velmora::embedded\n";

    const std::string text = src.str();
    // An unchanged table keeps its time stamp, so nothing that includes it is built again.
    if (std::string existing; read_all(out_path, existing) && existing == text) return 0;
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::cerr << "velmora_embed_files: cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}
