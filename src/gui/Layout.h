// Layout arrangement of item trees: measuring and placing every item in its
// parent by its bounds, step, growth weights, spacing and layout mode (none,
// stacked, grid, class-defined). Pure arithmetic over the items' numbers;
// the classes give their content size and decorations.
#pragma once

#include <cstdint>
#include <vector>

class CGuiItem;

// Request flags.
#define YX_QUI_REQ_RESIZE_X 0x01u  // out: some content is resizable in x
#define YX_QUI_REQ_RESIZE_Y 0x02u  // out: ... in y
#define YX_QUI_REQ_FIXED 0x04u     // in: the item is to fill the size
#define YX_QUI_REQ_DEFSIZE 0x08u   // in: the default-size pass
#define YX_QUI_REQ_MEASURE 0x10u   // in: sizes and positions are not stored
#define YX_QUI_REQ_PASSED (YX_QUI_REQ_FIXED | YX_QUI_REQ_DEFSIZE | YX_QUI_REQ_MEASURE)

// The space offered on the way in and the size taken on the way out.
struct CGuiLayoutRequest
{
    CGuiItem* origin;
    int32_t cx, cy;
    uint8_t scaleX, scaleY;
    uint32_t flags;
};

// One column or row of a grid arrangement.
struct CGuiGridTrack
{
    int32_t min;
    int32_t max;
    int32_t assigned;
    int32_t actual;
    uint8_t scale;
    uint32_t flags;  // bit 0 resizable, bit 1 still growing
};
#define YX_QUI_TRACK_RESIZABLE 0x1u
#define YX_QUI_TRACK_GROWING 0x2u

// Gives the available length to the tracks: tracks without weight keep
// their actual size, growing tracks share the free space equally, resizable
// ones keep their size plus an equal share of the change, and the clamping to
// each track's bounds repeats until no track stops (in each round the tracks
// at their minimum stop when the bounds take more space than they give back,
// else those at their maximum), so the result does not depend on the tracks'
// order; every actual is 0 afterwards.
void CGuiDistribute(int32_t available, std::vector<CGuiGridTrack>& tracks);

// Per axis: raised to the minimum, rounded up to the step above the minimum
// (infinite when that reaches it), lowered to the maximum.
int32_t CGuiApplyBounds(int32_t size, int32_t min, int32_t max, int32_t step);
// a + b, at most the layout's infinite.
int32_t CGuiSatAdd(int32_t a, int32_t b);
