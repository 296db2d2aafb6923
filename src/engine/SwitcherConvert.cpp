// The conversion of the last word: the field check before an automatic
// conversion, the word erased, the layout switched and the word typed again.
#include "Switcher.h"
#include "SwitcherMsgs.h"

HRESULT CSwitcher::Hooker::SwitchLast() { return E_NOTIMPL; }
