// The member tables of the GUI engine's classes and its start-up objects.
#include "ScriptClasses.h"

#include "YxGenI/Assert.h"

#include <gtest/gtest.h>

#include <string>
#include <memory>
#include <vector>

namespace {

// Checks the member tables through which scripts reach the GUI classes. The rows come from
// YxGuiDispClasses or, by name, from YxGuiDispClassFind, and are compared with literal lists of
// capacities, counts and descriptor shapes. One test fills scratch tables of the same capacities
// past their end, with CaptureAssert installed as the assertion handler; it appends each message
// to g_asserts, which that test clears for each row. The last test looks at objects that must
// exist without any call from a test.
std::vector<std::string> g_asserts;

// Formats the message wide, then converts it to narrow text. An empty string replaces a null
// buffer at both steps, because std::string cannot be built from a null pointer. The handler
// returns normally, so the code that raised the assertion carries on and the test can look at the
// table afterwards.
void CaptureAssert(uint32_t, const wchar_t* format, va_list args)
{
    YxStrW text;
    text.FormatV(format, args);
    YxStrA a;
    a.AssignW(text.GetBuffer() ? text.GetBuffer() : L"");
    g_asserts.push_back(a.GetBuffer() ? a.GetBuffer() : "");
}

// Only fills the handler argument of the scratch members; no test here calls a member through it.
HRESULT NoHandler(CYxDispImpl*, uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*) { return E_NOTIMPL; }

}  // namespace

// Every table with the capacity and member count its class has, chained to
// the root table, before the entry point runs.
TEST(ScriptClasses, TablesHaveTheirCapacitiesAndCounts)
{
    struct Case
    {
        // The members figure is compared with the row's memberCount, not with the number of
        // entries in its table. For CGuiItem that is 13 listed members in a table with room for
        // 15.
        const char* className;
        uint16_t capacity;
        uint16_t members;
    } cases[] = {
        {"YxQuellixEngineImpl", 30, 23},
        {"YxQuellixEngineScriptObjectsImpl", 5, 3},
        {"YxQuellixEngineScriptObjectsLocaleImpl", 10, 5},
        {"YxQuellixEngineScriptObjectsSysImpl", 15, 13},
        {"YxQuellixImageGroupArrayImpl_IdxBase", 5, 1},
        {"CGuiItem", 15, 13},
        {"CGuiScriptExecCtxImpl", 5, 2},
        {"CItemClass_ComboBase", 5, 1},
        {"CItemClass_EditBase", 5, 1},
        {"CItemClass_WindowBase", 5, 1},
        {"CItemClass_ListBase", 15, 12},
        {"CItemClass_ActiveX", 5, 1},
        {"CItemClass_TrayIcon", 5, 1},
    };
    uint32_t count = 0;
    YxGuiDispClasses(&count);
    // The row count must match the list above, so a class added without a case here fails at this
    // line.
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), count);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.className);
        const YX_GUI_DISP_CLASS* row = YxGuiDispClassFind(c.className);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.capacity, row->table->capacity);
        EXPECT_EQ(&g_yxDispRootTable, row->table->base);
        EXPECT_EQ(c.members, row->memberCount);
        // The number of entries in the table is only bounded by its capacity; it is not compared
        // with the member count.
        EXPECT_LE(row->table->count, row->table->capacity);
    }
    EXPECT_EQ(nullptr, YxGuiDispClassFind("CGuiNothing"));
}

// A table takes its class's members and no more: one past the capacity
// raises the assertion with the class's name and stays out.
TEST(ScriptClasses, OverfilledTableRaisesTheAssertion)
{
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&CaptureAssert);
    uint32_t count = 0;
    const YX_GUI_DISP_CLASS* rows = YxGuiDispClasses(&count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const YX_GUI_DISP_CLASS& row = rows[i];
        SCOPED_TRACE(row.className);
        // A table of the same capacity stands in for the class's own, which
        // its class fills.
        std::vector<YxDispMember*> entries(row.table->capacity);
        YxDispTable scratch(entries.data(), row.table->capacity, &g_yxDispRootTable);
        // All names are built before the first member takes a c_str(). Growing the vector later
        // could move the strings and leave earlier pointers dangling.
        std::vector<std::string> names;
        for (uint32_t n = 0; n <= row.table->capacity; ++n)
            names.push_back("M" + std::to_string(n));
        // Declared after the table and the names, so the members are destroyed before either of
        // them.
        std::vector<std::unique_ptr<YxDispMember>> members;
        g_asserts.clear();
        // Constructing a member enters it in the table passed first. With a capacity of 5, M0 to
        // M4 fill the table without an assertion.
        for (uint32_t n = 0; n < row.table->capacity; ++n)
            members.emplace_back(new YxDispMember(&scratch, row.className, names[n].c_str(),
                                                  static_cast<uint32_t>(names[n].size()), &NoHandler, nullptr, 0));
        EXPECT_TRUE(g_asserts.empty());
        EXPECT_EQ(row.table->capacity, scratch.count);
        // The length 5 counts the letters of "Extra" without the terminator, as size() does for
        // the names above.
        members.emplace_back(new YxDispMember(&scratch, row.className, "Extra", 5, &NoHandler, nullptr, 0));
        ASSERT_EQ(1u, g_asserts.size());
        EXPECT_EQ("Class \"" + std::string(row.className) + "\": Dispatch table's size is too small.", g_asserts[0]);
        // The refused member exists as an object, but the table's count has not moved and a lookup
        // by name does not find it.
        EXPECT_EQ(row.table->capacity, scratch.count);
        EXPECT_EQ(YX_DISPID_NOT_FOUND, scratch.FindName("Extra"));
    }
    YxSetRtAssertHandler(previous);
}

// The listed members: properties have only their value (read-only: out,
// read-write: in and out); methods have their result first.
TEST(ScriptClasses, MemberDescriptorsHaveTheirShapes)
{
    struct Case
    {
        const char* className;
        const char* member;
        // The number counts all descriptors, a result included: "method:3" means p[0] to p[2]. The
        // kind given beside "method:0" is not compared, as there is no descriptor to hold it.
        const char* shape;  // "ro", "rw", "method:<descriptor count>"
        uint32_t kind;      // the value's or the result's kind (methods without result: the first parameter's)
    } cases[] = {
        {"CGuiItem", "Activate", "method:0", 0},
        {"CGuiItem", "Apply", "method:2", YX_VALKIND_BOOL},
        {"CGuiItem", "WaitForClose", "method:1", YX_VALKIND_EMPTY},
        {"CGuiItem", "data", "rw", YX_VALKIND_DISP},
        {"CGuiItem", "enablePhys", "ro", YX_VALKIND_BOOL},
        {"CGuiItem", "id", "ro", YX_VALKIND_STRA},
        {"CGuiItem", "text", "rw", YX_VALKIND_STRW},
        {"CGuiItem", "value", "rw", YX_VALKIND_EMPTY},
        {"CGuiScriptExecCtxImpl", "item", "ro", YX_VALKIND_DISP},
        {"CItemClass_EditBase", "passwordVisible", "rw", YX_VALKIND_BOOL},
        {"CItemClass_WindowBase", "Close", "method:1", YX_VALKIND_EMPTY},
        {"CItemClass_ListBase", "GetNextItem", "method:3", YX_VALKIND_U64},
        {"CItemClass_ListBase", "MoveSelectedItem", "method:1", YX_VALKIND_I32},
        {"CItemClass_ListBase", "view", "rw", YX_VALKIND_U32},
        {"CItemClass_TrayIcon", "Close", "method:0", 0},
        {"YxQuellixEngineScriptObjectsImpl", "sys", "ro", YX_VALKIND_DISP},
        {"YxQuellixImageGroupArrayImpl_IdxBase", "GetItem", "method:2", YX_VALKIND_UNK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.className << "." << c.member);
        const YX_GUI_DISP_CLASS* row = YxGuiDispClassFind(c.className);
        ASSERT_NE(nullptr, row);
        bool listed = false;
        for (uint32_t i = 0; i < row->memberCount; ++i)
            listed = listed || std::string(row->members[i].name) == c.member;
        // The member must be in the row's own list before its descriptors are asked for.
        ASSERT_TRUE(listed);
        uint8_t n = 0;
        const YX_DISP_PARAM* p = YxGuiDispParams(c.className, c.member, &n);
        std::string shape = c.shape;
        if (shape == "ro" || shape == "rw")
        {
            // A property has exactly one descriptor, and its null name marks it as the value.
            ASSERT_EQ(1u, n);
            EXPECT_EQ(nullptr, p[0].name);
            // The | binds tighter than the ?:, so "rw" expects both direction bits and "ro"
            // expects the out bit alone.
            EXPECT_EQ(shape == "ro" ? YX_DISP_PARAM_OUT : YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT, p[0].direction);
            EXPECT_EQ(c.kind, p[0].kind);
            continue;
        }
        // The expected text is rebuilt from the count returned: n = 2 gives "method:2". The
        // assertion also stops the test before p is read with a wrong count.
        ASSERT_EQ("method:" + std::to_string(n), shape);
        if (n)
        {
            EXPECT_EQ(c.kind, p[0].kind);
            for (uint8_t i = 0; i < n; ++i)
                EXPECT_NE(nullptr, p[i].name);  // a result or a named parameter, never a property's value
        }
    }
}

TEST(ScriptClasses, StartUpObjectsExist)
{
    EXPECT_NE(0u, YxGuiTaskbarCreatedMsg());
    // Registering the same string again yields the same message number within a session, so this
    // call must return what start-up stored.
    EXPECT_EQ(RegisterWindowMessageW(L"TaskbarCreated"), YxGuiTaskbarCreatedMsg());
    EXPECT_TRUE(g_yxQuellixEngineSlot.IsAllocated());
    EXPECT_TRUE(g_yxQuellixMenuBarSlot.IsAllocated());
    EXPECT_FALSE(g_yxQuellixWinSlots[0].IsAllocated());
    EXPECT_FALSE(g_yxQuellixWinSlots[1].IsAllocated());
}
