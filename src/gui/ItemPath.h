// Item paths and usage tracking: the text that names an item in usage
// statistics and remembered-state keys, built from the ids of the item and
// its ancestors (through the items that own top windows), and the reports of
// shown windows, shown pages and clicks to the host for items marked `track`.
#pragma once

#include "Item.h"

#include "YxQuellix.h"

#include "YxGenI/Str.h"

// Path modes: 0 ids only (a top item without id: its eid), 1 as 0 with
// "class#position" for items that have none, 2 mode 0 unless it is empty,
// then mode 1.
#define YX_QUI_PATH_IDS 0u
#define YX_QUI_PATH_NAMED 1u
#define YX_QUI_PATH_TRACK 2u

// The path of the item up to (not including) the stop item, or the end of
// the chain; with a suffix, "." and the suffix after it. Segments are joined
// by "." within a window, "\" after a top item's segment and "^" where the
// walk went from a top item to the item that owns it. An item whose own
// segment is empty has an empty path.
HRESULT YxQuellixGetItemPath(CGuiItem* item, CGuiItem* stop, const char* suffix, uint32_t mode, YxStrA* out);

// Kinds of YxQuellixTrackItem.
#define YX_QUI_TRACK_SCREEN 0u
#define YX_QUI_TRACK_PAGE 1u
#define YX_QUI_TRACK_CLICK 2u

// Reports the item's track path to the host when the item's `track`
// attribute is true: a shown top window, a shown tab page, a click or value
// change. S_FALSE when nothing was reported.
HRESULT YxQuellixTrackItem(IYxQuellixEngineCb* host, uint32_t kind, CGuiItem* item, const char* suffix);
