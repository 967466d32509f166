/*
 * Runs AssistantChats on a clock the tests move by hand. Starting a chat gives back a notice,
 * through which a later cancel by id reaches it, and finishing removes its entry. A cancel for an
 * id that is not running is remembered and makes the next start with that id return null, once.
 * Remembered cancels are limited in age and in number.
 */
#include <gtest/gtest.h>

#include "app/assistant_chats.hpp"

namespace velmora::app {
namespace {

class AssistantChatsTest : public ::testing::Test {
protected:
    // Declared before chats, whose clock reads it on each call; changing it moves time for both.
    std::int64_t now = 5'000'000;
    AssistantChats chats{[this] { return now; }};
};

TEST_F(AssistantChatsTest, ACancelBeforeTheStartKeepsThatChatFromRunningOnce) {
    chats.cancel("chat-1-1");
    EXPECT_EQ(chats.start("chat-1-1"), nullptr);
    EXPECT_EQ(chats.remembered_count(), 0u) << "the remembered cancel is used up";
    EXPECT_NE(chats.start("chat-1-1"), nullptr) << "a second chat with that id runs";
}

TEST_F(AssistantChatsTest, APageLoadForgetsRememberedCancels) {
    chats.cancel("chat-1-1");
    chats.cancel_all();
    EXPECT_NE(chats.start("chat-1-1"), nullptr);
}

TEST_F(AssistantChatsTest, ACancelReachesTheRunningChat) {
    auto notice = chats.start("a");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->take());
    chats.cancel("a");
    EXPECT_EQ(chats.remembered_count(), 0u);
    EXPECT_TRUE(notice->wait_for(std::chrono::milliseconds(0))) << "a notice given while nobody waits is kept";
    EXPECT_FALSE(notice->take()) << "and taken once";
}

TEST_F(AssistantChatsTest, APageLoadCancelsEveryRunningChatAndTheirEntriesStayUntilTheyFinish) {
    auto a = chats.start("a");
    auto b = chats.start("b");
    chats.cancel_all();
    EXPECT_TRUE(a->take());
    EXPECT_TRUE(b->take());
    EXPECT_EQ(chats.running_count(), 2u);
    chats.finish("a");
    chats.finish("b");
    EXPECT_EQ(chats.running_count(), 0u);
}

TEST_F(AssistantChatsTest, TwoChatsWithOneIdOnlyTheLaterCanBeCancelled) {
    auto first = chats.start("same");
    auto second = chats.start("same");
    chats.cancel("same");
    EXPECT_FALSE(first->take());
    EXPECT_TRUE(second->take());
    // Finishing goes by id alone, so it removes the entry the second chat had taken over. The next
    // cancel finds nothing running and is remembered.
    chats.finish("same");  // the earlier one ends
    chats.cancel("same");
    EXPECT_FALSE(second->take()) << "the later one can no longer be cancelled by id";
    EXPECT_EQ(chats.remembered_count(), 1u);
}

TEST_F(AssistantChatsTest, RememberedCancelsExpireAfterTwoMinutes) {
    chats.cancel("old");
    now += 119'999;
    chats.cancel("young");
    EXPECT_EQ(chats.remembered_count(), 2u);
    now += 1;  // "old" is now exactly 120 s old
    chats.cancel("new");
    // Age 120,000 ms is already too old, so "old" went when "new" came in. "young" and "new"
    // remain.
    EXPECT_EQ(chats.remembered_count(), 2u);
    EXPECT_NE(chats.start("old"), nullptr);
    EXPECT_EQ(chats.start("young"), nullptr);
}

TEST_F(AssistantChatsTest, AtMostSixtyFourAreRememberedAndTheOldestLeavesFirst) {
    for (int i = 0; i < 64; ++i) {
        chats.cancel("id-" + std::to_string(i));
        // Each cancel gets a time of its own, so there is exactly one oldest.
        ++now;
    }
    EXPECT_EQ(chats.remembered_count(), 64u);
    chats.cancel("id-64");
    EXPECT_EQ(chats.remembered_count(), 64u);
    EXPECT_NE(chats.start("id-0"), nullptr) << "the oldest was dropped";
    EXPECT_EQ(chats.start("id-1"), nullptr);
    EXPECT_EQ(chats.start("id-64"), nullptr);
}

TEST_F(AssistantChatsTest, ARepeatedCancelRenewsItsTime) {
    chats.cancel("x");
    now += 100'000;
    chats.cancel("x");
    // The first cancel is now 200 s back but the renewed one only 100 s, so it outlives the
    // pruning.
    now += 100'000;
    chats.cancel("y");  // prunes entries 120 s old or older
    EXPECT_EQ(chats.start("x"), nullptr);
}

}  // namespace
}  // namespace velmora::app
