// The clipboard history: the items of a captured change and their place in
// the text and image histories, and the history's paste actions.
#include "Switcher.h"
#include "SwitcherMsgs.h"

HRESULT CSwitcher::PostHistoryItems(const YX_CLIP_ALL_DATA&) { return S_FALSE; }

HRESULT CSwitcher::GetClipItemStart(const CurInputInfo&) { return E_NOTIMPL; }

HRESULT CSwitcher::ApplyClipItem(IUnknown*, bool, bool, bool) { return E_NOTIMPL; }
