// The property bag as an ordered list of named values, as a storage, as a
// script-visible object and as a savable object; and the storage aggregator.
#include "StmTestClasses.h"
#include "StrTestStream.h"

#include "YxGenI/Prm.h"
#include "YxGenI/ValCopy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A count makes a bag of that many unnamed, empty members. EXPECT is used because the function
// returns a value, so a failed creation comes back as an empty holder.
YxP<IYxPrm> NewBag(uint32_t count = 0)
{
    YxP<IYxPrm> bag;
    EXPECT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf(), count));
    return bag;
}

std::string NameOf(IYxPrm* bag, uint32_t i)
{
    YX_PRM_NAME n = bag->GetName(i);
    if (!n)
        return "<none>";
    // A name is either a text pointer or a small number in pointer form. The number check has to
    // come first, because reading number 3 as a text would access address 3. It is shown as "#3".
    if (YxPrmIsNumName(n))
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(n));
    return n;
}

// Members as "name=value" (unnamed: "=value"), values as numbers.
std::string Layout(IYxPrm* bag)
{
    std::string s;
    for (uint32_t i = 0; i < bag->GetCount(); ++i)
    {
        if (i)
            s += ",";
        YX_PRM_NAME n = bag->GetName(i);
        if (n)
            s += NameOf(bag, i);
        // An empty member reads as 0, so it shows as "=0".
        s += "=" + std::to_string(bag->GetAt(i, nullptr)->GetUInt32());
    }
    return s;
}

void Add(IYxPrm* bag, YX_PRM_NAME name, uint32_t value)
{
    // InsertAt returns a pointer to the value inside the bag, so writing through it sets the
    // member. On failure the ASSERT leaves only this helper, not the test.
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, name, nullptr);
    ASSERT_NE(nullptr, v);
    v->SetUInt32(value);
}

// Kind 0 gives an enumerator. A leaf or storage object starts unbound and is tied to a member when
// OpenElement receives it.
YxP<IUnknown> NewChild(IYxPropStg* stg, uint32_t kind)
{
    YxP<IUnknown> obj;
    EXPECT_EQ(S_OK, YxStgCreateChildObj(stg, kind, obj.GetAddressOf()));
    return obj;
}

// --- ordered members with names -----------------------------------------------------

TEST(Prm, InsertAt_KeepsNamesWithTheirMembers)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, nullptr, 1);
    Add(bag, "x", 2);
    HRESULT hr = S_OK;
    // Inserting y at 1 pushes x from 1 to 2. Its name has to move along, so a lookup of "x" must
    // now give 2.
    YX_VAL* v = bag->InsertAt(1, "y", &hr);
    ASSERT_NE(nullptr, v);
    v->SetUInt32(3);
    EXPECT_EQ("=1,y=3,x=2", Layout(bag));
    EXPECT_EQ(2u, bag->FindByName("x"));

    // A name in use: refused at a position, found by name.
    EXPECT_EQ(nullptr, bag->InsertAt(0, "x", &hr));
    EXPECT_EQ(YX_E_ALREADY_EXISTS, hr);
    EXPECT_EQ(nullptr, bag->InsertAt(YX_PRM_POS_END, "x", &hr));
    EXPECT_EQ(YX_E_ALREADY_EXISTS, hr);
    // By name, an existing member is returned instead of refused, and its value is left alone. The
    // unknown "z" is appended as index 3.
    EXPECT_EQ(bag->GetAt(2, nullptr), bag->InsertAt(YX_PRM_POS_BY_NAME, "x", &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_NE(nullptr, bag->InsertAt(YX_PRM_POS_BY_NAME, "z", &hr));
    EXPECT_EQ(3u, bag->FindByName("z"));
    // Position 9 is beyond the four members. The final count shows that none of the refused
    // inserts left anything behind.
    EXPECT_EQ(nullptr, bag->InsertAt(9, nullptr, &hr));
    EXPECT_EQ(YX_E_INDEX_RANGE, hr);
    EXPECT_EQ(4u, bag->GetCount());
}

TEST(Prm, RemoveAt_KeepsEveryOtherMemberReachable)
{
    // Every position is removed once from a new bag, so the first, the middle and the last are
    // covered. Each value equals the member's original index, so a name that leads to a wrong
    // neighbour shows at once.
    for (uint32_t removed = 0; removed < 4; ++removed)
    {
        YxP<IYxPrm> bag = NewBag();
        Add(bag, "a", 0);
        Add(bag, "b", 1);
        Add(bag, "c", 2);
        Add(bag, "d", 3);
        EXPECT_EQ(S_OK, bag->RemoveAt(removed));
        const char* names[] = {"a", "b", "c", "d"};
        for (uint32_t i = 0; i < 4; ++i)
        {
            uint32_t at = bag->FindByName(names[i]);
            if (i == removed)
                EXPECT_EQ(YX_PRM_NO_INDEX, at);
            else
            {
                ASSERT_NE(YX_PRM_NO_INDEX, at) << names[i];
                EXPECT_EQ(i, bag->GetAt(at, nullptr)->GetUInt32()) << names[i] << " after removing " << removed;
            }
        }
    }
    YxP<IYxPrm> bag = NewBag(1);
    // Index 1 is one past the single member.
    EXPECT_EQ(YX_E_NOT_FOUND, bag->RemoveAt(1));
}

TEST(Prm, SetName_SameOtherAndNumericNames)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "n", 0);
    Add(bag, nullptr, 1);
    Add(bag, "m", 2);
    // Giving a member the name it already has changes nothing and says so with S_FALSE; a name
    // held by another member is an error.
    EXPECT_EQ(S_FALSE, bag->SetName(0, "n"));
    EXPECT_EQ(YX_E_ALREADY_EXISTS, bag->SetName(1, "m"));
    EXPECT_EQ("n=0,=1,m=2", Layout(bag));
    EXPECT_EQ(S_OK, bag->SetName(2, "k"));
    EXPECT_EQ(YX_PRM_NO_INDEX, bag->FindByName("m"));
    EXPECT_EQ(2u, bag->FindByName("k"));
    // A null name takes the name away but keeps the member and its position.
    EXPECT_EQ(S_OK, bag->SetName(0, nullptr));
    EXPECT_EQ(YX_PRM_NO_INDEX, bag->FindByName("n"));

    // Numbers 1..255 are names too, apart from any text.
    EXPECT_EQ(S_OK, bag->SetName(1, YxPrmNumName(3)));
    EXPECT_EQ(S_OK, bag->SetName(0, YxPrmNumName(200)));
    EXPECT_EQ(1u, bag->FindByName(YxPrmNumName(3)));
    EXPECT_EQ(0u, bag->FindByName(YxPrmNumName(200)));
    EXPECT_EQ(2u, bag->FindByName("k"));
    EXPECT_EQ(YX_PRM_NO_INDEX, bag->FindByName(YxPrmNumName(4)));
    // The text "3" and the number 3 are different names, so the numbered member is not found by
    // the text.
    EXPECT_EQ(YX_PRM_NO_INDEX, bag->FindByName("3"));
    EXPECT_EQ(YX_E_INDEX_RANGE, bag->SetName(7, "q"));
}

TEST(Prm, SetCount_DropsNamesOfDroppedMembers)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "a", 1);
    Add(bag, "b", 2);
    // Shrinking must also forget the name of the dropped member, or "b" would lead to an index
    // that no longer exists.
    EXPECT_EQ(S_OK, bag->SetCount(1));
    EXPECT_EQ(YX_PRM_NO_INDEX, bag->FindByName("b"));
    EXPECT_EQ(S_OK, bag->SetCount(3));
    EXPECT_EQ("a=1,=0,=0", Layout(bag));
    EXPECT_EQ(0u, bag->GetAt(2, nullptr)->kind);
    // IndexOf goes by the address of the value, not by its content, so a value outside the bag is
    // not found.
    EXPECT_EQ(2u, bag->IndexOf(bag->GetAt(2, nullptr)));
    YX_VAL outside;
    EXPECT_EQ(YX_PRM_NO_INDEX, bag->IndexOf(&outside));
}

// A long random run of inserts (mostly appends, some in front, some by
// name), removals, renames and count changes on a bag that grows to about a
// thousand members, checked against a plain list: every member keeps its name
// and is found by it, names stay unique, numbers, texts and letter cases stay
// apart, and every result code is the one the list predicts.
TEST(Prm, NameIndex_FollowsEveryChangeOfALargeBag)
{
    // Names that are easy to mix up: the empty text, which is a name and not the same as no name,
    // three spellings that differ in case, and "3" beside the number 3.
    std::vector<std::string> texts = {"", "Key", "key", "KEY", "3"};
    for (int i = 0; i < 3000; ++i)
        texts.push_back("k" + std::to_string(i));
    const int textCount = static_cast<int>(texts.size());
    // There are 3005 texts, so the pool has 3010 entries: 3005 stands for the number 1 and 3009
    // for the number 5.
    const int pool = textCount + 5;  // then the numeric names 1..5
    // The returned pointer goes into texts, which is not changed after this point. Adding to it
    // later could move the strings and leave the pointer dangling.
    auto word = [&](int n) -> YX_PRM_NAME {
        if (n < 0)
            return nullptr;
        return n < textCount ? texts[n].c_str() : YxPrmNumName(static_cast<uint32_t>(n - textCount + 1));
    };
    auto shown = [&](int n) {
        return n < 0 ? std::string("<none>") : n < textCount ? texts[n] : "#" + std::to_string(n - textCount + 1);
    };

    struct Member
    {
        int name;  // -1: none, else an entry of the pool
        uint32_t value;
    };
    // The plain list that predicts the bag: same order, same names, same values.
    std::vector<Member> model;
    // A linear search is enough because names are unique, so the first holder found is the only
    // one.
    auto holderOf = [&](int n) {
        for (size_t i = 0; i < model.size(); ++i)
            if (model[i].name == n)
                return static_cast<int>(i);
        return -1;
    };
    // A fixed seed and plain remainders of the generator make the run the same each time, so a
    // step number in a failure message can be reproduced.
    std::mt19937 rng(11);
    YxP<IYxPrm> bag = NewBag();
    // Each inserted member gets a number of its own, so members that swapped places are noticed
    // even when both are unnamed.
    uint32_t nextValue = 1;
    const int steps = 30000;
    for (int step = 0; step < steps; ++step)
    {
        const uint32_t count = static_cast<uint32_t>(model.size());
        // About three steps in four carry a name, the others none. Who holds that name is looked
        // up before the bag is touched, since the expected result depends on the state before the
        // call.
        const int name = rng() % 4 ? static_cast<int>(rng() % pool) : -1;
        const int at = name < 0 ? -1 : holderOf(name);
        // Out of 200 values, 110 insert, 40 remove, 49 rename and 1 changes the count. Inserts
        // outweigh removals, which makes the bag grow.
        const uint32_t op = rng() % 200;
        HRESULT hr = E_FAIL;
        if (op < 110)
        {
            // Of the 110 insert values, 10 go by name, 25 to a random position and the other 75 to
            // the end.
            uint32_t pos = YX_PRM_POS_END;
            if (op < 10)
                pos = YX_PRM_POS_BY_NAME;
            else if (op < 35)
                pos = rng() % (count + 2);  // one past the end is out of range
            YX_VAL* v = bag->InsertAt(pos, word(name), &hr);
            // By name, a taken name returns the existing member. Nothing was inserted, so the
            // model stays as it is.
            if (at >= 0 && pos == YX_PRM_POS_BY_NAME)
            {
                ASSERT_EQ(S_OK, hr) << step;
                ASSERT_EQ(bag->GetAt(at, nullptr), v) << step;
                continue;
            }
            // A taken name is reported before the position is looked at: with a position out of
            // range as well, the code is still "already exists".
            if (at >= 0)
            {
                ASSERT_EQ(YX_E_ALREADY_EXISTS, hr) << step;
                ASSERT_EQ(nullptr, v) << step;
                continue;
            }
            // Both special positions now mean the end. This has to come after the name checks,
            // which need to know whether the insert went by name.
            if (pos == YX_PRM_POS_END || pos == YX_PRM_POS_BY_NAME)
                pos = count;
            if (pos > count)
            {
                ASSERT_EQ(YX_E_INDEX_RANGE, hr) << step;
                continue;
            }
            ASSERT_EQ(S_OK, hr) << step;
            ASSERT_NE(nullptr, v) << step;
            v->SetUInt32(nextValue);
            // Uses the same number just written into the bag and then moves on to the next.
            model.insert(model.begin() + pos, Member{name, nextValue++});
        }
        else if (op < 150)
        {
            // The range includes count itself, one past the end, to test the refusal. It also
            // keeps the divisor from being 0 when the bag is empty.
            const uint32_t i = rng() % (count + 1);
            hr = bag->RemoveAt(i);
            ASSERT_EQ(i < count ? S_OK : YX_E_NOT_FOUND, hr) << step;
            if (i < count)
                model.erase(model.begin() + i);
        }
        else if (op < 199)
        {
            const uint32_t i = rng() % (count + 1);
            hr = bag->SetName(i, word(name));
            // The order of these cases is the order in which SetName decides: a bad index first,
            // then the member's own name, then a name held elsewhere. Taking the name from an
            // unnamed member is S_OK, not S_FALSE.
            HRESULT expect = S_OK;
            if (i >= count)
                expect = YX_E_INDEX_RANGE;
            else if (name >= 0 && at == static_cast<int>(i))
                expect = S_FALSE;
            else if (name >= 0 && at >= 0)
                expect = YX_E_ALREADY_EXISTS;
            ASSERT_EQ(expect, hr) << step;
            if (expect == S_OK)
                model[i].name = name;
        }
        else
        {
            // Now and then a cut back or a few empty members more.
            const uint32_t n = rng() % 2 ? count - count / 8 : count + rng() % 4;
            ASSERT_TRUE(SUCCEEDED(bag->SetCount(n))) << step;
            // Added members are unnamed and read as 0, as in the bag; dropped ones lose their
            // names with them.
            model.resize(n, Member{-1, 0});
        }

        // The complete comparison is due at steps 999, 1999 and so on up to 29999, the last one.
        // In between, the result codes are still checked on the spot.
        if (step % 1000 != 999)
            continue;
        ASSERT_EQ(model.size(), bag->GetCount()) << step;
        // Turns the model round, from name to index, so that each name of the pool can be checked
        // with one lookup.
        std::vector<int> holder(pool, -1);
        for (size_t i = 0; i < model.size(); ++i)
        {
            ASSERT_EQ(shown(model[i].name), NameOf(bag, static_cast<uint32_t>(i))) << step << " member " << i;
            ASSERT_EQ(model[i].value, bag->GetAt(static_cast<uint32_t>(i), nullptr)->GetUInt32()) << step;
            if (model[i].name >= 0)
                holder[model[i].name] = static_cast<int>(i);
        }
        // Names that no member holds are looked up as well and must give no index. That catches
        // entries left behind by removals and renames.
        for (int n = 0; n < pool; ++n)
            ASSERT_EQ(holder[n] < 0 ? YX_PRM_NO_INDEX : static_cast<uint32_t>(holder[n]), bag->FindByName(word(n)))
                << step << " " << shown(n);
    }
    // Guards the test itself: with a bag that stayed small, the run would say little about the
    // index of a large one.
    EXPECT_GT(model.size(), 500u) << "the run should reach a large bag";
}

TEST(Prm, CopyFrom_SetAndAdd)
{
    YxP<IYxPrm> src = NewBag();
    Add(src, "a", 1);
    Add(src, nullptr, 2);
    Add(src, "c", 3);
    YxP<IYxPrm> dst = NewBag();
    Add(dst, "x", 8);
    Add(dst, "y", 9);

    YxP<IYxPrm> added = NewBag();
    Add(added, "x", 8);
    Add(added, "y", 9);
    EXPECT_EQ(S_OK, added->CopyFrom(src, YX_OBJOP_ADD, 0, nullptr));
    // Adding appends the values without their names, so a name already in the target cannot
    // collide.
    EXPECT_EQ("x=8,y=9,=1,=2,=3", Layout(added));

    EXPECT_EQ(S_OK, dst->CopyFrom(src, YX_OBJOP_SET, 0, nullptr));
    // Setting replaces the whole content: x and y are gone, and names come along with values.
    EXPECT_EQ("a=1,=2,c=3", Layout(dst));
    EXPECT_EQ(0, dst->Compare(src.Get(), 0, nullptr));
    dst->GetAt(1, nullptr)->SetUInt32(5);
    // The second member now holds 5 against 2, so dst is the greater one. It is also greater than
    // no bag at all.
    EXPECT_EQ(1, dst->Compare(src.Get(), 0, nullptr));
    EXPECT_EQ(1, dst->Compare(static_cast<IYxPrm*>(nullptr), 0, nullptr));

    EXPECT_EQ(E_NOTIMPL, dst->CopyFrom(src, YX_OBJOP_COPY, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, dst->CopyFrom(nullptr, YX_OBJOP_SET, 0, nullptr));
    // Onto itself: SET changes nothing, ADD doubles.
    EXPECT_EQ(S_FALSE, src->CopyFrom(src, YX_OBJOP_SET, 0, nullptr));
    // The source grows while it is being copied, so the copy has to stop at the three members it
    // had at the start.
    EXPECT_EQ(S_OK, src->CopyFrom(src, YX_OBJOP_ADD, 0, nullptr));
    EXPECT_EQ("a=1,=2,c=3,=1,=2,=3", Layout(src));
}

// A bag of another implementation whose every member claims the name "x":
// everything else is the inner bag's.
class SameNameBag : public IYxPrm
{
public:
    // Keeps a plain pointer without a reference, so the inner bag must outlive the wrapper.
    explicit SameNameBag(IYxPrm* inner) : m_in(inner) {}
    // Queries are answered by the inner bag, so an interface obtained this way bypasses the
    // wrapper and its false names.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return m_in->QueryInterface(riid, out); }
    // Fixed counts, because the wrapper lives on the test's stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void* STDMETHODCALLTYPE GetInterface(REFIID riid, uint32_t arg) override { return m_in->GetInterface(riid, arg); }
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t arg, void** out) override
    {
        return m_in->QueryInterfaceEx(riid, arg, out);
    }
    bool STDMETHODCALLTYPE IsSame(IUnknown* o) override { return m_in->IsSame(o); }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* v, YX_VALOP op, uint32_t l, YX_STGCOPY_CTX* c) override
    {
        return m_in->Value(v, op, l, c);
    }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* b, YX_VALOP op, uint32_t l, YX_STGCOPY_CTX* c) override
    {
        return m_in->Properties(b, op, l, c);
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return m_in->GetStgClass(); }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return m_in->GetEnumClass(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return m_in->GetPropClass(); }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* o) override { return m_in->OpenParent(o); }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return m_in->GetCaps(); }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* n, uint32_t k, IUnknown* o, IYxDisp* b, uint32_t f) override
    {
        return m_in->OpenElement(n, k, o, b, f);
    }
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* n, uint32_t k, const wchar_t* nn, IYxDisp* b, uint32_t f,
                                       BYTE keep, IYxPropStg* t, YX_STGCOPY_CTX* c) override
    {
        return m_in->MoveCopy(n, k, nn, b, f, keep, t, c);
    }
    HRESULT STDMETHODCALLTYPE Commit(uint32_t f) override { return m_in->Commit(f); }
    uint32_t STDMETHODCALLTYPE GetCount() override { return m_in->GetCount(); }
    HRESULT STDMETHODCALLTYPE SetCount(uint32_t n) override { return m_in->SetCount(n); }
    uint32_t STDMETHODCALLTYPE FindByName(YX_PRM_NAME n) override { return m_in->FindByName(n); }
    uint32_t STDMETHODCALLTYPE IndexOf(const YX_VAL* v) override { return m_in->IndexOf(v); }
    // The one method that does not forward. It breaks the rule that names in a bag are unique.
    YX_PRM_NAME STDMETHODCALLTYPE GetName(uint32_t) override { return "x"; }
    HRESULT STDMETHODCALLTYPE SetName(uint32_t i, YX_PRM_NAME n) override { return m_in->SetName(i, n); }
    YX_VAL* STDMETHODCALLTYPE GetAt(uint32_t i, HRESULT* hr) override { return m_in->GetAt(i, hr); }
    YX_VAL* STDMETHODCALLTYPE InsertAt(uint32_t p, YX_PRM_NAME n, HRESULT* hr) override
    {
        return m_in->InsertAt(p, n, hr);
    }
    HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t i) override { return m_in->RemoveAt(i); }
    HRESULT STDMETHODCALLTYPE CopyFrom(IYxPrm* o, YX_VALOP op, uint32_t m, YX_STGCOPY_CTX* c) override
    {
        return m_in->CopyFrom(o, op, m, c);
    }
    int STDMETHODCALLTYPE Compare(IYxPrm* o, uint32_t opt, YX_STGCOPY_CTX* c) override
    {
        return m_in->Compare(o, opt, c);
    }

private:
    IYxPrm* m_in;
};

TEST(Prm, CopyFrom_SetReportsANameItCannotGive)
{
    YxP<IYxPrm> inner = NewBag();
    // The inner members are unnamed, so the clash comes from the wrapper alone.
    Add(inner, nullptr, 1);
    Add(inner, nullptr, 2);
    SameNameBag src(inner);
    YxP<IYxPrm> dst = NewBag();
    EXPECT_EQ(YX_E_ALREADY_EXISTS, dst->CopyFrom(&src, YX_OBJOP_SET, 0, nullptr))
        << "a copy that lost a name must not report success";
    // The first member got the name; the second could not have it, and that is what the copy
    // reports.
    EXPECT_EQ(0u, dst->FindByName("x"));
}

TEST(Prm, CopyFrom_NestedBagsAreSharedOrCopiedAsAsked)
{
    YxP<IYxPrm> src = NewBag();
    // No object is passed in, so the sub-bag is created in the member without being handed out.
    ASSERT_EQ(S_OK, src->OpenElement(L"sub", YX_STGELEM_STG, nullptr, nullptr, YX_STGOPEN_CREATE));
    YX_VAL* sub = src->GetAt(0, nullptr);
    ASSERT_EQ(YX_VALKIND_DISP, sub->kind);

    YxP<IYxPrm> shared = NewBag();
    EXPECT_EQ(S_OK, shared->CopyFrom(src, YX_OBJOP_SET | YX_VALOP_SHARE, 0, nullptr));
    // With the share modifier both members point to the very same object.
    EXPECT_EQ(sub->data.unk, shared->GetAt(0, nullptr)->data.unk);

    // Without the share modifier the nested bag is copied member by member.
    YxP<IYxPrm> inner;
    ASSERT_EQ(S_OK, inner.Query(sub->data.unk));
    // The sub-bag gets content before the deep copy, so there is something to compare member by
    // member.
    Add(inner, "v", 3);
    YxP<IYxPrm> deep = NewBag();
    EXPECT_EQ(S_OK, deep->CopyFrom(src, YX_OBJOP_SET, 0, nullptr));
    YX_VAL* copied = deep->GetAt(0, nullptr);
    ASSERT_EQ(YX_VALKIND_DISP, copied->kind);
    EXPECT_NE(sub->data.unk, copied->data.unk);
    EXPECT_EQ(0, deep->Compare(src.Get(), 0, nullptr));
    // Changes the original only. The comparison must go down into nested bags to notice 4 against
    // 3, and the copy must still hold 3.
    inner->GetAt(0, nullptr)->SetUInt32(4);
    EXPECT_NE(0, deep->Compare(src.Get(), 0, nullptr));
    YxP<IYxPrm> copiedInner;
    ASSERT_EQ(S_OK, copiedInner.Query(copied->data.unk));
    EXPECT_EQ("v=3", Layout(copiedInner));
}

TEST(PrmStg, OpenElement_AsArrayCreatesAnArray)
{
    YxP<IYxPrm> bag = NewBag();
    YxP<IUnknown> agg = NewChild(bag, YX_STGELEM_STG);
    // The extra flag makes the new storage an array instead of a bag, and agg is bound to it.
    ASSERT_EQ(S_OK, bag->OpenElement(L"list", YX_STGELEM_STG, agg, nullptr, YX_STGOPEN_CREATE | YX_STGOPEN_ASARRAY));
    YX_VAL* member = bag->GetAt(0, nullptr);
    EXPECT_TRUE(YxValIsArrKind(member->kind));
    ASSERT_NE(nullptr, member->data.p);
    YxP<IYxArr> arr;
    EXPECT_EQ(S_OK, arr.Query(agg));
    // The member stores the array's own pointer, and the query on agg leads to that same object
    // rather than to a wrapper.
    EXPECT_EQ(static_cast<void*>(arr.Get()), member->data.p);
}

// --- storage -------------------------------------------------------------------------

TEST(PrmStg, OpenElement_NullAndEmptyNames)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, nullptr, 1);
    Add(bag, "x", 2);
    // A null name finds no member, so one is created without a name. It goes in front of x and not
    // to the end, which moves x from 1 to 2.
    EXPECT_EQ(S_OK, bag->OpenElement(nullptr, YX_STGELEM_LEAF, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ("=1,=0,x=2", Layout(bag));
    EXPECT_EQ(2u, bag->FindByName("x"));

    EXPECT_EQ(S_OK, bag->OpenElement(L"", YX_STGELEM_LEAF, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ("=1,=0,=0,x=2", Layout(bag));
    // The new member does have a name, the empty one. Layout prints it like an unnamed member, so
    // this lookup is what tells them apart.
    EXPECT_EQ(2u, bag->FindByName(""));
    // Opening the empty name again finds that member and adds none, whereas an unnamed member
    // could not be found by name.
    EXPECT_EQ(YX_S_ALREADY_EXISTS, bag->OpenElement(L"", YX_STGELEM_LEAF, nullptr, nullptr, 3));
    EXPECT_EQ(4u, bag->GetCount());
}

TEST(PrmStg, OpenElement_FlagsTable)
{
    // Each row starts from a bag that holds just "a", so a count of 2 means that the call added a
    // member and 1 that it did not.
    struct Case
    {
        const wchar_t* name;
        uint32_t flags;
        HRESULT hr;
        uint32_t count;  // afterwards
    } cases[] = {
        {L"a", YX_STGOPEN_EXISTING, S_OK, 1},
        {L"a", YX_STGOPEN_CREATE, YX_E_ALREADY_EXISTS, 1},
        {L"a", YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE, YX_S_ALREADY_EXISTS, 1},
        {L"b", YX_STGOPEN_EXISTING, YX_E_NOT_FOUND, 1},
        {L"b", YX_STGOPEN_CREATE, S_OK, 2},
        {L"b", YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE, S_OK, 2},
        {L"\x0416\x0443\x043A", YX_STGOPEN_CREATE, S_OK, 2},  // kept as UTF-8
    };
    for (const Case& c : cases)
    {
        YxP<IYxPrm> bag = NewBag();
        Add(bag, "a", 5);
        EXPECT_EQ(c.hr, bag->OpenElement(c.name, YX_STGELEM_LEAF, nullptr, nullptr, c.flags)) << c.flags;
        EXPECT_EQ(c.count, bag->GetCount()) << c.flags;
    }
    YxP<IYxPrm> bag = NewBag();
    ASSERT_EQ(S_OK, bag->OpenElement(L"\x0416", YX_STGELEM_LEAF, nullptr, nullptr, YX_STGOPEN_CREATE));
    // The wide letter U+0416 is stored as the two bytes D0 96, so narrow lookups must use UTF-8.
    EXPECT_EQ(0u, bag->FindByName("\xD0\x96"));
}

TEST(PrmStg, OpenElement_LeavesThroughTheirObjects)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "n", 7);
    YxP<IUnknown> obj = NewChild(bag, YX_STGELEM_LEAF);
    // Opening ties obj to the member n. Reading and writing through it then works on the bag's own
    // value, not on a copy.
    ASSERT_EQ(S_OK, bag->OpenElement(L"n", YX_STGELEM_LEAF, obj, nullptr, YX_STGOPEN_EXISTING));
    YxP<IYxPropStgProp> prop;
    ASSERT_EQ(S_OK, prop.Query(obj));
    YX_VAL got;
    EXPECT_EQ(S_OK, prop->Value(&got, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(7u, got.GetUInt32());
    YX_VAL put;
    put.SetUInt32(9);
    EXPECT_EQ(S_OK, prop->Value(&put, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(9u, bag->GetAt(0, nullptr)->GetUInt32());
    EXPECT_EQ(YX_S_UNSUPPORTED, prop->Properties(nullptr, 0x80000000u, 7, nullptr));

    YxP<IUnknown> again = NewChild(bag, YX_STGELEM_LEAF);
    // An object that is not bound yet is the same as nothing. Once both are opened on n, they
    // count as the same element although they are two objects.
    EXPECT_FALSE(prop->IsSame(again));
    bag->OpenElement(L"n", YX_STGELEM_LEAF, again, nullptr, YX_STGOPEN_EXISTING);
    EXPECT_TRUE(prop->IsSame(again));

    YxP<IUnknown> unbound = NewChild(bag, YX_STGELEM_LEAF);
    YxP<IYxPropStgProp> up;
    ASSERT_EQ(S_OK, up.Query(unbound));
    // Without a member behind it, a leaf object cannot give a value and reports an invalid state.
    EXPECT_EQ(YX_E_INVALID_STATE, up->Value(&got, YX_OBJOP_GET, 7, nullptr));
}

TEST(PrmStg, OpenElement_SubStoragesThroughTheAggregator)
{
    YxP<IYxPrm> bag = NewBag();
    YxP<IUnknown> agg = NewChild(bag, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, YxCheckClassId(agg, &CLSID_YxPropStgAggregator));
    ASSERT_EQ(S_OK, bag->OpenElement(L"sub", YX_STGELEM_STG, agg, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(YX_VALKIND_DISP, bag->GetAt(0, nullptr)->kind);

    // The aggregator hands out the sub-bag's own interfaces.
    YxP<IYxPrm> sub;
    ASSERT_EQ(S_OK, sub.Query(agg));
    // The class id is that of the bag and not of the aggregator, so the query went through to the
    // real object.
    EXPECT_EQ(S_OK, YxCheckClassId(sub, &CLSID_YxPrm));
    YxP<IYxPropStg> stg;
    ASSERT_EQ(S_OK, stg.Query(agg));
    EXPECT_EQ(S_OK, stg->OpenElement(L"v", YX_STGELEM_LEAF, nullptr, nullptr, YX_STGOPEN_CREATE));
    // The member created through the aggregator's storage interface must show up in the sub-bag.
    EXPECT_EQ(1u, sub->GetCount());
    EXPECT_EQ(YX_STGCAPS_NATIVE_DELETE, stg->GetCaps());

    // Kinds must match the member.
    Add(bag, "leaf", 1);
    YxP<IUnknown> agg2 = NewChild(bag, YX_STGELEM_STG);
    // The same pair of codes as for records: a leaf opened as a storage is not found, a storage
    // opened as a leaf is unsupported.
    EXPECT_EQ(YX_E_NOT_FOUND, bag->OpenElement(L"leaf", YX_STGELEM_STG, agg2, nullptr, YX_STGOPEN_EXISTING));
    YxP<IUnknown> prop = NewChild(bag, YX_STGELEM_LEAF);
    EXPECT_EQ(YX_E_UNSUPPORTED, bag->OpenElement(L"sub", YX_STGELEM_LEAF, prop, nullptr, YX_STGOPEN_EXISTING));
    // Objects of the wrong class, or not framework objects at all.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              bag->OpenElement(L"leaf", YX_STGELEM_LEAF, agg2, nullptr, YX_STGOPEN_EXISTING));
    // Two ways to be wrong: foreign is a framework object of another class and fails the class
    // check, while plain does not offer the needed interface and fails before that.
    YxP<IYxStm> foreign = NewVecStm();
    TestSeqStm plain;
    EXPECT_EQ(E_NOINTERFACE, bag->OpenElement(L"leaf", YX_STGELEM_LEAF, &plain, nullptr, YX_STGOPEN_EXISTING));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              bag->OpenElement(L"sub", YX_STGELEM_STG, foreign, nullptr, YX_STGOPEN_EXISTING));

    // An object slot without its object receives a bag when opened.
    YX_VAL* empty = bag->InsertAt(YX_PRM_POS_END, "later", nullptr);
    // Only the kind is set, so the member claims to hold an object but has none. Opening it as
    // existing fills the gap.
    empty->kind = YX_VALKIND_DISP;
    YxP<IUnknown> agg3 = NewChild(bag, YX_STGELEM_STG);
    EXPECT_EQ(S_OK, bag->OpenElement(L"later", YX_STGELEM_STG, agg3, nullptr, YX_STGOPEN_EXISTING));
    // The members are sub, leaf and later, so later is at index 2.
    EXPECT_NE(nullptr, bag->GetAt(2, nullptr)->data.unk);
}

TEST(PrmStg, MoveCopy_DeletesAndRenames)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "a", 1);
    Add(bag, "b", 2);
    Add(bag, "c", 3);
    // No new name and no target storage means delete.
    EXPECT_EQ(S_OK, bag->MoveCopy(L"b", 1, nullptr, nullptr, 3, 0, nullptr, nullptr));
    EXPECT_EQ("a=1,c=3", Layout(bag));
    // A new name without a target renames in place: the member stays first and keeps its value.
    EXPECT_EQ(S_OK, bag->MoveCopy(L"a", 1, L"z", nullptr, 3, 0, nullptr, nullptr));
    EXPECT_EQ("z=1,c=3", Layout(bag));
    EXPECT_EQ(YX_E_ALREADY_EXISTS, bag->MoveCopy(L"z", 1, L"c", nullptr, 3, 0, nullptr, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, bag->MoveCopy(L"q", 1, nullptr, nullptr, 3, 0, nullptr, nullptr));
    YxP<IYxPrm> other = NewBag();
    // Moving to another storage and copying with the keep flag are not implemented. Both must be
    // refused before anything changes, which the unchanged layout proves.
    EXPECT_EQ(E_NOTIMPL, bag->MoveCopy(L"z", 1, nullptr, nullptr, 3, 0, other, nullptr));
    EXPECT_EQ(E_NOTIMPL, bag->MoveCopy(L"z", 1, L"y", nullptr, 3, 1, nullptr, nullptr));
    EXPECT_EQ("z=1,c=3", Layout(bag));
}

TEST(PrmStg, Enumerator_WalksNamesAndKindsAndEnds)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, nullptr, 1);
    Add(bag, "name", 2);
    // A numeric name has no text form, so the enumerator gives an empty name for it and the walk
    // starts with a bare ";".
    bag->SetName(0, YxPrmNumName(5));
    ASSERT_EQ(S_OK, bag->OpenElement(L"sub", YX_STGELEM_STG, nullptr, nullptr, YX_STGOPEN_CREATE));

    YxP<IUnknown> obj = NewChild(bag, 0);
    YxP<IYxPropStgEnum> en;
    ASSERT_EQ(S_OK, en.Query(obj));
    std::wstring walked;
    // The second round shows that Reset really goes back to the start after the end was reached.
    for (int round = 0; round < 2; ++round)
    {
        walked.clear();
        en->Reset();
        while (en->Next() == S_OK)
        {
            HRESULT hr = E_FAIL;
            walked += en->GetName(&hr);
            walked += en->GetKind(nullptr) == YX_STGELEM_STG ? L"/" : L";";
        }
        EXPECT_EQ(L";name;sub/", walked);
        EXPECT_EQ(YX_S_ENUM_END, en->Next());
        // Calling Next past the end is allowed and keeps giving the end code.
        EXPECT_EQ(YX_S_ENUM_END, en->Next());
    }

    en->Reset();
    // The first Next after Reset stands on member 0, the second on member 1, which is "name" with
    // the value 2.
    en->Next();
    en->Next();
    YxP<IUnknown> prop = NewChild(bag, YX_STGELEM_LEAF);
    ASSERT_EQ(S_OK, en->OpenCurrent(prop, nullptr, 0));
    YxP<IYxPropStgProp> p;
    p.Query(prop);
    YX_VAL v;
    EXPECT_EQ(S_OK, p->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(2u, v.GetUInt32());

    // GetStorage returns a counted reference, so the holder takes it over without adding one.
    YxP<IYxPropStg> back(en->GetStorage(), false);
    EXPECT_EQ(static_cast<IYxPropStg*>(bag.Get()), back.Get());
    YxP<IYxStm> notABag = NewVecStm();
    EXPECT_EQ(E_NOINTERFACE, en->Attach(notABag));
}

// --- script access -------------------------------------------------------------------

TEST(PrmDisp, Invoke_ByIdAndNameNeverCreates)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "a", 4);
    YxP<IYxDisp> disp;
    ASSERT_EQ(S_OK, disp.Query(bag));
    EXPECT_EQ(1u, disp->GetItemCount());
    YX_VAL v;
    // An id is either a name wrapped by YxDispName or a plain index; both lead to the same member.
    EXPECT_EQ(S_OK, disp->Invoke(YxDispName("a"), 0x00010001u, &v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(4u, v.GetUInt32());
    v.SetUInt32(6);
    EXPECT_EQ(S_OK, disp->Invoke(0, 1, &v, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(6u, bag->GetAt(0, nullptr)->GetUInt32());
    // Setting through Invoke never adds a member, neither for an unknown name nor for the index
    // just past the end. The count below confirms it.
    EXPECT_EQ(YX_E_NOT_FOUND, disp->Invoke(YxDispName("missing"), 1, &v, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, disp->Invoke(1, 1, &v, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(E_INVALIDARG, disp->Invoke(0, 2, &v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(1u, bag->GetCount());
}

TEST(PrmDisp, ItemsInfo_NamesIdsAndDescriptors)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "a", 1);
    Add(bag, nullptr, 2);
    Add(bag, YxPrmNumName(9), 3);
    YxP<IYxDisp> disp;
    ASSERT_EQ(S_OK, disp.Query(bag));

    YX_DISP_ITEM_INFO items[3] = {};
    items[0].name = "a";
    items[1].name = "nope";
    items[2].name = "a";
    // One unknown name makes the whole call report "not found", but the other items are filled in
    // all the same. Callers have to look at each id, and the same name may be asked for twice.
    EXPECT_EQ(YX_E_NOT_FOUND, disp->GetItemsInfo(3, items, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    EXPECT_EQ(0u, items[0].id);
    EXPECT_EQ(YX_DISPID_NOT_FOUND, items[1].id);
    EXPECT_EQ(0u, items[2].id);
    ASSERT_NE(nullptr, items[0].params);
    EXPECT_EQ(1u, items[0].paramCount);
    EXPECT_EQ(YX_VALKIND_U32, items[0].params->kind);
    EXPECT_EQ(3u, items[0].params->direction);
    // The descriptors are allocated by GetItemsInfo and must go back through this call, which also
    // clears the pointers.
    disp->FreeItemsInfo(3, items);
    EXPECT_EQ(nullptr, items[0].params);

    YX_DISP_ITEM_INFO byId[4] = {};
    // Ids 0 to 2 exist and 3 is one past the end. A null name alone does not tell an unnamed or
    // numbered member from a missing one.
    for (uint16_t i = 0; i < 4; ++i)
        byId[i].id = i;
    EXPECT_EQ(YX_E_NOT_FOUND, disp->GetItemsInfo(4, byId, YX_DISPINFO_NAME_FROM_ID));
    EXPECT_STREQ("a", byId[0].name);
    EXPECT_EQ(nullptr, byId[1].name);  // unnamed
    EXPECT_EQ(nullptr, byId[2].name);  // numeric
    EXPECT_EQ(nullptr, byId[3].name);  // out of range
}

// --- saved form ------------------------------------------------------------------------

TEST(PrmSave, SavesValuesNotNamesAndLoadsThemBack)
{
    YxP<IYxPrm> bag = NewBag();
    Add(bag, "a", 5);
    Add(bag, nullptr, 6);
    YxP<IYxSaveLoad> saver;
    ASSERT_EQ(S_OK, saver.Query(bag));
    YxP<IYxStm> stm = NewVecStm();
    ASSERT_EQ(S_OK, saver->Save(stm, 0));
    const uint8_t expected[] = {0x01, 0x00, 0x02, 0x01, 0x07, 0, 0, 0, 0, 0, 0,    0, 0x05, 0, 0,
                                0,    0x01, 0x07, 0,    0,    0, 0, 0, 0, 0, 0x06, 0, 0,    0};
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof(expected)), VecOf(stm)->data);

    YxP<IYxPrm> back = NewBag();
    // Three members against the two saved ones, so loading has to replace the old content and
    // shrink the bag, not append to it.
    Add(back, "old", 1);
    Add(back, nullptr, 2);
    Add(back, nullptr, 3);
    YxP<IYxSaveLoad> loader;
    ASSERT_EQ(S_OK, loader.Query(back));
    // Saving left the position at the end of the data, so the stream is rewound before each load.
    stm->Seek(0, 0, nullptr);
    EXPECT_EQ(S_OK, loader->Load(stm, 0));
    // The first bag has a member named "a" and names are not saved, so this equality goes by the
    // values in order.
    EXPECT_EQ(0, back->Compare(bag.Get(), 0, nullptr));
    EXPECT_EQ(2u, back->GetCount());

    YxP<IYxPrm> fresh = NewBag();
    ASSERT_EQ(S_OK, loader.Query(fresh));
    stm->Seek(0, 0, nullptr);
    EXPECT_EQ(S_OK, loader->Load(stm, 0));
    // The value 5 belonged to "a" when it was saved; a fresh bag shows that the name did not come
    // back.
    EXPECT_EQ(nullptr, fresh->GetName(0));
    EXPECT_EQ("=5,=6", Layout(fresh));

    // Through the object envelope and the value encoding.
    YX_VAL v;
    v.kind = YX_VALKIND_DISP;
    YxP<IYxDisp> disp;
    disp.Query(bag);
    // Detach hands the holder's reference over to v, which keeps the bag without a further AddRef.
    v.data.unk = disp.Detach();
    YxP<IYxStm> vs = NewVecStm();
    EXPECT_EQ(S_OK, YX_VAL::Save(&v, vs, 0));
    // The bag's own form is unchanged inside: its 29 bytes plus 27 around them make 56.
    EXPECT_EQ(9u + 18u + sizeof(expected), VecOf(vs)->data.size());
}

TEST(PrmSave, DamagedForms_FailAsCorrupt)
{
    // The damaged inputs are a version other than 1, a stream that ends after the version, a count
    // far larger than the data, and a value cut off in the middle.
    struct Case
    {
        std::vector<uint8_t> bytes;
        HRESULT hr;
    } cases[] = {
        {{0x02, 0x00, 0x00}, YX_E_FILE_CORRUPT},
        {{0x01}, YX_E_FILE_CORRUPT},
        // A count of 0xFFFFFFFF backed by one value.
        {{0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0}, YX_E_FILE_CORRUPT},
        {{0x01, 0x00, 0x01, 0x01, 0x07, 0, 0, 0}, YX_E_FILE_CORRUPT},
    };
    for (const Case& c : cases)
    {
        YxP<IYxPrm> bag = NewBag();
        YxP<IYxSaveLoad> loader;
        ASSERT_EQ(S_OK, loader.Query(bag));
        // Built from iterators, because the bytes contain zeros that would end a C string early.
        YxP<IYxStm> stm = NewVecStm(std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(c.hr, loader->Load(stm, 0));
        // A failed load may leave what it read so far, but the bag must not have grown to the
        // claimed count before the data was there.
        EXPECT_LE(bag->GetCount(), 2u);
    }
}

TEST(PrmAssign, ThroughTheObjectInterfaces)
{
    YxP<IYxPrm> a = NewBag();
    Add(a, "k", 1);
    YxP<IYxPrm> b = NewBag();
    YxP<IYxObjAssign> assign;
    ASSERT_EQ(S_OK, assign.Query(b));
    // The source comes in as a plain object and is asked for its bag interface; the stream below
    // has none and is refused.
    EXPECT_EQ(S_OK, assign->AssignFrom(a, YX_OBJOP_SET, 0, nullptr));
    EXPECT_EQ("k=1", Layout(b));
    EXPECT_EQ(0, assign->Compare(static_cast<IUnknown*>(a.Get()), 0, nullptr));
    YxP<IYxStm> other = NewVecStm();
    EXPECT_EQ(E_NOINTERFACE, assign->AssignFrom(other, YX_OBJOP_SET, 0, nullptr));
    // -2 stands for "not comparable", the same value that formats use for unrelated types.
    EXPECT_EQ(-2, assign->Compare(static_cast<IUnknown*>(other.Get()), 0, nullptr));

    // A bag value copied deep through the value assignment (kind any object).
    YX_VAL src;
    src.kind = YX_VALKIND_UNK;
    src.data.unk = a.Get();
    // src keeps a reference of its own, while a.Get() alone does not count one. Without this, a's
    // object would be released once too often.
    a->AddRef();
    YX_VAL dst;
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, 7, nullptr));
    ASSERT_NE(nullptr, dst.data.unk);
    // A set without the share modifier makes a new bag: another pointer with equal content.
    EXPECT_NE(src.data.unk, dst.data.unk);
    EXPECT_EQ(0, YxValCompare(&src, &dst, 0, nullptr));
}

// --- aggregator -----------------------------------------------------------------------

// A storage that records which slot was called and answers a code per slot.
class FakeStg : public IYxPropStg
{
public:
    // One character per call, in order, so a single string shows which slots were reached and how
    // often.
    std::string calls;
    // Starts at 1 for the test's own use. Release only counts down and never deletes, so the
    // object may live on the stack and the number can be read afterwards.
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return QueryInterfaceEx(riid, 0, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
    void* STDMETHODCALLTYPE GetInterface(REFIID, uint32_t) override { return nullptr; }
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t, void** out) override
    {
        calls += "q";
        // The interfaces it answers to. IYxPrm is not among them, which the aggregator test relies
        // on.
        if (riid == __uuidof(IYxPropStg) || riid == IID_IUnknown || riid == __uuidof(IYxUnk))
        {
            *out = static_cast<IYxPropStg*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    bool STDMETHODCALLTYPE IsSame(IUnknown*) override
    {
        calls += "3";
        return true;
    }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        calls += "4";
        // The codes repeat the mark of the slot, 0x40 for "4" up to 0xD0 for "D", so a call that
        // lands in the wrong slot gives a wrong code.
        return 0x40;
    }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        calls += "5";
        return 0x50;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override
    {
        calls += "6";
        // The three class getters return three different class objects, so mixing them up is
        // noticed.
        return YxPrm::YxGetClassObject();
    }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override
    {
        calls += "7";
        return YxPrmEnum::YxGetClassObject();
    }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override
    {
        calls += "8";
        return YxPrmProp::YxGetClassObject();
    }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown*) override
    {
        calls += "9";
        return 0x90;
    }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override
    {
        calls += "A";
        return 0xA0;
    }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown*, IYxDisp*,
                                          uint32_t flags) override
    {
        calls += "B";
        // Success depends on the arguments: a value dropped or swapped on the way gives E_FAIL
        // instead of 0xB0.
        return name && name[0] == L'n' && kind == 2 && flags == 3 ? 0xB0 : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t*, uint32_t, const wchar_t*, IYxDisp*, uint32_t, BYTE keep,
                                       IYxPropStg*, YX_STGCOPY_CTX*) override
    {
        calls += "C";
        // Only the keep flag is checked here, and in Commit only the flags value.
        return keep == 1 ? 0xC0 : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Commit(uint32_t flags) override
    {
        calls += "D";
        return flags == 4 ? 0xD0 : E_FAIL;
    }
};

TEST(PropStgAggregator, FreshOneAnswersAsUnattached)
{
    YxP<IUnknown> obj;
    ASSERT_EQ(S_OK, YxStgCreateFromClass(YxPropStgAggregator::YxGetClassObject(), YX_STGELEM_STG, obj.GetAddressOf()));
    YxP<IYxPropStg> agg;
    ASSERT_EQ(S_OK, agg.Query(obj));
    YX_VAL v;
    // Even compared with itself the answer is false, since there is no storage yet that could be
    // the same.
    EXPECT_FALSE(agg->IsSame(agg));
    // Methods without a result code answer with 0 or null when nothing is attached; those that
    // return a code report an invalid state.
    EXPECT_EQ(0u, agg->GetCaps());
    EXPECT_EQ(nullptr, agg->GetStgClass());
    EXPECT_EQ(nullptr, agg->GetEnumClass());
    EXPECT_EQ(nullptr, agg->GetPropClass());
    EXPECT_EQ(YX_E_INVALID_STATE, agg->OpenElement(L"x", 1, nullptr, nullptr, 3));
    EXPECT_EQ(YX_E_INVALID_STATE, agg->Value(&v, 0, 7, nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, agg->Properties(nullptr, 0, 7, nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, agg->OpenParent(nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, agg->MoveCopy(L"x", 1, nullptr, nullptr, 3, 0, nullptr, nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, agg->Commit(0));
    YxP<IYxPrm> prm;
    EXPECT_EQ(E_NOINTERFACE, prm.Query(agg));
}

TEST(PropStgAggregator, ForwardsEveryCallAndReleasesTheStorageOnce)
{
    // Declared outside the block, so that its count can be read after the aggregator is gone.
    FakeStg fake;
    {
        YxP<IUnknown> obj;
        ASSERT_EQ(S_OK,
                  YxStgCreateFromClass(YxPropStgAggregator::YxGetClassObject(), YX_STGELEM_STG, obj.GetAddressOf()));
        YxPropStgAggregator* impl = YxPropStgAggregator::FromUnk(obj);
        ASSERT_NE(nullptr, impl);
        impl->SetStorage(&fake);
        // The aggregator takes its own reference: 1 at the start plus 1 makes 2.
        EXPECT_EQ(2, fake.refs);
        YxP<IYxPropStg> agg;
        ASSERT_EQ(S_OK, agg.Query(obj));
        YX_VAL v;
        EXPECT_TRUE(agg->IsSame(nullptr));
        EXPECT_EQ(0x40, agg->Value(&v, 0, 7, nullptr));
        EXPECT_EQ(0x50, agg->Properties(nullptr, 0, 7, nullptr));
        EXPECT_EQ(YxPrm::YxGetClassObject(), agg->GetStgClass());
        EXPECT_EQ(YxPrmEnum::YxGetClassObject(), agg->GetEnumClass());
        EXPECT_EQ(YxPrmProp::YxGetClassObject(), agg->GetPropClass());
        EXPECT_EQ(0x90, agg->OpenParent(nullptr));
        EXPECT_EQ(0xA0u, agg->GetCaps());
        EXPECT_EQ(0xB0, agg->OpenElement(L"n", 2, nullptr, nullptr, 3));
        EXPECT_EQ(0xC0, agg->MoveCopy(L"n", 1, nullptr, nullptr, 0, 1, nullptr, nullptr));
        EXPECT_EQ(0xD0, agg->Commit(4));
        // Each call arrived exactly once and in order. There is no "q" in it, so the aggregator
        // answered the query for IYxPropStg itself.
        EXPECT_EQ("3456789ABCD", fake.calls);

        // An interface it does not list goes to the storage's extended query.
        fake.calls.clear();
        YxP<IYxPrm> none;
        EXPECT_EQ(E_NOINTERFACE, none.Query(agg));
        // YxQueryUnk asks for IYxUnk first, then queries through it.
        EXPECT_EQ("qq", fake.calls);

        // Attaching again replaces (and releases) the storage.
        FakeStg second;
        impl->SetStorage(&second);
        EXPECT_EQ(1, fake.refs);
        EXPECT_EQ(2, second.refs);
        // Puts fake back before the block ends. second is declared after the holders and so is
        // destroyed before them; an aggregator still holding it would release a dead object.
        impl->SetStorage(&fake);
        EXPECT_EQ(1, second.refs);
        EXPECT_EQ(2, fake.refs);
    }
    // The aggregator gave back its last reference when it was destroyed, once and not twice.
    EXPECT_EQ(1, fake.refs);
}

}  // namespace

namespace {

TEST(StgOpFilter, KeepsTheRootAndThePathsTheFilterNames)
{
    // Filter: a = true, b = { c = true }, d = false.
    YxP<IYxPrm> filter;
    ASSERT_EQ(S_OK, YxPrmCreate(filter.GetAddressOf()));
    filter->InsertAt(YX_PRM_POS_END, "a", nullptr)->SetBool(true);
    // Creates b as an empty sub-bag; it is fetched below through its value and filled with c.
    ASSERT_EQ(S_OK, filter->OpenElement(L"b", YX_STGELEM_STG, nullptr, nullptr, YX_STGOPEN_CREATE));
    filter->InsertAt(YX_PRM_POS_END, "d", nullptr)->SetBool(false);
    YxP<IYxPrm> sub;
    ASSERT_EQ(S_OK, sub.Query(filter->GetAt(filter->FindByName("b"), nullptr)->data.unk));
    sub->InsertAt(YX_PRM_POS_END, "c", nullptr)->SetBool(true);

    YxP<IYxDisp> disp;
    ASSERT_EQ(S_OK, disp.Query(filter));
    CYxStgOpFromDispPropFilter cb(disp);
    struct Case
    {
        const wchar_t* path;
        // The root and b pass because wanted elements may lie below them. An unknown name, whether
        // at the top or under b, is skipped just like one set to false, and skipping is S_FALSE,
        // not an error.
        HRESULT hr;
    } cases[] = {
        {L"", S_OK}, {L"a", S_OK}, {L"b", S_OK}, {L"b\\c", S_OK}, {L"b\\x", S_FALSE}, {L"d", S_FALSE}, {L"zz", S_FALSE},
    };
    for (const Case& c : cases)
    {
        // Everything but the path is zero, so the decision rests on the path alone.
        YX_STGOP_ELEM elem = {};
        elem.path.Set(c.path, YX_SZ);
        // The length is printed because a narrow stream would show a wide path as a pointer.
        EXPECT_EQ(c.hr, cb.FilterElement(&elem)) << static_cast<int>(wcslen(c.path));
    }
    EXPECT_FALSE(cb.IsAborted());
    // The error code comes back unchanged, so the filter does not turn a failure into a success.
    EXPECT_EQ(E_ACCESSDENIED, cb.OnError(nullptr, E_ACCESSDENIED, nullptr, nullptr));
}

}  // namespace
