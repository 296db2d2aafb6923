// Layout arrangement: golden tables per mode over trees of items whose fake
// class gives fixed natural sizes, the track distribution and the bounds.
#include "ItemTestHost.h"

#include <gtest/gtest.h>

#include <string>

using namespace yxit;

namespace {

// Every item with an id as "id:x,y,cx,cy", depth first.
void Describe(CGuiItem* item, std::string& out)
{
    // An item without id is left out of the text, but its children are still visited. Positions
    // are written as stored, relative to the parent, so a nested item does not show its place in
    // the top.
    if (*item->GetId())
    {
        if (!out.empty())
            out += ' ';
        out += std::string(item->GetId()) + ":" + std::to_string(item->pos.x) + "," + std::to_string(item->pos.y) +
               "," + std::to_string(item->size.cx) + "," + std::to_string(item->size.cy);
    }
    // Children follow their parent in index order, which fixes the order of the entries in every
    // expected string.
    for (uint32_t i = 0; i < item->GetChildCount(); ++i)
        Describe(item->GetChild(i), out);
}

struct LayoutCase
{
    const char* name;
    const char* xml;     // the template T, top id "t"
    int32_t cx, cy;      // the request of each arrangement
    // Each pass starts from the sizes the one before it stored, so a grid row with 1 shows the
    // unsettled state and one with 2 the settled state.
    int passes;          // arrangements in a row (a grid settles on the sizes of the last)
    const char* hidden;  // id of an item made invisible first, or ""
    const char* expect;
};

// The cell is the larger of the children in each axis. In the first row that is 80 by 20: a is
// centered at (80-50)/2 = 15 and b ends at the bottom, 20-10 = 10. Margins are added around it,
// 5+40+5 = 50. Shift widens the space a child needs: a takes 4+20 = 24 by 2+10+2 = 14, and b,
// aligned to the end with 3 to its right, sits at 24-10-3 = 11.
const LayoutCase kStacked[] = {
    {"two children overlap in the larger size, aligned each by its own align",
     "<i eid='T' id='t'><i id='a' size.x='50' size.y='20' align.x='center'/>"
     "<i id='b' size.x='80' size.y='10' align.y='end'/></i>",
     0, 0, 1, "", "t:0,0,80,20 a:15,0,50,20 b:0,10,80,10"},
    {"one child at the margin's origin, padding added back",
     "<i eid='T' id='t' margin.left='5' margin.right='5' margin.top='3' margin.bottom='3'>"
     "<i id='c' class='fake' layout='none' natural.x='40' natural.y='10'/></i>",
     0, 0, 1, "", "t:0,0,50,16 c:5,3,40,10"},
    {"shift is spacing outside the child, inside its cell",
     "<i eid='T' id='t'><i id='a' size.x='20' size.y='10' shift.left='4' shift.top='2' shift.bottom='2'/>"
     "<i id='b' size.x='10' size.y='10' align.x='end' shift.right='3'/></i>",
     0, 0, 1, "", "t:0,0,24,14 a:4,2,20,10 b:11,0,10,10"},
    {"an invisible child takes no space",
     "<i eid='T' id='t'><i id='a' size.x='30' size.y='30'/><i id='b' size.x='10' size.y='5'/></i>", 0, 0, 1, "a",
     "t:0,0,10,5 a:0,0,0,0 b:0,0,10,5"},
    {"no child: the item is its bounds", "<i eid='T' id='t' size.min.x='12' size.min.y='7'/>", 0, 0, 1, "",
     "t:0,0,12,7"},
};

// Steps count from the minimum, not from zero: with 75 and 25 the sizes are 75, 100, 125, so 90
// becomes 100. In the last row 32752 would round up to 32800, past 0x7FFF, so it turns infinite
// and the maximum then brings it down to 32000. The row with both sizes fixed gives the fake
// another natural size, which must not show in the result.
const LayoutCase kNone[] = {
    {"natural size within the bounds", "<i eid='T' id='t' class='fake' layout='none' natural.x='40' natural.y='12'/>",
     0, 0, 1, "", "t:0,0,40,12"},
    {"natural size raised to the minimum",
     "<i eid='T' id='t' class='fake' layout='none' natural.x='40' natural.y='12' size.min.x='60'/>", 0, 0, 1, "",
     "t:0,0,60,12"},
    {"wrapped content fits its height to the offered width",
     "<i eid='T' id='t' class='fake' layout='none' wrap='1000' scale.x='1'/>", 200, 0, 1, "", "t:0,0,200,5"},
    {"a fixed size is kept without asking the class",
     "<i eid='T' id='t' class='fake' layout='none' natural.x='40' natural.y='12' size.x='33' size.y='9'/>", 0, 0, 1, "",
     "t:0,0,33,9"},
    {"step rounds up above the minimum: 90 offered gives 100",
     "<i eid='T' id='t' layout='none' size.min.x='75' size.step.x='25'/>", 90, 0, 1, "", "t:0,0,100,0"},
    {"a step that would pass infinite gives infinite, lowered to the maximum",
     "<i eid='T' id='t' layout='none' size.step.x='100' size.max.x='32000'/>", 32752, 0, 1, "", "t:0,0,32000,0"},
};

// Growing tracks share what the others left in the last pass. With the button still at 0 the
// spacer gets all 300, for 75+300 = 375 in total; the next pass takes off the 75 and leaves 225.
// In the three-row case b gets 50-10-5 = 35. Weights 1 and 0.5 get equal shares of 101, 50 and 51,
// so a weight says whether a track grows, not how much. Five children in two columns make two full
// rows, and the fifth stays at zero.
const LayoutCase kGrid[] = {
    {"a control with a weight fills the cell it is given, in both axes, as the only child",
     "<i eid='T' id='t' layout='grid' arrange='v'><i id='g' layout='grid' scale.x='1' scale.y='1'>"
     "<i id='a' class='fake' layout='none' natural.x='10' natural.y='10' size.min.x='100' scale.x='1' scale.y='1'/>"
     "</i></i>",
     300, 50, 2, "", "t:0,0,300,50 g:0,0,300,50 a:0,0,300,50"},
    {"... and beside a sibling; an axis without a weight keeps the content's size",
     "<i eid='T' id='t' layout='grid' arrange='v'>"
     "<i id='a' class='fake' layout='none' natural.x='10' natural.y='10' size.min.x='100' scale.x='1'/>"
     "<i id='b' class='fake' layout='none' natural.x='10' natural.y='10' size.min.x='100' scale.x='1' scale.y='1'/>"
     "<i id='c' size.x='20' size.y='5'/></i>",
     300, 50, 2, "", "t:0,0,300,50 a:0,0,300,10 b:0,10,300,35 c:0,45,20,5"},
    {"... up to its maximum",
     "<i eid='T' id='t' layout='grid' arrange='v'><i id='a' class='fake' layout='none' natural.x='10' natural.y='10'"
     " scale.x='1' size.max.x='120'/><i id='b' size.x='20' size.y='5'/></i>",
     300, 15, 2, "", "t:0,0,120,15 a:0,0,120,10 b:0,10,20,5"},
    {"button of minimum 75 beside a growing spacer: first arrangement from sizes 0",
     "<i eid='T' id='t' layout='grid' arrange='hor'>"
     "<i id='btn' class='fake' layout='none' natural.x='75' natural.y='23' size.min.x='75' size.y='23'/>"
     "<i id='sp' layout='none' scale.x='1' size.max.x='inf'/></i>",
     300, 23, 1, "", "t:0,0,375,23 btn:0,0,75,23 sp:75,0,300,23"},
    {"... settles at 75 and 225 on the next arrangement",
     "<i eid='T' id='t' layout='grid' arrange='hor'>"
     "<i id='btn' class='fake' layout='none' natural.x='75' natural.y='23' size.min.x='75' size.y='23'/>"
     "<i id='sp' layout='none' scale.x='1' size.max.x='inf'/></i>",
     300, 23, 2, "", "t:0,0,300,23 btn:0,0,75,23 sp:75,0,225,23"},
    {"arrange 2 with five children: two rows, the fifth not arranged",
     "<i eid='T' id='t' layout='grid' arrange='2'><i id='a' size.x='10' size.y='10'/>"
     "<i id='b' size.x='10' size.y='10'/><i id='c' size.x='10' size.y='10'/>"
     "<i id='d' size.x='10' size.y='10'/><i id='e' size.x='10' size.y='10'/></i>",
     0, 0, 1, "", "t:0,0,20,20 a:0,0,10,10 b:10,0,10,10 c:0,10,10,10 d:10,10,10,10 e:0,0,0,0"},
    {"columns of weight 0 keep their natural widths with space left over",
     "<i eid='T' id='t' layout='grid' arrange='h'>"
     "<i id='a' class='fake' layout='none' natural.x='30' natural.y='10'/>"
     "<i id='b' class='fake' layout='none' natural.x='40' natural.y='12'/></i>",
     200, 12, 2, "", "t:0,0,70,12 a:0,0,30,10 b:30,0,40,12"},
    {"an invisible child takes no space in its row and column",
     "<i eid='T' id='t' layout='grid' arrange='h'><i id='a' size.x='10' size.y='10'/>"
     "<i id='b' size.x='10' size.y='10'/><i id='c' size.x='10' size.y='10'/></i>",
     0, 0, 1, "b", "t:0,0,20,10 a:0,0,10,10 b:0,0,0,0 c:10,0,10,10"},
    {"center alignment: a 40-wide child in a 100-wide cell sits at 30",
     "<i eid='T' id='t' layout='grid' arrange='v'><i id='a' size.x='100' size.y='10'/>"
     "<i id='b' size.x='40' size.y='10' align.x='center'/></i>",
     0, 0, 1, "", "t:0,0,100,20 a:0,0,100,10 b:30,10,40,10"},
    {"end alignment with shift right",
     "<i eid='T' id='t' layout='grid' arrange='v'><i id='a' size.x='100' size.y='10'/>"
     "<i id='b' size.x='40' size.y='10' align.x='right' shift.right='5'/></i>",
     0, 0, 1, "", "t:0,0,100,20 a:0,0,100,10 b:55,10,40,10"},
    {"two growing columns share the free space equally, the last takes the rest",
     "<i eid='T' id='t' layout='grid' arrange='h'><i id='a' layout='none' scale.x='1' scale.y='1'/>"
     "<i id='b' layout='none' scale.x='0.5' scale.y='1'/></i>",
     101, 10, 2, "", "t:0,0,101,10 a:0,0,50,10 b:50,0,51,10"},
    {"a grid without child definitions has one empty cell", "<i eid='T' id='t' layout='grid'/>", 0, 0, 1, "",
     "t:0,0,0,0"},
    {"margins around the cells",
     "<i eid='T' id='t' layout='grid' arrange='h' margin.left='3' margin.top='2' margin.right='1' margin.bottom='4'>"
     "<i id='a' size.x='10' size.y='10'/><i id='b' size.x='5' size.y='6'/></i>",
     0, 0, 1, "", "t:0,0,19,16 a:3,2,10,10 b:13,2,5,6"},
};

// Runs each row in a host of its own, so no sizes or caches pass from one case to the next, and
// compares the whole tree as one string.
void RunCases(const LayoutCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const LayoutCase& c = cases[i];
        TestHost host;
        // A failed ASSERT returns from RunCases and drops the rest of the table, whereas the
        // EXPECT at the end lets the remaining rows run.
        ASSERT_TRUE(host.AddLayout((std::string("<l>") + c.xml + "</l>").c_str())) << c.name;
        TopHolder h;
        HRESULT hr = S_OK;
        h.top = host.LoadTop("T", &hr);
        ASSERT_EQ(S_OK, hr) << c.name;
        // Has to happen before the first pass, so that the item never gets a size; the expected
        // strings show it as 0,0,0,0.
        if (*c.hidden)
            h.item()->ResolvePath(c.hidden)->SetVisible(false);
        for (int p = 0; p < c.passes; ++p)
        {
            // Built anew for each pass, because ArrangeItem writes its results into the request
            // and the next pass would otherwise start from those instead of the row's size.
            CGuiLayoutRequest r = {h.item(), c.cx, c.cy, 0, 0, YX_QUI_REQ_FIXED};
            h.item()->ArrangeItem(&r, false);
        }
        std::string got;
        Describe(h.item(), got);
        EXPECT_EQ(c.expect, got) << c.name;
    }
}

}  // namespace

// The count comes from the array itself, so a row added to a table runs without any further
// change.
TEST(Layout, Stacked_GoldenCases) { RunCases(kStacked, sizeof(kStacked) / sizeof(kStacked[0])); }
TEST(Layout, None_GoldenCases) { RunCases(kNone, sizeof(kNone) / sizeof(kNone[0])); }
TEST(Layout, Grid_GoldenCases) { RunCases(kGrid, sizeof(kGrid) / sizeof(kGrid[0])); }

TEST(Layout, ClassDefined_TheClassPlacesTheChildren)
{
    TestHost host;
    ASSERT_TRUE(host.AddLayout("<l><i eid='T' id='t' class='fake' margin.left='2'>"
                               "<i id='a' class='fake' layout='none' natural.x='20' natural.y='10'/>"
                               "<i id='b' class='fake' layout='none' natural.x='30' natural.y='15'/></i></l>"));
    TopHolder h;
    h.top = host.LoadTop("T");
    ASSERT_TRUE(h.top);
    // Set in code after the load, since the layout text here leaves the mode at its default. From
    // then on the fake class, not the built-in modes, decides where the children go.
    h.item()->SetLayoutMode(YX_QUI_LAYOUT_CLASS);
    CGuiLayoutRequest r = {h.item(), 0, 0, 0, 0, 0};
    h.item()->ArrangeItem(&r, false);
    std::string got;
    Describe(h.item(), got);
    // The fake lines its children up from the left margin: a at 2, b at 2+20 = 22, the end at
    // 22+30 = 52, with the taller child's 15 as the height.
    EXPECT_EQ("t:0,0,52,15 a:2,0,20,10 b:22,0,30,15", got);
}

TEST(Layout, MeasureOnly_StoresNothing)
{
    TestHost host;
    ASSERT_TRUE(host.AddLayout("<l><i eid='T' id='t' layout='grid' arrange='h'><i id='a' size.x='10' size.y='10'/>"
                               "<i id='b' size.x='10' size.y='10'/></i></l>"));
    TopHolder h;
    h.top = host.LoadTop("T");
    // With the measure flag the answer comes back in the request alone: 10+10 = 20 for the two
    // columns, while the items keep their sizes of 0.
    CGuiLayoutRequest r = {h.item(), 0, 0, 0, 0, YX_QUI_REQ_MEASURE};
    h.item()->ArrangeItem(&r, false);
    EXPECT_EQ(20, r.cx);
    std::string got;
    Describe(h.item(), got);
    EXPECT_EQ("t:0,0,0,0 a:0,0,0,0 b:0,0,0,0", got);
    // The cache measures too leave the sizes alone.
    const CGuiLayoutCache& lc = h.item()->GetLayoutCache();
    EXPECT_EQ(20, lc.minCx);
    EXPECT_EQ(10, lc.prefCy);
    EXPECT_TRUE(h.item()->HasLayoutCache());
    // The change is made on a child and checked on its parent: the parent's measurements were
    // built from the child's, so keeping them would give stale sizes.
    h.item()->GetChild(0)->InvalidateLayout();  // drops the parents' caches too
    EXPECT_FALSE(h.item()->HasLayoutCache());
}

TEST(Layout, Distribute_SharesAndClampsUntilStable)
{
    // Short form of a grid track for the table below. Scale 0 means that the track does not grow
    // and keeps its actual size.
    struct T
    {
        int32_t min, max, actual;
        uint8_t scale;
        bool resizable;
    };
    // Equal shares are worked out first, then tracks beyond a bound are fixed there and the rest
    // is shared again. With 90 for three tracks the share is 30; the maximums 20 and 25 hold,
    // which leaves 45 for the third.
    static const struct
    {
        const char* name;
        int32_t available;
        // When one share is too small and another too big, the larger correction is settled first.
        // For 720 the share is 360: the second track gives back 260 and the first lacks 20, so the
        // second is fixed at 100 and the first gets 620. For 400 the share is 200: the first lacks
        // 180 and the second gives back only 100, so the first is fixed at 380 and 20 remain.
        std::vector<T> tracks;
        std::vector<int32_t> assigned;
    } kCases[] = {
        {"equal shares, the remainder to the last",
         101,
         {{0, 0x7FFF, 0, 1, false}, {0, 0x7FFF, 0, 1, false}},
         {50, 51}},
        {"a share at the maximum stops the track; the rest is shared again",
         101,
         {{0, 30, 0, 1, false}, {0, 0x7FFF, 0, 1, false}},
         {30, 71}},
        {"a share at the minimum takes the minimum",
         100,
         {{60, 0x7FFF, 0, 1, false}, {0, 0x7FFF, 0, 1, false}},
         {60, 40}},
        {"clamping repeats until stable",
         90,
         {{0, 20, 0, 1, false}, {0, 25, 0, 1, false}, {0, 0x7FFF, 0, 1, false}},
         {20, 25, 45}},
        {"weight 0 keeps its actual size", 100, {{0, 0x7FFF, 17, 0, false}, {0, 0x7FFF, 0, 1, false}}, {17, 83}},
        // A pane beside a hidden one (no weight, size 0) in a window narrower
        // than twice the pane's minimum: it takes the whole width, wherever
        // the hidden track stands.
        {"a track without weight takes no share before it",
         720,
         {{380, 0x7FFF, 0, 1, true}, {0, 0, 0, 0, false}},
         {720, 0}},
        {"a track without weight takes no share after it",
         720,
         {{0, 0, 0, 0, false}, {380, 0x7FFF, 0, 1, true}},
         {0, 720}},
        {"the space a track at its maximum gives back reaches one at its minimum",
         720,
         {{380, 0x7FFF, 0, 1, false}, {0, 100, 0, 1, false}},
         {620, 100}},
        {"a track at its minimum taking more than others give back leaves them the rest",
         400,
         {{380, 0x7FFF, 0, 1, false}, {0, 100, 0, 1, false}},
         {380, 20}},
        {"a resizable track keeps its size plus an equal share of the change",
         50,
         {{0, 0x7FFF, 20, 1, true}, {0, 0x7FFF, 10, 1, false}},
         {30, 25}},
        {"nothing available: every track at its minimum",
         0,
         {{5, 0x7FFF, 0, 1, false}, {0, 0x7FFF, 0, 1, false}},
         {5, 0}},
        {"no tracks", 100, {}, {}},
    };
    for (const auto& c : kCases)
    {
        std::vector<CGuiGridTrack> tracks;
        // The values go in by position and must match the field order of CGuiGridTrack. Every
        // track is marked as growing, even those of weight 0, so it is the weight that keeps these
        // out of the sharing.
        for (const T& t : c.tracks)
            tracks.push_back(CGuiGridTrack{t.min, t.max, 0, t.actual, t.scale,
                                           YX_QUI_TRACK_GROWING | (t.resizable ? YX_QUI_TRACK_RESIZABLE : 0u)});
        CGuiDistribute(c.available, tracks);
        // Stops here if the counts differ, since the loop below indexes both vectors together.
        ASSERT_EQ(c.assigned.size(), tracks.size()) << c.name;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            EXPECT_EQ(c.assigned[i], tracks[i].assigned) << c.name << " track " << i;
            // The distribution uses up the actual sizes and leaves them at 0, so they must be
            // filled in again before another run.
            EXPECT_EQ(0, tracks[i].actual) << c.name;
        }
    }
}

TEST(Layout, ApplyBounds_StepAndLimits)
{
    // The step rounds up from the minimum, so 101 becomes 75+2*25 = 125, and 10 is first raised to
    // 75. A step of 0 or 1 leaves whole pixels as they are. 32752 in steps of 100 would be 32800,
    // past the infinite 0x7FFF, and becomes infinite; a size that is already infinite is not
    // rounded at all.
    static const struct
    {
        int32_t size, min, max, step, out;
    } kCases[] = {
        {90, 75, 0x7FFF, 25, 100},       {75, 75, 0x7FFF, 25, 75},       {10, 75, 0x7FFF, 25, 75},
        {101, 75, 0x7FFF, 25, 125},      {200, 0, 150, 0, 150},          {7, 0, 0x7FFF, 1, 7},
        {32752, 0, 0x7FFF, 100, 0x7FFF}, {0x7FFF, 0, 0x7FFF, 7, 0x7FFF},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.out, CGuiApplyBounds(c.size, c.min, c.max, c.step)) << c.size << " " << c.step;
    // 0x7FF0 + 0x20 is 0x8010, above the infinite value, so the sum stops at 0x7FFF; smaller sums
    // are plain additions.
    EXPECT_EQ(0x7FFF, CGuiSatAdd(0x7FF0, 0x20));
    EXPECT_EQ(30, CGuiSatAdd(10, 20));
}
