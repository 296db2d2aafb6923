// The selection typed again under the next layout, and its case inverted.
#include "Switcher.h"
#include "SwitcherMsgs.h"

HRESULT CSwitcher::Hooker::SwitchSel() { return E_NOTIMPL; }

HRESULT CSwitcher::InvertCaseSel() { return E_NOTIMPL; }
