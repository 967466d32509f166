/*
 * Replays short histories of process ends and page loads and compares the step chosen at each end
 * with the expected list. An end goes to next_page_recovery, whose answer is recorded; a load goes
 * to page_recovery_settled, whose effect shows only in how a later end is judged. Both work on one
 * PageRecoveryState, so the moments must be given in order of time. The times are plain seconds
 * from the table, so nothing here waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_shell/page_recovery.hpp"

namespace velmora::gtk_shell {
namespace {

using enum PageRecovery;

// One moment in the life of the window: the web process ends, or the page opened after an
// end has finished loading.
struct Moment {
    // Settled counts when it is the first after an End; the cases with a second load and with a
    // load before any end hold this down.
    enum Kind { End, Settled } kind;
    double at_s;
};

struct RecoveryCase {
    const char* name;
    std::vector<Moment> moments;
    std::vector<PageRecovery> steps;  // one for each end, in order
};

TEST(PageRecovery, OpensTheRouteAgainThenTheStartPageThenStops) {
    // The limit is 60 s, itself included: settled at 103, an end at 163 is quick and one at 163.5
    // is not. With loads at 110 and 160, the end at 171 is measured from 110, which gives 61 and
    // so a first end.
    const std::vector<RecoveryCase> cases{
        {"a first end opens the route again", {{Moment::End, 100}}, {ReopenRoute}},
        {"an end long after the reopened page settled opens the route again",
         {{Moment::End, 100}, {Moment::Settled, 103}, {Moment::End, 1300}},
         {ReopenRoute, ReopenRoute}},
        {"an end within the minute after the reopened page settled opens the start page",
         {{Moment::End, 100}, {Moment::Settled, 103}, {Moment::End, 150}},
         {ReopenRoute, OpenStartPage}},
        {"an end exactly a minute after it settled still counts as quick",
         {{Moment::End, 100}, {Moment::Settled, 103}, {Moment::End, 163}},
         {ReopenRoute, OpenStartPage}},
        {"an end just past the minute counts as a first one",
         {{Moment::End, 100}, {Moment::Settled, 103}, {Moment::End, 163.5}},
         {ReopenRoute, ReopenRoute}},
        {"an end while the reopened page still loads is quick however slow the load",
         {{Moment::End, 100}, {Moment::End, 400}},
         {ReopenRoute, OpenStartPage}},
        {"a third quick end opens nothing",
         {{Moment::End, 100}, {Moment::Settled, 110}, {Moment::End, 130}, {Moment::Settled, 140}, {Moment::End, 170}},
         {ReopenRoute, OpenStartPage, GiveUp}},
        {"the minute runs from the start page's own load, not from the first reopening",
         {{Moment::End, 100}, {Moment::Settled, 110}, {Moment::End, 165}, {Moment::Settled, 175}, {Moment::End, 230}},
         {ReopenRoute, OpenStartPage, GiveUp}},
        {"a slow end after the start page begins again with the route",
         {{Moment::End, 100}, {Moment::Settled, 110}, {Moment::End, 130}, {Moment::Settled, 140}, {Moment::End, 500},
          {Moment::Settled, 510}, {Moment::End, 520}},
         {ReopenRoute, OpenStartPage, ReopenRoute, OpenStartPage}},
        {"a later load of the same page does not move the minute",
         {{Moment::End, 100}, {Moment::Settled, 110}, {Moment::Settled, 160}, {Moment::End, 171}},
         {ReopenRoute, ReopenRoute}},
        {"a load before any end counts for nothing",
         {{Moment::Settled, 50}, {Moment::End, 100}, {Moment::End, 101}},
         {ReopenRoute, OpenStartPage}},
    };
    for (const auto& c : cases) {
        // The state remembers earlier ends and loads, so a shared one would let a case change the
        // next.
        PageRecoveryState state;
        std::vector<PageRecovery> steps;
        for (const auto& m : c.moments) {
            if (m.kind == Moment::End) steps.push_back(next_page_recovery(state, m.at_s));
            else page_recovery_settled(state, m.at_s);
        }
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

}  // namespace
}  // namespace velmora::gtk_shell
