// The failure description as a bag: when one is made, its four members with
// their kinds, and filling a bag that lacks a member.
#include "YxGenI/HResInfo.h"

#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One member read in three forms at once, so a test can look at the kind together with the text or
// the number.
struct Read
{
    uint32_t kind;
    std::string text;
    uint32_t number;
};

Read Get(IYxDisp* bag, const char* name)
{
    YX_VAL v;
    EXPECT_EQ(S_OK, bag->Invoke(YxDispName(name), 1, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)) << name;
    // The piece points into v, so the text is copied out before v goes. A null piece becomes an
    // empty string with length 0.
    YxStrPieceA p = v.GetStrPieceA();
    return Read{v.kind, std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0), v.GetUInt32()};
}

TEST(HresInfo, SuccessWithoutAlways_GivesNoBag)
{
    YxHresInfo info;
    info.category.Assign("c");
    YxP<IYxDisp> out;
    // Starts as a failure, so that S_OK must have been written by CreatePrm, which reports success
    // even when it makes no bag.
    HRESULT hr = E_FAIL;
    info.CreatePrm(false, out, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_FALSE(out);
}

TEST(HresInfo, Bag_HasFourMembersInOrderWithTheirKinds)
{
    // A null text means that the field is never assigned, unlike the "" of the third row. The
    // first row shows that a failure gives a bag even without always.
    struct Case
    {
        HRESULT result;
        bool always;
        const char* category;
        const char* source;
        const char* descr;
    } cases[] = {
        {E_FAIL, false, nullptr, nullptr, nullptr},
        {S_OK, true, "Net", "Update", "Server said no"},
        {S_FALSE, false, "", "x", "\xD0\x96"},  // a success other than S_OK also gives a bag
    };
    for (const Case& c : cases)
    {
        YxHresInfo info;
        if (c.category)
            info.category.Assign(c.category);
        if (c.source)
            info.source.Assign(c.source);
        if (c.descr)
            info.description.Assign(c.descr);
        info.result = c.result;
        YxP<IYxDisp> out;
        HRESULT hr = E_FAIL;
        info.CreatePrm(c.always, out, &hr);
        ASSERT_EQ(S_OK, hr);
        ASSERT_TRUE(out);

        YxP<IYxPrm> bag;
        ASSERT_EQ(S_OK, bag.Query(out));
        ASSERT_EQ(4u, bag->GetCount());
        const char* names[] = {"Category", "Source", "Descr", "hr"};
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_STREQ(names[i], bag->GetName(i));

        const char* texts[] = {c.category, c.source, c.descr};
        for (uint32_t i = 0; i < 3; ++i)
        {
            Read r = Get(out, names[i]);
            EXPECT_EQ(YX_VALKIND_STRA, r.kind) << names[i];
            // A field that was never set is still a member of the text kind, only empty.
            EXPECT_EQ(texts[i] ? texts[i] : "", r.text) << names[i];
        }
        Read r = Get(out, "hr");
        EXPECT_EQ(YX_VALKIND_U32, r.kind);
        // The bag stores the code unsigned, so E_FAIL is compared as 0x80004005.
        EXPECT_EQ(static_cast<uint32_t>(c.result), r.number);
    }
}

TEST(HresInfo, Fill_NullBagAndMissingMember)
{
    YxHresInfo info;
    info.result = E_ACCESSDENIED;
    EXPECT_EQ(E_INVALIDARG, info.Fill(nullptr));
    EXPECT_EQ(E_INVALIDARG, info.FillTexts(nullptr));

    // A bag with the texts only: the texts go in, "hr" has no member.
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    for (const char* name : {"Category", "Source", "Descr"})
        bag->InsertAt(YX_PRM_POS_END, name, nullptr);
    YxP<IYxDisp> disp;
    ASSERT_EQ(S_OK, disp.Query(bag));
    info.source.Assign("here");
    // FillTexts writes just the three texts and succeeds without "hr". Fill also needs "hr", so
    // the same bag makes it fail.
    EXPECT_EQ(S_OK, info.FillTexts(disp));
    EXPECT_EQ("here", Get(disp, "Source").text);
    EXPECT_EQ(YX_E_NOT_FOUND, info.Fill(disp));
}

}  // namespace
