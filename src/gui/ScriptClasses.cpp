// The member tables of the GUI engine's script-visible classes and the
// engine's other start-up objects.
#include "ScriptClasses.h"

#include <cstring>

// --- tables: capacity, chained to the root table ----------------------------------

#define YX_GUI_TABLE(Class, capacity)                                                                                  \
    static YxDispMember* s_yxGuiEntries_##Class[capacity];                                                             \
    YxDispTable g_yxDispTable_##Class(s_yxGuiEntries_##Class, capacity, &g_yxDispRootTable);

// The second argument fixes the size of the entry array, so it must not fall below the member
// count given in kClasses. CGuiItem, for example, has 15 slots for 13 members.
YX_GUI_TABLE(YxQuellixEngineImpl, 30)
YX_GUI_TABLE(YxQuellixEngineScriptObjectsImpl, 5)
YX_GUI_TABLE(YxQuellixEngineScriptObjectsLocaleImpl, 10)
YX_GUI_TABLE(YxQuellixEngineScriptObjectsSysImpl, 15)
YX_GUI_TABLE(YxQuellixImageGroupArrayImpl_IdxBase, 5)
YX_GUI_TABLE(CGuiItem, 15)
YX_GUI_TABLE(CGuiScriptExecCtxImpl, 5)
YX_GUI_TABLE(CItemClass_ComboBase, 5)
YX_GUI_TABLE(CItemClass_EditBase, 5)
YX_GUI_TABLE(CItemClass_WindowBase, 5)
YX_GUI_TABLE(CItemClass_ListBase, 15)
YX_GUI_TABLE(CItemClass_ActiveX, 5)
YX_GUI_TABLE(CItemClass_TrayIcon, 5)

// --- descriptors ---------------------------------------------------------------------

namespace {

const uint32_t kIn = YX_DISP_PARAM_IN;
const uint32_t kOut = YX_DISP_PARAM_OUT;
// Used where a value has no single fixed kind, such as the value property or the RetVal of Close.
const uint32_t kAny = YX_VALKIND_EMPTY;
const uint32_t kScriptObj = YX_VALKIND_DISP;

// Properties: the value alone (role 0), out for read-only, in and out for read-write.
const YX_DISP_PARAM kRoBool[] = {{nullptr, YX_VALKIND_BOOL, kOut}};
// Shared by enable, visible, passwordVisible and groups; a change here alters all four.
const YX_DISP_PARAM kRwBool[] = {{nullptr, YX_VALKIND_BOOL, kIn | kOut}};
const YX_DISP_PARAM kRoObj[] = {{nullptr, kScriptObj, kOut}};
const YX_DISP_PARAM kRwObj[] = {{nullptr, kScriptObj, kIn | kOut}};
const YX_DISP_PARAM kRoUtf8[] = {{nullptr, YX_VALKIND_STRA, kOut}};
const YX_DISP_PARAM kRwUtf16[] = {{nullptr, YX_VALKIND_STRW, kIn | kOut}};
const YX_DISP_PARAM kRwAny[] = {{nullptr, kAny, kIn | kOut}};
const YX_DISP_PARAM kRwUInt32[] = {{nullptr, YX_VALKIND_U32, kIn | kOut}};

// Methods: the result first (role 1), then the parameters by name.
const YX_DISP_PARAM kApply[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, kOut}, {"CallItem", kScriptObj, kIn}};
const YX_DISP_PARAM kWaitForClose[] = {{YX_DISP_PARAM_RESULT, kAny, kOut}};
// Without a result the named input moves up to index 0, as it does in kEditItemLabel and
// kMoveSelectedItem.
const YX_DISP_PARAM kWindowClose[] = {{"RetVal", kAny, kIn}};
const YX_DISP_PARAM kAddItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, kOut}, {"Data", kAny, kIn}};
// Serves both delete methods of the list, which take no parameters.
const YX_DISP_PARAM kResultBool[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, kOut}};
const YX_DISP_PARAM kEditItemLabel[] = {{"Item", YX_VALKIND_U64, kIn}};
const YX_DISP_PARAM kGetNextItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, kOut},
                                      {"Item", YX_VALKIND_U64, kIn},
                                      {"FirstChild", YX_VALKIND_BOOL, kIn}};
const YX_DISP_PARAM kGetNextSelectedItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, kOut},
                                              {"Item", YX_VALKIND_U64, kIn}};
// Signed, unlike the 64-bit item parameters, so a shift can go either way.
const YX_DISP_PARAM kMoveSelectedItem[] = {{"Shift", YX_VALKIND_I32, kIn}};
const YX_DISP_PARAM kSetSelectedItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, kOut}, {"Item", YX_VALKIND_U64, kIn}};
const YX_DISP_PARAM kGetImageGroupItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_UNK, kOut},
                                            {"Id", YX_VALKIND_STRA, kIn}};

// The count comes from sizeof, so params must be the array itself and not a pointer to it. It is
// held in a uint8_t, which limits a member to 255 descriptors; kGetNextItem gives 3.
#define YX_MEMBER(name, params) {name, params, static_cast<uint8_t>(sizeof(params) / sizeof((params)[0]))}
// A null list has no array to measure, hence the separate form with a literal 0.
#define YX_MEMBER_NONE(name) {name, nullptr, 0}

const YX_GUI_DISP_MEMBER_DESC kScriptObjectsMembers[] = {
    YX_MEMBER("locale", kRoObj),
    YX_MEMBER("sys", kRoObj),
    YX_MEMBER("ui", kRoObj),
};
const YX_GUI_DISP_MEMBER_DESC kImageGroupArrayMembers[] = {YX_MEMBER("GetItem", kGetImageGroupItem)};
// Listed in byte order, capitals first, which puts the methods before the properties. The lookup
// is linear and does not depend on that order.
const YX_GUI_DISP_MEMBER_DESC kItemMembers[] = {
    YX_MEMBER_NONE("Activate"),
    YX_MEMBER("Apply", kApply),
    YX_MEMBER_NONE("EnsureVisible"),
    YX_MEMBER_NONE("Focus"),
    YX_MEMBER("WaitForClose", kWaitForClose),
    YX_MEMBER("data", kRwObj),
    YX_MEMBER("enable", kRwBool),
    YX_MEMBER("enablePhys", kRoBool),
    YX_MEMBER("id", kRoUtf8),
    YX_MEMBER("text", kRwUtf16),
    YX_MEMBER("value", kRwAny),
    YX_MEMBER("visible", kRwBool),
    YX_MEMBER("visiblePhys", kRoBool),
};
const YX_GUI_DISP_MEMBER_DESC kExecCtxMembers[] = {YX_MEMBER("data", kRoObj), YX_MEMBER("item", kRoObj)};
const YX_GUI_DISP_MEMBER_DESC kComboMembers[] = {YX_MEMBER("selectedItemData", kRoObj)};
const YX_GUI_DISP_MEMBER_DESC kEditMembers[] = {YX_MEMBER("passwordVisible", kRwBool)};
const YX_GUI_DISP_MEMBER_DESC kWindowMembers[] = {YX_MEMBER("Close", kWindowClose)};
const YX_GUI_DISP_MEMBER_DESC kListMembers[] = {
    YX_MEMBER("AddItem", kAddItem),
    YX_MEMBER("DeleteAllItems", kResultBool),
    YX_MEMBER("DeleteSelectedItems", kResultBool),
    YX_MEMBER("EditItemLabel", kEditItemLabel),
    YX_MEMBER("GetNextItem", kGetNextItem),
    YX_MEMBER("GetNextSelectedItem", kGetNextSelectedItem),
    YX_MEMBER("MoveSelectedItem", kMoveSelectedItem),
    YX_MEMBER("SetSelectedItem", kSetSelectedItem),
    YX_MEMBER("groups", kRwBool),
    YX_MEMBER("selectedItemData", kRoObj),
    YX_MEMBER("selectedItemDataOrig", kRoObj),
    YX_MEMBER("view", kRwUInt32),
};
const YX_GUI_DISP_MEMBER_DESC kActiveXMembers[] = {YX_MEMBER("obj", kRoObj)};
const YX_GUI_DISP_MEMBER_DESC kTrayIconMembers[] = {YX_MEMBER_NONE("Close")};

// The class name yields both the row's text and its table, so the two cannot drift apart. The
// count is typed by hand: where a list is given it must equal the list's length, since
// YxGuiDispParams loops up to it. Too large a count would read past the array, too small a one
// would hide the last members.
#define YX_CLASS_ROW(Class, count, members) {#Class, &g_yxDispTable_##Class, count, members}

// The members of ui, locale and sys come with their classes.
const YX_GUI_DISP_CLASS kClasses[] = {
    YX_CLASS_ROW(YxQuellixEngineImpl, 23, nullptr),
    YX_CLASS_ROW(YxQuellixEngineScriptObjectsImpl, 3, kScriptObjectsMembers),
    YX_CLASS_ROW(YxQuellixEngineScriptObjectsLocaleImpl, 5, nullptr),
    YX_CLASS_ROW(YxQuellixEngineScriptObjectsSysImpl, 13, nullptr),
    YX_CLASS_ROW(YxQuellixImageGroupArrayImpl_IdxBase, 1, kImageGroupArrayMembers),
    YX_CLASS_ROW(CGuiItem, 13, kItemMembers),
    YX_CLASS_ROW(CGuiScriptExecCtxImpl, 2, kExecCtxMembers),
    YX_CLASS_ROW(CItemClass_ComboBase, 1, kComboMembers),
    YX_CLASS_ROW(CItemClass_EditBase, 1, kEditMembers),
    YX_CLASS_ROW(CItemClass_WindowBase, 1, kWindowMembers),
    YX_CLASS_ROW(CItemClass_ListBase, 12, kListMembers),
    YX_CLASS_ROW(CItemClass_ActiveX, 1, kActiveXMembers),
    YX_CLASS_ROW(CItemClass_TrayIcon, 1, kTrayIconMembers),
};

}  // namespace

// The array is static, so the caller may keep the pointer and must not free it. A null count is
// accepted.
const YX_GUI_DISP_CLASS* YxGuiDispClasses(uint32_t* count)
{
    if (count)
        *count = sizeof(kClasses) / sizeof(kClasses[0]);
    return kClasses;
}

const YX_GUI_DISP_CLASS* YxGuiDispClassFind(const char* className)
{
    if (!className)
        return nullptr;
    // Names must match exactly, including case and any suffix such as _IdxBase.
    for (const YX_GUI_DISP_CLASS& c : kClasses)
        if (strcmp(c.className, className) == 0)
            return &c;
    return nullptr;
}

// Finds the class row first, then the member in its list. For CItemClass_ListBase and GetNextItem
// it returns three descriptors, with the result at index 0 and the inputs after it.
const YX_DISP_PARAM* YxGuiDispParams(const char* className, const char* member, uint8_t* count)
{
    // Cleared before the first return, so a failed lookup cannot leave an old count with the
    // caller.
    if (count)
        *count = 0;
    const YX_GUI_DISP_CLASS* c = YxGuiDispClassFind(className);
    // Rows such as YxQuellixEngineImpl have a count of 23 but a null list, so the list must be
    // tested before the loop.
    if (!c || !c->members || !member)
        return nullptr;
    for (uint32_t i = 0; i < c->memberCount; ++i)
    {
        if (strcmp(c->members[i].name, member) == 0)
        {
            if (count)
                *count = c->members[i].paramCount;
            // This is also null for a listed member without parameters, such as Focus, so null
            // alone does not prove that the name is unknown.
            return c->members[i].params;
        }
    }
    return nullptr;
}

// --- other start-up objects -------------------------------------------------------------

YxTlsSlot g_yxQuellixEngineSlot(true);
// Default-constructed, without the true that the single slots pass.
YxTlsSlot g_yxQuellixWinSlots[2];
YxTlsSlot g_yxQuellixMenuBarSlot(true);

namespace {

// Windows assigns the number at run time and gives the same one to every caller using this string
// in the session. It is no compile-time constant, so a window procedure has to compare against it
// and cannot use it as a case label.
const UINT g_taskbarCreatedMsg = ::RegisterWindowMessageW(L"TaskbarCreated");

}  // namespace

// The variable is local to this unit and set during its dynamic initialisation; a static
// initialiser elsewhere that runs earlier would read 0.
UINT YxGuiTaskbarCreatedMsg() { return g_taskbarCreatedMsg; }
