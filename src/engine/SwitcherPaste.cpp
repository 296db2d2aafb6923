// The paste actions: the selection to the translator, the clipboard pasted as
// plain text, a history item or a translation pasted back.
#include "Switcher.h"
#include "SwitcherMsgs.h"

HRESULT CSwitcher::TranslateSelectionStart(const CurInputInfo&) { return E_NOTIMPL; }

HRESULT CSwitcher::PasteAsSimpleText(const CurInputInfo&) { return E_NOTIMPL; }

HRESULT CSwitcher::ApplyTranslation(IUnknown*, bool) { return E_NOTIMPL; }

HRESULT CSwitcher::MakeProgId(const YxStrPieceW&, YxStrA&) { return E_NOTIMPL; }
