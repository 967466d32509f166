#include <gtest/gtest.h>

#include "auth/cloud_state.hpp"
#include "commands/legal.hpp"
#include "commands/web_app.hpp"
#include "platform/interfaces.hpp"
#include "support/log_capture.hpp"
#include "support/program_fixture.hpp"

namespace velmora {
namespace {

class RecordingOpener final : public platform::Opener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> refuse;
    std::expected<void, std::string> open_url(const std::string& url) override {
        if (refuse) return std::unexpected(*refuse);
        opened.push_back(url);
        return {};
    }
};

TEST(LegalPages, AddressesOfPagesAndAnchors) {
    const std::string base(legal::kLegalBaseUrl);
    EXPECT_TRUE(base.starts_with("https://") && base.ends_with("/green/legal"));
    EXPECT_EQ(legal::legal_page_url("privacy", "drivers-that-you-record"), base + "/privacy#drivers-that-you-record");
    EXPECT_EQ(legal::legal_page_url("notice", "pilotos-que-registras"), base + "/notice#pilotos-que-registras");
    EXPECT_EQ(legal::legal_page_url("terms", std::nullopt), base + "/terms");
    for (const auto& [page, anchor] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"terms", ""}, {"Terms", std::nullopt}, {"cookies", std::nullopt}, {"privacy", "Drivers-that-you-record"}})
        EXPECT_EQ(legal::legal_page_url(page, anchor), std::nullopt) << page << " " << anchor.value_or("(none)");
}

TEST(LegalPages, OpeningHandsTheAddressToTheBrowser) {
    testing::LogCapture log;
    RecordingOpener opener;
    ASSERT_TRUE(commands::legal::open_legal_page(opener, "terms", std::nullopt));
    EXPECT_EQ(opener.opened, std::vector<std::string>{std::string(legal::kLegalBaseUrl) + "/terms"});
    EXPECT_TRUE(log.has("opening a legal page in the browser page=\"terms\""));

    log.clear();
    EXPECT_EQ(commands::legal::open_legal_page(opener, "terms", "").error(), "unknown legal page");
    EXPECT_EQ(opener.opened.size(), 1u);
    EXPECT_FALSE(log.has("opening a legal page")) << "nothing is logged for an unknown page";

    opener.refuse = "could not start xdg-open: No such file or directory";
    EXPECT_EQ(commands::legal::open_legal_page(opener, "notice", std::nullopt).error(),
              "could not open the browser: could not start xdg-open: No such file or directory");
}

struct WebCase {
    const char* name;
    const char* base;
    std::optional<std::string> url;
};

TEST(WebAppPages, AddressesBuiltFromTheCloudAddress) {
    const std::vector<WebCase> cases = {
        {"apiPathWithSlash", "https://cloud.example.com:8443/api/v1/", "https://cloud.example.com:8443/green/track-sessions"},
        {"prefixKept", "https://example.com/velmora/api/v1", "https://example.com/velmora/green/track-sessions"},
        {"noApiPath", "https://example.com/other/", "https://example.com/green/track-sessions"},
        {"blanksAround", "  https://example.com/api/v1  ", "https://example.com/green/track-sessions"},
        {"credentialsQueryFragment", "https://ann:secret@example.com/api/v1?x=1#top", "https://example.com/green/track-sessions"},
        {"localhost8000", "http://localhost:8000/api/v1", "http://localhost:3000/green/track-sessions"},
        {"loopback8000", "http://127.0.0.1:8000/api/v1", "http://127.0.0.1:3000/green/track-sessions"},
        {"localhostOtherPort", "http://localhost:8001/api/v1", "http://localhost:8001/green/track-sessions"},
        {"localhostNoPort", "http://localhost/api/v1", "http://localhost/green/track-sessions"},
        {"otherHost8000", "http://example.com:8000/api/v1", "http://example.com:8000/green/track-sessions"},
        {"ftp", "ftp://example.com/api/v1", std::nullopt},
        {"notAUrl", "cloud", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(web_app::web_page_url(c.base, "track-sessions"), c.url) << c.name;
    EXPECT_EQ(web_app::web_page_url("https://example.com/api/v1", "sessions"), std::nullopt);
}

TEST(WebAppPages, TheAddressFollowsTheSignedInCloud) {
    auth::CloudState cloud{auth::CloudStateInner{}};
    EXPECT_EQ(commands::web_app::web_page_address(&cloud, "track-sessions"), "https://cloud.velmora.app/green/track-sessions");
    EXPECT_EQ(commands::web_app::web_page_address(nullptr, "track-sessions"), "https://cloud.velmora.app/green/track-sessions");
    cloud.set_signed_in_with(auth::CloudSession{"http://localhost:8000/api/v1", "a@b.c", "A", "u1", "t", std::nullopt}, false);
    EXPECT_EQ(commands::web_app::web_page_address(&cloud, "track-sessions"), "http://localhost:3000/green/track-sessions");
    cloud.sign_out();
    EXPECT_EQ(commands::web_app::web_page_address(&cloud, "track-sessions"), "http://localhost:3000/green/track-sessions")
        << "the cloud last signed in to stays in force";
}

TEST(WebAppPages, OpeningLogsWhyAnAddressCannotBeBuilt) {
    testing::LogCapture log;
    RecordingOpener opener;
    EXPECT_EQ(commands::web_app::open_web_page(opener, nullptr, "settings").error(), "unknown web page");
    EXPECT_TRUE(log.has("could not build the address of a page of the web app reason=\"the page is not a page that "
                        "the desktop opens\""));
    auth::CloudState cloud{auth::CloudStateInner{}};
    cloud.set_signed_in_with(auth::CloudSession{"ftp://x/api/v1", "a@b.c", "A", "u1", "t", std::nullopt}, false);
    EXPECT_EQ(commands::web_app::open_web_page(opener, &cloud, "track-sessions").error(), "unknown web page");
    EXPECT_TRUE(log.has("could not build the address of a page of the web app reason=\"the cloud address is not an "
                        "http or https address\""));
    EXPECT_TRUE(opener.opened.empty());

    opener.refuse = "no browser";
    EXPECT_EQ(commands::web_app::open_web_page(opener, nullptr, "track-sessions").error(),
              "could not open the browser: no browser");
    EXPECT_TRUE(log.has("the browser did not open a page of the web app page=\"track-sessions\""));
}

class LegalCommands : public testing::ProgramFixture {
protected:
    LegalCommands() {
        start();
        commands::legal::add_legal_commands(*dispatcher);
    }
};

TEST_F(LegalCommands, RunThroughTheCommandTable) {
    auto ok = call("open_legal_page", {{"page", "privacy"}, {"anchor", "pilotos-que-registras"}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(last_text, "null");
    EXPECT_EQ(call("open_legal_page", {{"page", "cookies"}}).error(), "unknown legal page");
    auto web = call("open_web_page", {{"page", "track-sessions"}});
    ASSERT_TRUE(web) << web.error();
    EXPECT_EQ(call("open_web_page", {{"page", "drivers"}}).error(), "unknown web page");
}

}  // namespace
}  // namespace velmora
