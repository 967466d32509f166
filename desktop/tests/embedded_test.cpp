#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app/context.hpp"
#include "embedded/app_scheme.hpp"
#include "embedded/embedded_files.hpp"

namespace velmora::embedded {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

class EmbeddedTable : public ::testing::Test {
protected:
    const std::string page = "<!doctype html><title>Velmora</title>";
    const std::string script = "console.log('velmora');";
    std::vector<unsigned char> page_z = compress(page);
    std::vector<unsigned char> script_z = compress(script);
    std::vector<unsigned char> garbage = {0x1b, 0xff, 0x00, 0x12, 0x34};
    std::vector<EmbeddedFile> table{
        {"/assets/app.js", "text/javascript", script_z.data(), script_z.size(), script.size()},
        {"/broken.css", "text/css", garbage.data(), garbage.size(), 40},
        {"/index.html", "text/html", page_z.data(), page_z.size(), page.size()},
        {"/short.js", "text/javascript", script_z.data(), script_z.size(), script.size() - 1},
    };
    static std::string text(const platform::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }
};

TEST_F(EmbeddedTable, FilesInflateToTheirBuiltSize) {
    auto bytes = inflate(table[0]);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), script);
    EXPECT_FALSE(inflate(table[1])) << "a corrupt stream fails this file only";
    auto shorter = inflate(table[3]);
    ASSERT_FALSE(shorter);
    EXPECT_NE(shorter.error().find("/short.js"), std::string::npos);
}

TEST_F(EmbeddedTable, LookupIsByExactPath) {
    EXPECT_EQ(find(table, "/index.html"), &table[2]);
    EXPECT_EQ(find(table, "index.html"), nullptr);
    EXPECT_EQ(find(table, "/INDEX.HTML"), nullptr);
    EXPECT_EQ(find(table, "/assets"), nullptr);
}

TEST_F(EmbeddedTable, TheAppSchemeServesPagesWithTheirPolicy) {
    AppSchemeHandler handler(table, "default-src 'self'");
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
    EXPECT_EQ(handler.answer("/broken.css").status, 500);
}

TEST_F(EmbeddedTable, TheContextNeedsTheWindowsPageAndASortedTable) {
    auto c = app::generate_context(table, "app.velmora.desktop");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->config.version, "2.18.0");
    EXPECT_EQ(c->config.window.label, "main");
    EXPECT_EQ(c->config.window.width, 1280);
    EXPECT_EQ(c->config.window.min_height, 700);

    std::vector<EmbeddedFile> unsorted{table[2], table[0]};
    EXPECT_FALSE(app::generate_context(unsorted, "id"));
    std::vector<EmbeddedFile> no_page{table[0]};
    auto missing = app::generate_context(no_page, "id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the embedded files hold no /index.html");
}

}  // namespace
}  // namespace velmora::embedded
