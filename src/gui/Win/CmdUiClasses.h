// The item classes of the command interface (tray, menu, toolbar, ax) as the factory
// asks for them: E_NOTIMPL for the other names.
#pragma once

#include "ItemClass.h"

HRESULT CGuiCreateCmdUiClass(CGuiItem* item, const char* className, CGuiItemClassBase** out);
// The kind name of one of these classes, null for any other class.
const char* CGuiCmdUiKindName(CGuiItemClassBase* cls);
