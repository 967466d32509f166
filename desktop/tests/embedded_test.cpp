/*
 * Checks how Brotli-compressed front-end files are unpacked, found by path and served to the page
 * together with a content security policy. The fixture compresses short texts at run time and lays
 * them out in a small table, including a corrupt entry and one with a wrong size. The tests run
 * inflate and find on that table directly, then go through AppSchemeHandler, which turns a path
 * into a status, type, body and headers. The remaining tests cover how script digests are merged
 * into a policy and what generate_context demands of a table.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app/context.hpp"
#include "embedded/app_scheme.hpp"
#include "embedded/embedded_files.hpp"

namespace velmora::embedded {
namespace {

// The size variable works both ways: it goes in as the buffer's capacity and comes back as the
// number of bytes written, to which the buffer is then cut. Without the cut, the unused tail would
// count as compressed data.
std::vector<unsigned char> compress(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// The table rows point into the vectors and strings declared above them, so those must be declared
// first and stay unchanged while a test runs.
class EmbeddedTable : public ::testing::Test {
protected:
    const std::string page = "<!doctype html><title>Velmora</title>";
    const std::string digest = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    const std::string script = "console.log('velmora');";
    std::vector<unsigned char> page_z = compress(page);
    std::vector<unsigned char> script_z = compress(script);
    std::vector<unsigned char> garbage = {0x1b, 0xff, 0x00, 0x12, 0x34};
    // Rows are sorted by path, which generate_context insists on, so a new row has to go in its
    // sorted place, and tests that use row numbers must follow. Each row gives both the compressed
    // and the inflated size; /short.js states one byte less than its script really has.
    std::vector<EmbeddedFile> table{
        {"/assets/app.js", "text/javascript", script_z.data(), script_z.size(), script.size(), ""},
        {"/broken.css", "text/css", garbage.data(), garbage.size(), 40, ""},
        {"/index.html", "text/html", page_z.data(), page_z.size(), page.size(), ""},
        {"/playback.html", "text/html", page_z.data(), page_z.size(), page.size(), digest},
        {"/short.js", "text/javascript", script_z.data(), script_z.size(), script.size() - 1, ""},
    };
    static std::string text(const platform::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }
};

TEST_F(EmbeddedTable, FilesInflateToTheirBuiltSize) {
    auto bytes = inflate(table[0]);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), script);
    EXPECT_FALSE(inflate(table[1])) << "a corrupt stream fails this file only";
    // The stream itself is intact, but its length disagrees with the stated size. That is an error
    // too, and its text names the file.
    auto shorter = inflate(table[4]);
    ASSERT_FALSE(shorter);
    EXPECT_NE(shorter.error().find("/short.js"), std::string::npos);
}

TEST_F(EmbeddedTable, LookupIsByExactPath) {
    // The result points at the table's own row. A missing slash, other letter case or a mere
    // folder prefix finds nothing.
    EXPECT_EQ(find(table, "/index.html"), &table[2]);
    EXPECT_EQ(find(table, "index.html"), nullptr);
    EXPECT_EQ(find(table, "/INDEX.HTML"), nullptr);
    EXPECT_EQ(find(table, "/assets"), nullptr);
}

TEST_F(EmbeddedTable, TheAppSchemeServesPagesWithTheirPolicy) {
    AppSchemeHandler handler(table, "default-src 'self'");
    // The bare root is answered with /index.html. HTML pages carry the policy as their one header;
    // the script fetched below carries none.
    auto r = handler.answer("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    EXPECT_EQ(text(r), page);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Security-Policy", "default-src 'self'"}));

    r = handler.answer("/assets/app.js");
    EXPECT_EQ(r.mime_type, "text/javascript");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(text(r), script);

    EXPECT_EQ(handler.answer("/missing.js").status, 404);
    // The file is in the table but cannot be inflated, so it is a server error and not a missing
    // file.
    EXPECT_EQ(handler.answer("/broken.css").status, 500);
}

TEST_F(EmbeddedTable, APageWithAnInlineScriptAllowsExactlyThatScript) {
    AppSchemeHandler handler(table, "default-src 'self'; script-src 'self'; worker-src 'self' blob:");
    auto r = handler.answer("/playback.html");
    ASSERT_EQ(r.headers.size(), 1u);
    // The digest goes at the end of the script-src sources, ahead of the semicolon, and the
    // worker-src directive after it stays as it was.
    EXPECT_EQ(r.headers[0].second, "default-src 'self'; script-src 'self' " + digest + "; worker-src 'self' blob:");
    // The same handler gives a page without a digest the plain policy, so the addition does not
    // carry over from the previous answer.
    EXPECT_EQ(handler.answer("/index.html").headers[0].second,
              "default-src 'self'; script-src 'self'; worker-src 'self' blob:");
}

struct PolicyCase {
    const char* name;
    const char* policy;
    const char* sources;
    const char* expected;
};

// Directive names are compared whole, so script-src-elem is passed over. New sources follow the
// last existing one, ahead of any blank before the semicolon. Without a script-src, one is
// appended with 'self' and the digest; browsers then use it for scripts in place of default-src.
TEST(PagePolicy, AddsTheDigestsToScriptSrcOnly) {
    const PolicyCase cases[] = {
        {"nothing to add", "default-src 'self'; script-src 'self'", "", "default-src 'self'; script-src 'self'"},
        {"script-src last", "default-src 'self'; script-src 'self'", "'sha256-a'",
         "default-src 'self'; script-src 'self' 'sha256-a'"},
        {"script-src first, blanks kept out", "script-src 'self' ;img-src data:", "'sha256-a' 'sha256-b'",
         "script-src 'self' 'sha256-a' 'sha256-b' ;img-src data:"},
        {"a look-alike directive is not script-src", "script-src-elem 'self'; script-src 'none'", "'sha256-a'",
         "script-src-elem 'self'; script-src 'none' 'sha256-a'"},
        {"no script-src at all", "default-src 'self'", "'sha256-a'", "default-src 'self'; script-src 'self' 'sha256-a'"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_policy(c.policy, c.sources), c.expected) << c.name;
}

TEST_F(EmbeddedTable, TheContextNeedsTheWindowsPageAndASortedTable) {
    auto c = app::generate_context(table, "default-src 'self'", "app.velmora.desktop");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->config.content_security_policy, "default-src 'self'");
    EXPECT_EQ(c->config.version, "2.18.0");
    EXPECT_EQ(c->config.window.label, "main");
    EXPECT_EQ(c->config.window.width, 1280);
    EXPECT_EQ(c->config.window.min_height, 700);

    // Both rows are good in themselves; just their order is wrong, with /index.html ahead of
    // /assets/app.js.
    std::vector<EmbeddedFile> unsorted{table[2], table[0]};
    EXPECT_FALSE(app::generate_context(unsorted, "default-src 'self'", "id"));
    std::vector<EmbeddedFile> no_page{table[0]};
    auto missing = app::generate_context(no_page, "default-src 'self'", "id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the embedded files hold no /index.html");
    // An empty policy is refused outright, even with a complete table, so no context is made for
    // pages without one.
    auto no_policy = app::generate_context(table, "", "id");
    ASSERT_FALSE(no_policy);
    EXPECT_EQ(no_policy.error(), "the embedded front end has no content security policy");
}

}  // namespace
}  // namespace velmora::embedded
