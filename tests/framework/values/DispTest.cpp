/*
 * Checks how a class exposes its members through a dispatch table and how calls find their way to
 * the handlers. Registration sorts the members by name length and then by bytes, and a derived
 * class's members come before those of its base in one run of ids. Invoke takes such an id or a
 * name, checks level, parameter count and values, and hands the array to the handler, with the
 * result in slot 0. Lookups turn names into ids and back, and mark each failed item separately.
 * The last tests build tables by hand to reach the capacity limit and duplicate names.
 */
#include "YxGenI/Assert.h"
#include "YxGenI/Disp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts nothing: the objects live on the stack of each test.
template <class T>
class StackObj : public T
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != __uuidof(IYxDisp))
            return E_NOINTERFACE;
        *out = static_cast<IYxDisp*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// A base class with the members "Id", "Name" and "Abc", and a derived class
// that adds "Wag" and "Bark" and chains to the base's table.
class CAnimal : public CYxDispImpl
{
    YX_DISP_CLASS(CAnimal)

public:
    // Results go into slot 0. The handlers index the array without checking it, because Invoke has
    // already compared the count with the registered parameters.
    HRESULT _DispFunc_Id(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*) { return v[0].SetUInt32(m_id); }
    HRESULT _DispFunc_Name(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
    {
        // The operation is reduced to its code first, because op can carry further flag bits
        // beside get or set.
        if (YxValOpCode(op) == YX_OBJOP_SET)
        {
            YxStrPieceA p = v[0].GetStrPieceA();
            // A std::string must not be assigned from a null pointer, so a value without text is
            // replaced by "".
            m_name.assign(p.m_p ? p.m_p : "", p.GetLength());
            return S_OK;
        }
        return v[0].SetStrPieceA(YxStrPieceA(m_name.c_str(), YX_SZ));
    }
    // Abc(x) = x + 1: result first, then the input.
    HRESULT _DispFunc_Abc(uint32_t count, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX* ctx)
    {
        // Stored so that a test can see that the count and context passed to Invoke arrive here
        // unchanged.
        m_lastCount = count;
        m_lastCtx = ctx;
        return v[0].SetUInt32(v[1].GetUInt32(0) + 1);
    }

    uint32_t m_id = 17;
    std::string m_name = "Rex";
    uint32_t m_lastCount = 0;
    YX_STGCOPY_CTX* m_lastCtx = nullptr;
};

class CDog : public CAnimal
{
    YX_DISP_CLASS(CDog)

public:
    // Registered without parameters, so it is called with a count of 0 and may get a null array,
    // which it never touches.
    HRESULT _DispFunc_Wag(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
    {
        ++m_wags;
        return S_OK;
    }
    HRESULT _DispFunc_Bark(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*) { return v[0].SetBool(true); }

    int m_wags = 0;
};

// The result is described first, matching slot 0 of the values. The length of each array is the
// count Invoke insists on: one value for Id, two for Abc.
const YX_DISP_PARAM kIdParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kNameParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRA, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kAbcParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                    {"x", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kBarkParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT}};

}  // namespace

// The number is the capacity, not the member count: three members are registered here in room for
// five, while the table of CDog is filled exactly.
YX_DISP_TABLE(CAnimal, 5, YX_DISP_ROOT)
YX_DISP_MEMBER(CAnimal, Id, kIdParams)
YX_DISP_MEMBER(CAnimal, Name, kNameParams)
YX_DISP_MEMBER(CAnimal, Abc, kAbcParams)

YX_DISP_TABLE(CDog, 2, YX_DISP_BASE(CAnimal))
YX_DISP_MEMBER_NOPARAMS(CDog, Wag)
YX_DISP_MEMBER(CDog, Bark, kBarkParams)

namespace {

// Loads the names for all ids, own members and inherited ones, so the position in the returned
// list is the id.
std::vector<std::string> NamesInIdOrder(IYxDisp* d)
{
    YxDispInfoList list(d);
    EXPECT_EQ(S_OK, list.Load(YX_DISPINFO_NAME_FROM_ID));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        names.push_back(list.GetItem(i)->name ? list.GetItem(i)->name : "<null>");
    return names;
}

TEST(DispTable, MembersSortByLengthThenBytesAndChainToTheBase)
{
    StackObj<CAnimal> animal;
    StackObj<CDog> dog;
    EXPECT_EQ(3u, animal.GetItemCount());
    // Length comes before the letters, so "Id" precedes "Abc".
    EXPECT_EQ((std::vector<std::string>{"Id", "Abc", "Name"}), NamesInIdOrder(&animal));
    EXPECT_EQ(5u, dog.GetItemCount());
    // The two members of CDog take ids 0 and 1 and push those of the base up by two: "Id" is 0 in
    // CAnimal but 2 here. An id is therefore valid only for the class it was looked up in.
    EXPECT_EQ((std::vector<std::string>{"Wag", "Bark", "Id", "Abc", "Name"}), NamesInIdOrder(&dog));
    EXPECT_EQ(&CDog::s_yxDispTable, dog.GetDispTable());
    EXPECT_EQ(&CAnimal::s_yxDispTable, CDog::s_yxDispTable.base);
    EXPECT_EQ(&g_yxDispRootTable, CAnimal::s_yxDispTable.base);
}

TEST(DispInvoke, ByIdAndByNameReachTheSameHandler)
{
    StackObj<CDog> dog;
    YX_VAL r;
    // Id 2 is the first inherited member, so this call has to pass through the table of CDog into
    // that of its base.
    EXPECT_EQ(S_OK, dog.Invoke(2, 1, &r, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(17u, r.GetUInt32(0));
    YX_VAL n;
    EXPECT_EQ(S_OK, dog.Invoke(YxDispName("Name"), 1, &n, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(YX_VALKIND_STRA, n.kind);
    EXPECT_STREQ("Rex", static_cast<const char*>(n.data.p));

    YX_VAL args[2];
    args[1].SetUInt32(41);
    // Only the address of the marker matters. It is compared and never used as a context.
    int ctxMarker = 0;
    YX_STGCOPY_CTX* ctx = reinterpret_cast<YX_STGCOPY_CTX*>(&ctxMarker);
    EXPECT_EQ(S_OK, dog.Invoke(YxDispName("Abc"), 2, args, YX_OBJOP_GET, 7, ctx));
    EXPECT_EQ(42u, args[0].GetUInt32(0));
    EXPECT_EQ(2u, dog.m_lastCount);
    EXPECT_EQ(ctx, dog.m_lastCtx);

    // A null array is accepted here because the member takes no values; with a count of 1 it is
    // refused, as a later test shows.
    EXPECT_EQ(S_OK, dog.Invoke(0, 0, nullptr, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(1, dog.m_wags);
}

TEST(DispInvoke, PropertySetReachesTheHandlerWithTheOpCode)
{
    StackObj<CAnimal> animal;
    YX_VAL v;
    v.SetStrPieceA(YxStrPieceA("Fido", YX_SZ));
    // The new value travels in slot 0, the slot that holds the result when the property is read.
    EXPECT_EQ(S_OK, animal.Invoke(YxDispName("Name"), 1, &v, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ("Fido", animal.m_name);
}

TEST(DispInvoke, RefusesWhatItCannotResolve)
{
    StackObj<CDog> dog;
    YX_VAL v[2];
    // The object has five members, so 5 is the first id out of range. Such an id is an invalid
    // argument, while an unknown name, or the id left by a failed lookup, is reported as not
    // found.
    struct Case
    {
        uintptr_t id;
        uint32_t count;
        uint32_t level;
        HRESULT expect;
    } cases[] = {
        {YxDispName("name"), 1, 7, YX_E_NOT_FOUND},  // names are case-sensitive
        {YxDispName("Nope"), 1, 7, YX_E_NOT_FOUND},
        {YxDispName(""), 1, 7, YX_E_NOT_FOUND},
        {5, 0, 7, E_INVALIDARG},  // id == GetItemCount
        {0xFFEF, 0, 7, E_INVALIDARG},
        {YX_DISPID_NOT_FOUND, 1, 7, YX_E_NOT_FOUND},  // an unresolved name's id
        {0xFFF0, 1, 7, E_INVALIDARG},
        {0xFFFE, 1, 7, E_INVALIDARG},
        {2, 1, 6, YX_E_UNSUPPORTED},
        {2, 1, 0, YX_E_UNSUPPORTED},
        {2, 2, 7, E_INVALIDARG},  // wrong parameter count
        {2, 0, 7, E_INVALIDARG},
        {2, 1, 7, S_OK},
        {2, 0x70001, 7, S_OK},  // only the low 16 bits count
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " count " << c.count << " level " << c.level);
        EXPECT_EQ(c.expect, dog.Invoke(c.id, c.count, v, YX_OBJOP_GET, c.level, nullptr));
    }
    // The count is right, but there is no array to put the result in.
    EXPECT_EQ(E_INVALIDARG, dog.Invoke(2, 1, nullptr, YX_OBJOP_GET, 7, nullptr));
}

TEST(DispInvoke, ResolvedOnceThenInvokedById)
{
    StackObj<CDog> dog;
    YX_DISP_ITEM_INFO item = {};
    item.name = "Bark";
    ASSERT_EQ(S_OK, dog.GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME));
    YX_VAL r;
    EXPECT_EQ(S_OK, dog.Invoke(item.id, 1, &r, YX_OBJOP_GET, 7, nullptr));
    EXPECT_TRUE(r.GetBool(false));

    // An unknown name leaves an id that Invoke must refuse, not follow.
    item.name = "Meow";
    EXPECT_EQ(YX_E_NOT_FOUND, dog.GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME));
    EXPECT_EQ(YX_DISPID_NOT_FOUND, item.id);
    EXPECT_EQ(YX_E_NOT_FOUND, dog.Invoke(item.id, 1, &r, YX_OBJOP_GET, 7, nullptr));
}

TEST(DispInfo, UnknownNameFailsOnlyItsOwnItem)
{
    StackObj<CDog> dog;
    YX_DISP_ITEM_INFO items[3] = {};
    items[0].name = "Abc";
    items[1].name = "Unknown";
    items[2].name = "Wag";
    // The second name makes the whole call report a failure, yet the items before and after it are
    // filled in.
    EXPECT_EQ(YX_E_NOT_FOUND, dog.GetItemsInfo(3, items, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    // Two members of CDog plus position 1 in the base give id 3.
    EXPECT_EQ(3u, items[0].id);
    EXPECT_EQ(2u, items[0].paramCount);
    // The pointer is the registered array itself, so nothing has to be freed.
    EXPECT_EQ(kAbcParams, items[0].params);
    EXPECT_EQ(YX_DISPID_NOT_FOUND, items[1].id);
    EXPECT_EQ(0u, items[1].paramCount);
    EXPECT_EQ(0u, items[2].id);
    EXPECT_EQ(0u, items[2].paramCount);
    EXPECT_EQ(nullptr, items[2].params);
}

TEST(DispInfo, IdOutOfRangeClearsTheName)
{
    StackObj<CAnimal> animal;
    YX_DISP_ITEM_INFO items[2] = {};
    items[0].id = 1;
    items[1].id = 3;
    // Must be set to null by the lookup; otherwise a caller that skips the result would take the
    // old text for the name of id 3.
    items[1].name = "stale";
    EXPECT_EQ(YX_E_NOT_FOUND, animal.GetItemsInfo(2, items, YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS_2));
    EXPECT_STREQ("Abc", items[0].name);
    EXPECT_EQ(0u, items[0].flags);
    EXPECT_EQ(2u, items[0].paramCount);
    EXPECT_EQ(nullptr, items[1].name);
}

TEST(DispInfo, ListWithoutAnObjectRefusesToLoad)
{
    YxDispInfoList list(nullptr);
    EXPECT_EQ(E_INVALIDARG, list.Load(YX_DISPINFO_NAME_FROM_ID));
    EXPECT_EQ(0u, list.GetCount());
}

// Registration at run time, so that the assertion of a full table can be
// answered by the test instead of a message box.
std::vector<std::wstring> g_lines;
int g_asks = 0;
void SeamOutput(const wchar_t* line) { g_lines.push_back(line); }
// Answers the assertion as if OK had been pressed and counts the question, so the run continues
// without a window.
int SeamAsk(const wchar_t*, const wchar_t*, UINT)
{
    ++g_asks;
    return IDOK;
}

HRESULT NoOp(CYxDispImpl*, uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*) { return S_OK; }

TEST(DispRegistration, MemberBeyondTheCapacityRaisesTheAssertionAndStaysOut)
{
    g_lines.clear();
    g_asks = 0;
    YX_RTASSERT_SEAM seam = {&SeamOutput, &SeamAsk, nullptr};
    YxRtAssertSetSeam(&seam);

    YxDispMember* entries[20];
    YxDispTable table(entries, 20, YX_DISP_ROOT);
    static const char* const kNames[21] = {"m00", "m01", "m02", "m03", "m04", "m05", "m06", "m07", "m08", "m09", "m10",
                                           "m11", "m12", "m13", "m14", "m15", "m16", "m17", "m18", "m19", "m20"};
    std::vector<YxDispMember*> members;
    // Registered in falling order, so each new name has to move to the front, and "m00" arrives
    // when all 20 places are taken.
    for (int i = 20; i >= 0; --i)
        members.push_back(new YxDispMember(&table, "CFull", kNames[i], 3, &NoOp, nullptr, 0));
    // Removed before the first check. The seam is a local variable, and a failing ASSERT leaves
    // the function at once, which would leave a pointer to it behind.
    YxRtAssertSetSeam(nullptr);

    EXPECT_EQ(20u, table.count);
    EXPECT_EQ(20u, table.GetChainCount());
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ(L"RTM_ASRT(E): Class \"CFull\": Dispatch table's size is too small.\n", g_lines[0]);
    EXPECT_EQ(1, g_asks);
    // The 21st (registered last: "m00") is missing; the rest are sorted.
    EXPECT_EQ(YX_DISPID_NOT_FOUND, table.FindName("m00"));
    EXPECT_EQ(0u, table.FindName("m01"));
    EXPECT_EQ(19u, table.FindName("m20"));
    // The table keeps pointers to the members, so they are deleted only after the last lookup.
    for (YxDispMember* m : members)
        delete m;
}

TEST(DispRegistration, EqualNamesAreBothKept)
{
    YxDispMember* entries[3];
    YxDispTable table(entries, 3, YX_DISP_ROOT);
    YxDispMember a(&table, "CDup", "x", 1, &NoOp, nullptr, 0);
    // The same name again: registration accepts it without replacing the first entry.
    YxDispMember b(&table, "CDup", "x", 1, &NoOp, nullptr, 0);
    YxDispMember c(&table, "CDup", "w", 1, &NoOp, nullptr, 0);
    EXPECT_EQ(3u, table.count);
    // Registered last but sorted first, as "w" comes before "x" at equal length.
    EXPECT_EQ(&c, table.entries[0]);
    EXPECT_EQ(0u, table.FindName("w"));
    // Either of the two equal entries may be found, so only success is checked.
    EXPECT_NE(YX_DISPID_NOT_FOUND, table.FindName("x"));
    EXPECT_EQ(nullptr, table.FindId(3));
}

}  // namespace
