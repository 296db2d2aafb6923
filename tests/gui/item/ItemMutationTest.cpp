// Damaged layouts: seeded mutations of a layout's text are loaded, arranged
// and updated as trees; each must load or be refused, never crash or hang.
#include "ItemTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace yxit;

namespace {

const char kLayout[] =
    "<l>"
    "<i eid='Btn' class='fake' layout='none' natural.x='75' natural.y='23' size.min.x='75' size.y='23' "
    "   text='\"OK\"' onclick='n = (n or 0) + 1'/>"
    "<i eid='W' id='w' class='fake' layout='grid' arrange='v' margin.left='10' margin.top='10'>"
    "  <i id='Label' class='fake' layout='none' wrap='2000' scale.x='1' text='\"Label \" .. tostring(n)'/>"
    "  <i layout='grid' arrange='h' shift.top='8'>"
    "    <i base='Btn' id='A' visible='true'/><i layout='none' size.x='10'/><i base='Btn' id='B' eid='BtnB'/>"
    "  </i>"
    "  <ib eid='BtnB' text='\"Cancel\"'/>"
    "  <i layout='grid' arrange='3'><i size.x='5' size.y='5'/><i size.step.x='7' size.min.x='3'/></i>"
    "  <at><size><min x='50'/></size></at>"
    "</i>"
    "</l>";

// xorshift32: the same cases on every run.
uint32_t Next(uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::string Mutate(uint32_t seed)
{
    std::string t = kLayout;
    uint32_t s = seed * 2654435761u + 1;
    int edits = 1 + Next(s) % 6;
    static const char kBytes[] = "<>/='\" .ib0123456789-xyzagnov\x01\xFF";
    for (int e = 0; e < edits && !t.empty(); ++e)
    {
        size_t at = Next(s) % t.size();
        switch (Next(s) % 4)
        {
        case 0: t[at] = kBytes[Next(s) % (sizeof(kBytes) - 1)]; break;
        case 1: t.erase(at, 1 + Next(s) % 8); break;
        case 2: t.insert(at, 1, kBytes[Next(s) % (sizeof(kBytes) - 1)]); break;
        default:
        {
            // A piece copied elsewhere: repeated elements and attributes.
            size_t from = Next(s) % t.size();
            t.insert(at, t.substr(from, 1 + Next(s) % 40));
            break;
        }
        }
    }
    return t;
}

}  // namespace

TEST(ItemMutation, DamagedLayouts_LoadOrAreRefusedAndArrangeWithinBounds)
{
    int loaded = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed)
    {
        TestHost host;
        std::string text = Mutate(seed);
        if (!host.AddLayout(text.c_str()))
            continue;
        HRESULT hr = S_OK;
        TopHolder h;
        h.top = host.LoadTop("W", &hr);
        if (!h.top)
            continue;
        ++loaded;
        h.top->Open();
        CGuiLayoutRequest r = {h.item(), 300, 200, 0, 0, 0};
        h.item()->ArrangeItem(&r, seed % 2 == 0);
        EXPECT_GE(h.item()->size.cx, 0) << seed;
        EXPECT_LE(h.item()->size.cx, 0x7FFF) << seed;
        EXPECT_LE(h.item()->size.cy, 0x7FFF) << seed;
        if (CGuiItem* a = h.item()->ResolvePath("A"))
            a->OnEvent(YX_QUI_EVENT_CLICK, nullptr);
        h.top->UpdatePass(true);
    }
    // The control: most mutations still give a tree, so the loop tests loading.
    EXPECT_GT(loaded, 100);  // about one in ten still parses as XML
}
