// The script-visible classes of the GUI engine: their member tables (each
// with its fixed capacity, chained to the root table), the parameter
// descriptors of their members, and the other objects the engine makes
// before the entry point runs (thread-local slots, the "TaskbarCreated"
// message).
//
// A class answers its table from GetDispTable and registers each member with
// YX_GUI_DISP_MEMBER in its own unit, with the descriptors declared here.
#pragma once

#include "YxGenI/Disp.h"

// --- member tables --------------------------------------------------------------

extern YxDispTable g_yxDispTable_YxQuellixEngineImpl;                    // ui
extern YxDispTable g_yxDispTable_YxQuellixEngineScriptObjectsImpl;       // the root script object
extern YxDispTable g_yxDispTable_YxQuellixEngineScriptObjectsLocaleImpl;  // locale
extern YxDispTable g_yxDispTable_YxQuellixEngineScriptObjectsSysImpl;     // sys
extern YxDispTable g_yxDispTable_YxQuellixImageGroupArrayImpl_IdxBase;
extern YxDispTable g_yxDispTable_CGuiItem;
extern YxDispTable g_yxDispTable_CGuiScriptExecCtxImpl;
extern YxDispTable g_yxDispTable_CItemClass_ComboBase;
extern YxDispTable g_yxDispTable_CItemClass_EditBase;
extern YxDispTable g_yxDispTable_CItemClass_WindowBase;
extern YxDispTable g_yxDispTable_CItemClass_ListBase;
extern YxDispTable g_yxDispTable_CItemClass_ActiveX;
extern YxDispTable g_yxDispTable_CItemClass_TrayIcon;

// One member as its class registers it: the name and its descriptors.
struct YX_GUI_DISP_MEMBER_DESC
{
    const char* name;
    const YX_DISP_PARAM* params;
    uint8_t paramCount;
};

// A table with the members its class registers into it.
struct YX_GUI_DISP_CLASS
{
    const char* className;
    YxDispTable* table;
    uint16_t memberCount;                   // what the class registers
    const YX_GUI_DISP_MEMBER_DESC* members;  // the members listed here, or null (they come with their classes)
};

// Every table of the GUI engine, in a fixed order.
const YX_GUI_DISP_CLASS* YxGuiDispClasses(uint32_t* count);
// The row of a class; null for a name that has none.
const YX_GUI_DISP_CLASS* YxGuiDispClassFind(const char* className);
// The descriptors of a listed member; null (and count 0) when not listed.
const YX_DISP_PARAM* YxGuiDispParams(const char* className, const char* member, uint8_t* count);

// Registers a member of Class into the given table (as YX_DISP_MEMBER does
// into Class's own table); the handler is Class::_DispFunc_<Member>.
#define YX_GUI_DISP_MEMBER(table, Class, Member, params, paramCount)                                                   \
    static HRESULT YxGuiDispAdapter_##Class##_##Member(CYxDispImpl* obj, uint32_t count, YX_VAL* values, YX_VALOP op, \
                                                       YX_STGCOPY_CTX* ctx)                                            \
    {                                                                                                                  \
        return static_cast<Class*>(obj)->_DispFunc_##Member(count, values, op, ctx);                                   \
    }                                                                                                                  \
    static YxDispMember YxGuiDispMember_##Class##_##Member YX_INIT_PRIORITY(YX_INIT_PRIO_MEMBER_TABLES)(               \
        &(table), #Class, #Member, sizeof(#Member) - 1, &YxGuiDispAdapter_##Class##_##Member, params, paramCount);

// --- other start-up objects -----------------------------------------------------------

// The engine of the current thread: allocated at start-up.
extern YxTlsSlot g_yxQuellixEngineSlot;
// The window layer's two slots: holders only, allocated when first needed.
extern YxTlsSlot g_yxQuellixWinSlots[2];
// The menu-bar emulation's slot: allocated at start-up.
extern YxTlsSlot g_yxQuellixMenuBarSlot;

// The registered message "TaskbarCreated" (0 when it could not be registered),
// on which the tray icon renews its notification-area icon.
UINT YxGuiTaskbarCreatedMsg();
