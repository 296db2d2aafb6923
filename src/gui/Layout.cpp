/*
 * Computes sizes and positions for a tree of items. SetSize and ApplyDefSize start an arrangement
 * at an item; ArrangeItem bounds the offered space, takes off margins and passes the rest to the
 * class, a single child, a stack or a grid, then adds the margins back. Parents reach their
 * children through Measure, which accounts for the shift around a child, and place them with
 * PositionInCell once the child's size is stored. A request with YX_QUI_REQ_MEASURE just reports a
 * size and leaves the item's own size and its children's positions alone. Grids share their space
 * by cached minimum and preferred sizes, which InvalidateLayout must drop when content changes.
 */
#include "Layout.h"

#include "Item.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Stands for unlimited space, 32767. Saturated sums stop here too, so unlimited plus a margin
// stays unlimited.
const int32_t kInf = 0x7FFF;
// The size a class without natural content reports for it.
const int32_t kTokenSize = 10;

// Takes padding off without going below zero: 5 less 8 gives 0.
int32_t Sub0(int32_t a, int32_t b) { return a > b ? a - b : 0; }

// The item's bounds with its class's for one arrangement.
struct Bounds
{
    SIZE min, max;
    RECT extra;
};

// Joins the item's limits with those of its class. The larger minimum counts on each axis, while
// the item's maximum replaces the class's just where the width or height was given. Without a
// class the defaults leave the size unlimited and add no extra border.
Bounds BoundsOf(CGuiItem* item, const CGuiLayoutRequest& request)
{
    CGuiLayoutInfo info = {{0, 0, 0, 0}, {0, 0}, {kInf, kInf}};
    if (CGuiItemClassBase* cls = item->GetClass())
        cls->GetLayoutInfo({request.cx, request.cy}, &info);
    Bounds b;
    b.extra = info.extra;
    b.min.cx = std::max(item->minimum.cx, info.minimum.cx);
    b.min.cy = std::max(item->minimum.cy, info.minimum.cy);
    b.max.cx = (item->m_flags & YX_QUI_ITEM_WIDTH_GIVEN) ? item->maximum.cx : info.maximum.cx;
    b.max.cy = (item->m_flags & YX_QUI_ITEM_HEIGHT_GIVEN) ? item->maximum.cy : info.maximum.cy;
    return b;
}

}  // namespace

// Adds in 64 bits and caps the top: 32760 + 10 gives 32767. A negative sum passes through
// unchanged.
int32_t CGuiSatAdd(int32_t a, int32_t b)
{
    int64_t s = static_cast<int64_t>(a) + b;
    return s >= kInf ? kInf : static_cast<int32_t>(s);
}

// Raises a size to its minimum, rounds it up to a whole number of steps counted from that minimum,
// then caps it. With size 23, minimum 10 and step 5, 13 lies 3 past a step, so the size becomes
// 25; a maximum of 24 then makes it 24. The maximum comes last and so wins over both the step and
// a larger minimum. A step of 0 or 1 rounds nothing.
int32_t CGuiApplyBounds(int32_t size, int32_t min, int32_t max, int32_t step)
{
    if (size < min)
        size = min;
    if (step > 1)
    {
        int64_t over = (static_cast<int64_t>(size) - min) % step;
        if (over)
        {
            int64_t up = static_cast<int64_t>(size) + (step - over);
            size = up >= kInf ? kInf : static_cast<int32_t>(up);
        }
    }
    if (size > max)
        size = max;
    return size;
}

// --- one item ---------------------------------------------------------------------------

void CGuiItem::Measure(CGuiLayoutRequest* request, bool heightFirst)
{
    // A hidden item takes no space, not even its shift, and brings its parent neither weight nor
    // resizability. Its stored size stays as it was.
    if (!(m_flags & YX_QUI_ITEM_VISIBLE))
    {
        request->cx = request->cy = 0;
        request->scaleX = request->scaleY = 0;
        request->flags &= ~(YX_QUI_REQ_RESIZE_X | YX_QUI_REQ_RESIZE_Y);
        return;
    }
    // The shift lies outside the item's own size, so it is taken off before arranging and added
    // for the parent afterwards. PositionInCell uses the same sides to place the item within that
    // space.
    int32_t sx = shift.left + shift.right, sy = shift.top + shift.bottom;
    request->cx = Sub0(request->cx, sx);
    request->cy = Sub0(request->cy, sy);
    ArrangeItem(request, heightFirst);
    request->cx = CGuiSatAdd(request->cx, sx);
    request->cy = CGuiSatAdd(request->cy, sy);
}

// Turns the offered space in the request into the size the item takes, with its weight and resize
// flags for the parent. Bounds are applied twice: first so that the content sees a legal size, and
// at the end because content and padding may have moved it.
void CGuiItem::ArrangeItem(CGuiLayoutRequest* request, bool heightFirst)
{
    Bounds b = BoundsOf(this, *request);
    request->cx = CGuiApplyBounds(request->cx, b.min.cx, b.max.cx, step.cx);
    request->cy = CGuiApplyBounds(request->cy, b.min.cy, b.max.cy, step.cy);

    // Margins and the class's extra border are kept from the content and added back at the end;
    // the origin is their left and top part, where children begin.
    int32_t padX = margin.left + margin.right + b.extra.left + b.extra.right;
    int32_t padY = margin.top + margin.bottom + b.extra.top + b.extra.bottom;
    request->cx = Sub0(request->cx, padX);
    request->cy = Sub0(request->cy, padY);
    SIZE inner = {request->cx, request->cy};
    POINT origin = {margin.left + b.extra.left, margin.top + b.extra.top};

    switch (GetLayoutMode())
    {
    case YX_QUI_LAYOUT_NONE:
        request->scaleX = scaleX;
        request->scaleY = scaleY;
        // With both axes fixed, measuring content could not change the outcome, so the bounded
        // size stands.
        if (m_class && !(b.min.cx == b.max.cx && b.min.cy == b.max.cy))
        {
            // An axis with weight or resizability is offered the space at hand, a rigid one its
            // maximum. The direction flag is set when just the height is free, or when both are
            // free and the caller works height first.
            bool freeW = scaleX != 0 || (m_flags & YX_QUI_ITEM_RESIZE_X);
            bool freeH = scaleY != 0 || (m_flags & YX_QUI_ITEM_RESIZE_Y);
            bool widthToHeight = freeH && (!freeW || heightFirst);
            SIZE c = {freeW ? request->cx : b.max.cx, freeH ? request->cy : b.max.cy};
            m_class->MeasureContent(&c, widthToHeight);
            int32_t contentX = c.cx, contentY = c.cy;
            SIZE r = {std::min(std::max(c.cx, b.min.cx), b.max.cx), std::min(std::max(c.cy, b.min.cy), b.max.cy)};
            // When the bounds moved the content's size, it is measured once more from the bounded
            // size with the direction reversed. Content 500 wide under a maximum of 300 is thus
            // asked again at 300, so its height can follow the narrower width.
            if (r.cx != c.cx || r.cy != c.cy)
            {
                c = r;
                m_class->MeasureContent(&c, !widthToHeight);
                r = c;
            }
            // A growing axis whose class gives only a token size (a list, a
            // tree, a browser: 10 pixels; an edit's width: 0) fills the space
            // it is given, so that such a control stretches to its cell
            // instead of staying at its minimum. Content with a size of its
            // own (text, a combo's entries) keeps it.
            if (request->flags & YX_QUI_REQ_FIXED)
            {
                // The test uses the length reported by the first measurement, before a minimum
                // raised it. A list reporting 10 with a minimum of 100 in a space of 400 therefore
                // still grows to 400, if its maximum allows.
                if (scaleX != 0 && contentX <= kTokenSize)
                    r.cx = std::max<int32_t>(r.cx, std::min<int32_t>(inner.cx, b.max.cx));
                if (scaleY != 0 && contentY <= kTokenSize)
                    r.cy = std::max<int32_t>(r.cy, std::min<int32_t>(inner.cy, b.max.cy));
            }
            request->cx = r.cx;
            request->cy = r.cy;
        }
        break;
    case YX_QUI_LAYOUT_STACKED:
        if (!ArrangeSingle(request, origin, heightFirst))
            ArrangeStack(request, origin, heightFirst);
        break;
    case YX_QUI_LAYOUT_GRID:
        if (!ArrangeSingle(request, origin, heightFirst))
            ArrangeGrid(request, origin, heightFirst);
        break;
    default:
        if (m_class)
            m_class->ArrangeChildren(request, origin, heightFirst);
        break;
    }
    // A control's own weight counts beside its children's: a list whose only
    // child is its windowless column description still grows with its cell.
    if (m_class && (GetLayoutMode() == YX_QUI_LAYOUT_STACKED || GetLayoutMode() == YX_QUI_LAYOUT_GRID))
    {
        request->scaleX = std::max(request->scaleX, scaleX);
        request->scaleY = std::max(request->scaleY, scaleY);
    }

    if (m_flags & YX_QUI_ITEM_RESIZE_X)
        request->flags |= YX_QUI_REQ_RESIZE_X;
    if (m_flags & YX_QUI_ITEM_RESIZE_Y)
        request->flags |= YX_QUI_REQ_RESIZE_Y;
    // A given axis does not shrink to smaller content. Offered 150 with padding 20, the inner
    // width is 130; content of 50 is raised to 130 and the item comes back at 150.
    if (m_flags & YX_QUI_ITEM_WIDTH_GIVEN)
        request->cx = std::max<int32_t>(request->cx, inner.cx);
    if (m_flags & YX_QUI_ITEM_HEIGHT_GIVEN)
        request->cy = std::max<int32_t>(request->cy, inner.cy);
    request->cx = CGuiApplyBounds(CGuiSatAdd(request->cx, padX), b.min.cx, b.max.cx, step.cx);
    request->cy = CGuiApplyBounds(CGuiSatAdd(request->cy, padY), b.min.cy, b.max.cy, step.cy);
    // PositionInCell reads this size, so children must be arranged without the measure flag before
    // they are placed.
    if (!(request->flags & YX_QUI_REQ_MEASURE))
        size = {request->cx, request->cy};
}

// Handles none or one child and returns false for more, which sends the caller on to the stack or
// grid. One child works directly on the parent's request, so its weight and flags become the
// parent's.
bool CGuiItem::ArrangeSingle(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst)
{
    if (m_children.size() > 1)
        return false;
    if (m_children.empty())
    {
        request->cx = request->cy = 0;
        request->scaleX = request->scaleY = 0;
        request->flags &= ~(YX_QUI_REQ_RESIZE_X | YX_QUI_REQ_RESIZE_Y);
        return true;
    }
    CGuiItem* child = m_children[0].get();
    // Kept aside because the child overwrites the request with its own result.
    SIZE offered = {request->cx, request->cy};
    child->Measure(request, heightFirst);
    // A control with a weight of its own takes the cell it is given even
    // when its only child is smaller (a list whose child is its windowless column
    // description); the child sits in it by its alignment.
    if (m_class && (request->flags & YX_QUI_REQ_FIXED))
    {
        if (scaleX != 0)
            request->cx = std::max<int32_t>(request->cx, offered.cx);
        if (scaleY != 0)
            request->cy = std::max<int32_t>(request->cy, offered.cy);
    }
    if (!(request->flags & YX_QUI_REQ_MEASURE))
        child->PositionInCell({request->cx, request->cy}, origin);
    return true;
}

// Lays the children over one another in a common cell. A first round finds the largest width and
// height, a second offers that size to each child: 80x20 and 50x60 give both a cell of 80x60. The
// result is the largest size after the second round.
void CGuiItem::ArrangeStack(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst)
{
    int32_t w = 0, h = 0;
    for (auto& child : m_children)
    {
        // Each probe starts from a fresh copy, so one child's answer does not reach the next or
        // the parent's request.
        CGuiLayoutRequest probe = *request;
        probe.flags |= YX_QUI_REQ_MEASURE;
        child->Measure(&probe, heightFirst);
        w = std::max(w, probe.cx);
        h = std::max(h, probe.cy);
    }
    uint32_t passed = (request->flags & YX_QUI_REQ_PASSED) | YX_QUI_REQ_FIXED;
    request->cx = request->cy = 0;
    request->scaleX = request->scaleY = 0;
    for (auto& child : m_children)
    {
        CGuiLayoutRequest r = {request->origin, w, h, 0, 0, passed};
        child->Measure(&r, heightFirst);
        request->cx = std::max(request->cx, r.cx);
        request->cy = std::max(request->cy, r.cy);
        request->scaleX = std::max(request->scaleX, r.scaleX);
        request->scaleY = std::max(request->scaleY, r.scaleY);
        request->flags |= r.flags & (YX_QUI_REQ_RESIZE_X | YX_QUI_REQ_RESIZE_Y);
    }
    if (!(request->flags & YX_QUI_REQ_MEASURE))
        for (auto& child : m_children)
            child->PositionInCell({request->cx, request->cy}, origin);
}

// Arranges children in rows and columns whose sizes are settled one axis after the other, since
// the length of one can depend on the other. Children fill the cells row by row: with six in three
// columns, row 1 begins with child 3.
void CGuiItem::ArrangeGrid(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst)
{
    uint32_t count = static_cast<uint32_t>(m_children.size());
    uint32_t columns = std::max(1u, GetArrangeColumns(count));
    uint32_t rows = count / columns;
    std::vector<CGuiGridTrack> cols(columns, CGuiGridTrack{0, 0, 0, 0, 0, YX_QUI_TRACK_GROWING});
    std::vector<CGuiGridTrack> rws(rows, CGuiGridTrack{0, 0, 0, 0, 0, YX_QUI_TRACK_GROWING});
    auto cell = [&](uint32_t r, uint32_t c) { return m_children[r * columns + c].get(); };
    bool defSize = (request->flags & YX_QUI_REQ_DEFSIZE) != 0;

    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
        {
            CGuiItem* child = cell(r, c);
            bool visible = child->IsVisible();
            // Starts from the sizes stored by the last arrangement. They give resizable tracks
            // their proportions and a default-size pass its first assignment.
            cols[c].actual = std::max<int32_t>(cols[c].actual, visible ? child->size.cx : 0);
            rws[r].actual = std::max<int32_t>(rws[r].actual, visible ? child->size.cy : 0);
            if (defSize)
                continue;
            // A track must hold its largest cell, so the largest minimum, preferred size and
            // weight count. The preferred size serves as the track's maximum when space is shared
            // out.
            const CGuiLayoutCache& lc = child->GetLayoutCache();
            cols[c].min = std::max(cols[c].min, lc.minCx);
            cols[c].max = std::max(cols[c].max, lc.prefCx);
            rws[r].min = std::max(rws[r].min, lc.minCy);
            rws[r].max = std::max(rws[r].max, lc.prefCy);
            cols[c].scale = std::max(cols[c].scale, lc.scaleX);
            rws[r].scale = std::max(rws[r].scale, lc.scaleY);
            // The bits are those GetLayoutCache packs: 1 for width, 2 for height.
            if (lc.flags & 1)
                cols[c].flags |= YX_QUI_TRACK_RESIZABLE;
            if (lc.flags & 2)
                rws[r].flags |= YX_QUI_TRACK_RESIZABLE;
        }

    // Makes the collected sizes the next offer and clears them, so that the following measurement
    // gathers fresh maxima.
    auto settle = [](std::vector<CGuiGridTrack>& tracks) {
        for (auto& t : tracks)
        {
            t.assigned = t.actual;
            t.actual = 0;
        }
    };
    // Offers each cell its assigned width and height and collects the largest answers per track.
    // Without `store` the children are only measured and keep their stored sizes.
    auto measureAll = [&](bool store, bool fixed) {
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c)
            {
                uint32_t flags = (request->flags & YX_QUI_REQ_PASSED) | (fixed ? YX_QUI_REQ_FIXED : 0) |
                                 (store ? 0 : YX_QUI_REQ_MEASURE);
                CGuiLayoutRequest q = {request->origin, cols[c].assigned, rws[r].assigned, 0, 0, flags};
                cell(r, c)->Measure(&q, heightFirst);
                cols[c].actual = std::max(cols[c].actual, q.cx);
                rws[r].actual = std::max(rws[r].actual, q.cy);
            }
    };

    if (defSize)
    {
        // Default sizes are not shared out: the stored sizes are offered, and what the cells
        // answer is offered again in the final pass.
        settle(cols);
        settle(rws);
        measureAll(false, false);
        settle(cols);
        settle(rws);
    }
    else if (!heightFirst)
    {
        // Widths are fixed first, then the cells are measured at those widths, and the heights
        // found feed the sharing of rows. The other order would share heights before wrapped
        // content knows its width. With heightFirst the axes change places.
        CGuiDistribute(request->cx, cols);
        settle(rws);
        measureAll(false, true);
        CGuiDistribute(request->cy, rws);
    }
    else
    {
        CGuiDistribute(request->cy, rws);
        settle(cols);
        measureAll(false, true);
        CGuiDistribute(request->cx, cols);
    }

    request->cx = request->cy = 0;
    // The last pass stores the children's sizes unless the request is just measuring, and leaves
    // in `actual` the lengths that the totals and positions use.
    measureAll(true, true);

    // Adds up the track lengths with saturation; one weighted or resizable track is enough to make
    // the whole grid so.
    auto total = [](const std::vector<CGuiGridTrack>& tracks, uint8_t* scale, bool* resizable) {
        int32_t sum = 0;
        for (const auto& t : tracks)
        {
            sum = CGuiSatAdd(sum, t.actual);
            *scale = std::max(*scale, t.scale);
            *resizable |= (t.flags & YX_QUI_TRACK_RESIZABLE) != 0;
        }
        return sum;
    };
    request->scaleX = request->scaleY = 0;
    bool rx = false, ry = false;
    request->cx = total(cols, &request->scaleX, &rx);
    request->cy = total(rws, &request->scaleY, &ry);
    if (rx)
        request->flags |= YX_QUI_REQ_RESIZE_X;
    if (ry)
        request->flags |= YX_QUI_REQ_RESIZE_Y;

    if (request->flags & YX_QUI_REQ_MEASURE)
        return;
    // Cells advance by the lengths the children really took, not by the lengths assigned to the
    // tracks.
    int32_t y = origin.y;
    for (uint32_t r = 0; r < rows; ++r)
    {
        int32_t x = origin.x;
        for (uint32_t c = 0; c < columns; ++c)
        {
            cell(r, c)->PositionInCell({cols[c].actual, rws[r].actual}, {x, y});
            x += cols[c].actual;
        }
        y += rws[r].actual;
    }
}

// Places an arranged item within its cell, keeping its shift free on both sides. For a cell of 100
// with shifts 10 and 20 and an item of 30, centering gives (100 - 20 - 30 - 10) / 2 + 10 = 30, the
// end 50 and the start 10. A hidden item keeps its old position.
void CGuiItem::PositionInCell(const SIZE& cell, const POINT& origin)
{
    if (!IsVisible())
        return;
    auto offset = [](uint32_t align, int32_t cellLen, int32_t before, int32_t after, int32_t len) {
        switch (align)
        {
        case YX_QUI_ALIGN_CENTER: return (cellLen - after - len - before) / 2 + before;
        case YX_QUI_ALIGN_END: return cellLen - after - len;
        default: return before;
        }
    };
    pos.x = origin.x + offset(GetAlignX(), cell.cx, shift.left, shift.right, size.cx);
    pos.y = origin.y + offset(GetAlignY(), cell.cy, shift.top, shift.bottom, size.cy);
}

// --- tracks ------------------------------------------------------------------------------

void CGuiDistribute(int32_t available, std::vector<CGuiGridTrack>& tracks)
{
    // A track without weight never takes a share: stopped before the first
    // walk, it cannot split the free space with a track that then stops at
    // its minimum for a share it would not have needed (a pane beside a
    // hidden one keeping its minimum width in a narrow window).
    for (auto& t : tracks)
        if ((t.flags & YX_QUI_TRACK_GROWING) && t.scale == 0)
        {
            t.assigned = t.actual;
            t.flags &= ~YX_QUI_TRACK_GROWING;
        }
    // The previous lengths are summed before sharing, as resizable tracks are measured against
    // their former equal share.
    int32_t sum = 0;
    for (const auto& t : tracks)
        sum = CGuiSatAdd(sum, t.actual);
    std::vector<int32_t> want(tracks.size());
    // Each walk either stops tracks or ends the distribution: at most one
    // walk per track and one more.
    for (size_t walks = 0; walks <= tracks.size(); ++walks)
    {
        // Tracks already stopped have used up their part, so the rest is shared anew among those
        // still growing.
        int32_t free = available, freeActual = sum;
        int32_t g = 0;
        for (const auto& t : tracks)
        {
            if (t.flags & YX_QUI_TRACK_GROWING)
                ++g;
            else
            {
                free = Sub0(free, t.assigned);
                freeActual = Sub0(freeActual, t.actual);
            }
        }
        // Leaving here also keeps the divisions below from dividing by zero.
        if (g == 0)
            break;
        // Shares are equal whatever the weight's value; the last growing track takes the
        // remainder, so 100 over three gives 33, 33 and 34.
        int32_t share = free / g, lastShare = free - (g - 1) * share;
        int32_t actualShare = freeActual / g, lastActualShare = freeActual - (g - 1) * actualShare;
        // The shares and how far the bounds move them: the tracks stopped in
        // a walk are those at their minimum when the bounds take more than the
        // shares give, those at their maximum when they give space back, so
        // that neither kind stops for a share the other kind changes.
        int64_t excess = 0;
        bool anyMin = false, anyMax = false;
        int32_t k = 0;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const CGuiGridTrack& t = tracks[i];
            if (!(t.flags & YX_QUI_TRACK_GROWING))
                continue;
            bool last = ++k == g;
            int32_t w = last ? lastShare : share;
            // A resizable track keeps its distance from the former equal share. Lengths 150 and 50
            // in 200 lie 50 above and below 100; with 300 available the share is 150, and they
            // become 200 and 100.
            if (t.flags & YX_QUI_TRACK_RESIZABLE)
                w += t.actual - (last ? lastActualShare : actualShare);
            want[i] = w;
            if (w <= t.min)
            {
                excess += static_cast<int64_t>(t.min) - w;
                anyMin = true;
            }
            else if (w >= t.max)
            {
                excess -= static_cast<int64_t>(w) - t.max;
                anyMax = true;
            }
        }
        // Take 300 over three tracks, the first with minimum 150, the second with maximum 80. At
        // 100 each the minimum needs 50 more and the maximum returns 20, so the excess is 30 and
        // just the first stops. The other two then get 75 each, and the second no longer meets its
        // maximum. An excess of 0 stops both kinds.
        bool stopMin = anyMin && excess >= 0, stopMax = anyMax && excess <= 0;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            CGuiGridTrack& t = tracks[i];
            if (!(t.flags & YX_QUI_TRACK_GROWING))
                continue;
            if (stopMin && want[i] <= t.min)
            {
                t.assigned = t.min;
                t.flags &= ~YX_QUI_TRACK_GROWING;
            }
            else if (stopMax && want[i] > t.min && want[i] >= t.max)
            {
                // A track at or below its minimum was counted as such above, so the test on
                // `t.min` keeps it from being stopped at its maximum as well, even where the
                // maximum is the smaller.
                t.assigned = t.max;
                t.flags &= ~YX_QUI_TRACK_GROWING;
            }
            else
                t.assigned = want[i];
        }
        // No track was stopped, so the wanted sizes just assigned are final.
        if (!stopMin && !stopMax)
            break;
    }
    // Cleared because the callers' next measurement collects maxima into this field.
    for (auto& t : tracks)
        t.actual = 0;
}

// --- entry points ------------------------------------------------------------------------

uint32_t CGuiItem::GetArrangeColumns(uint32_t count)
{
    // The class's own column count comes first, then the `arrange` text: `v` means one column, `h`
    // one row, a number that many columns. Empty text, 0 or a number with other characters behind
    // it gives one row. The result does not exceed the number of children, so "3" with two
    // children gives 2.
    uint32_t n = 0;
    if (m_class && m_class->GetColumns(&n) && n)
        return std::min(n, count);
    const char* arrange = GetDefText("arrange");
    if (*arrange == 'v')
        return std::min(1u, count);
    if (*arrange == 'h')
        return count;
    char* end = nullptr;
    unsigned long v = std::strtoul(arrange, &end, 10);
    if (end == arrange || *end || v == 0)
        return count;
    return v < count ? static_cast<uint32_t>(v) : count;
}

// Measures the item at two extremes and keeps the answers until InvalidateLayout. The returned
// reference ends with the cache, so it must not be held across an invalidation.
const CGuiLayoutCache& CGuiItem::GetLayoutCache()
{
    if (m_cache)
        return *m_cache;
    // No width and unlimited height give the smallest width and the height needed at it; the
    // second request swaps the axes. Both just measure, so no size or position changes.
    CGuiLayoutRequest a = {this, 0, kInf, 0, 0, YX_QUI_REQ_FIXED | YX_QUI_REQ_MEASURE};
    Measure(&a, false);
    CGuiLayoutRequest b = {this, kInf, 0, 0, 0, YX_QUI_REQ_FIXED | YX_QUI_REQ_MEASURE};
    Measure(&b, false);
    // Width weight and resizability come from the request with unlimited width, those for height
    // from the one with unlimited height.
    m_cache.reset(
        new CGuiLayoutCache{a.cx, b.cy, b.cx, a.cy, b.scaleX, a.scaleY,
                            ((b.flags & YX_QUI_REQ_RESIZE_X) ? 1u : 0u) | ((a.flags & YX_QUI_REQ_RESIZE_Y) ? 2u : 0u)});
    return *m_cache;
}

void CGuiItem::InvalidateLayout()
{
    // An ancestor's cached sizes include this item's, so the whole parent chain is dropped. Caches
    // of children stay, as they do not depend on the parent.
    for (CGuiItem* p = this; p; p = p->m_parent)
        p->m_cache.reset();
}

void CGuiItem::SetSize(int32_t cx, int32_t cy, bool heightFirst)
{
    // Calls ArrangeItem directly, so the size is the item's own without its shift. The size kept
    // in `requested` is the one after bounds, which may differ from what was asked, and the update
    // pass runs after the new layout is stored.
    CGuiLayoutRequest r = {this, cx, cy, 0, 0, YX_QUI_REQ_FIXED};
    ArrangeItem(&r, heightFirst);
    requested = {r.cx, r.cy};
    if (m_topObj)
        m_topObj->RunUpdatePass(this, true);
}

bool CGuiItem::ApplyDefSize()
{
    bool any = false;
    const char* dx = GetDefText("size.def.x");
    const char* dy = GetDefText("size.def.y");
    if (*dx || *dy)
    {
        // A missing axis reads as 0 and is then raised to the item's minimum. The values are
        // scaled for the screen's DPI before arranging.
        int32_t x = std::atoi(dx), y = std::atoi(dy);
        if (CGuiTreeHost* host = GetHost())
        {
            host->ScaleByDpi(0, &x);
            host->ScaleByDpi(1, &y);
        }
        CGuiLayoutRequest r = {this, x, y, 0, 0, YX_QUI_REQ_FIXED};
        ArrangeItem(&r, false);
        any = true;
    }
    // Children follow their parent, so a child's own default replaces the size the parent's
    // arrangement gave it. The non-short-circuit `|=` makes sure later children are visited after
    // one has reported true. ArrangeGrid later starts from these stored sizes.
    for (auto& child : m_children)
        any |= child->ApplyDefSize();
    return any;
}
