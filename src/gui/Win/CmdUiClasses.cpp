/*
 * Makes the tray, menu, toolbar and hosted-control item classes from a class name through one
 * table, and gives the kind name of an object of these classes by testing its type. A name or an
 * object of another sort is left to the caller.
 */
#include "Win/CmdUiClasses.h"

#include "Win/ActiveX.h"
#include "Win/PopupMenu.h"
#include "Win/Toolbar.h"
#include "Win/TrayIcon.h"

#include <cstring>

namespace {

const struct
{
    const char* className;
    const char* kindName;
    HRESULT (*create)(CGuiItemClassBase** out);
} kClasses[] = {
    {"tray", "CItemClass_TrayIcon", &CItemClass_TrayIcon::Create},
    {"menu", "CItemClass_Menu", &CItemClass_Menu::Create},
    {"toolbar", "CItemClass_Toolbar", &CItemClass_Toolbar::Create},
    {"ax", "CItemClass_ActiveX", &CItemClass_ActiveX::Create},
};

}  // namespace

HRESULT CGuiCreateCmdUiClass(CGuiItem*, const char* className, CGuiItemClassBase** out)
{
    *out = nullptr;
    // A null class name matches no row and ends in E_NOTIMPL, with the out pointer already null.
    for (const auto& c : kClasses)
        if (className && strcmp(c.className, className) == 0)
            return c.create(out);
    return E_NOTIMPL;
}

const char* CGuiCmdUiKindName(CGuiItemClassBase* cls)
{
    if (dynamic_cast<CItemClass_TrayIcon*>(cls))
        return "CItemClass_TrayIcon";
    if (dynamic_cast<CItemClass_Menu*>(cls))
        return "CItemClass_Menu";
    if (dynamic_cast<CItemClass_Toolbar*>(cls))
        return "CItemClass_Toolbar";
    if (dynamic_cast<CItemClass_ActiveX*>(cls))
        return "CItemClass_ActiveX";
    return nullptr;
}
