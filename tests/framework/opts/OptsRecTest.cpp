// The option-text reader and writer on a settings record: each member keeps
// its declared kind and converts what the text gives it.
#include "YxGenI.h"
#include "YxGenI/Fbj.h"
#include "YxGenI/Opts.h"

#include "TestFbjRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One member for each conversion under test: unsigned integer, wide string, boolean, bytes and
// real. The starting values differ from what the texts assign, so a member the reader skipped
// fails its check.
class COptsTestSettings : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x7101u;
    // The expected JSON lists the members in this order and is compared as one string, so
    // reordering these entries fails the round trip.
    static void DescribeFbj(YxFmtDescriber& d, COptsTestSettings* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Count, YX_VALKIND_U32, 0);
        YX_FBJ_MEMBER(d, p, Title, YX_VALKIND_STRW, 0);
        YX_FBJ_MEMBER(d, p, Enabled, YX_VALKIND_BOOL, 0);
        YX_FBJ_MEMBER(d, p, Key, YX_VALKIND_BYTES, 0);
        YX_FBJ_MEMBER(d, p, Ratio, YX_VALKIND_DOUBLE, 0);
    }
    uint32_t Count = 0;
    YxStrW Title;
    bool Enabled = false;
    // The record keeps no length for this blob; the test asks YxBsobGetSize for it.
    void* Key = nullptr;
    double Ratio = 0;
};

}  // namespace

// Sits between two unnamed namespace blocks, so the macro expands at global scope.
YX_FBJ_REGISTER(COptsTestSettings)

namespace {

YxP<IYxFbj> NewSettings()
{
    // Built on the first call and reused afterwards, so records that are compared come from one
    // registry.
    static IYxFbjs* s_reg = NewListedRegistry();
    YxP<IYxFbj> rec;
    // ASSERT_EQ would need a function returning void, so callers check the returned record
    // themselves.
    EXPECT_EQ(S_OK, YxFbjCreateByType(s_reg, COptsTestSettings::kFbjTypeId, rec.GetAddressOf()));
    return rec;
}

COptsTestSettings* Data(IYxFbj* rec) { return YxFbjGetDataT<COptsTestSettings>(rec); }

// Borrows the string's buffer; the string must outlive the call that reads the piece.
YxStrPieceA PieceA(const std::string& s)
{
    YxStrPieceA p;
    p.m_p = s.data();
    p.m_len = (UINT)s.size();
    return p;
}

TEST(OptsRecord, JsonSetsMembersInTheirKindsAndWritesBackTheSame)
{
    YxP<IYxFbj> rec = NewSettings();
    ASSERT_TRUE(rec);
    std::string text = "{\"Count\":7,\"Title\":\"caf\\u00e9\",\"Enabled\":true,\"Key\":\"01AB\",\"Ratio\":0.25}";
    ASSERT_EQ(S_OK, YxOptsParse(rec, PieceA(text), &YxOptsStyleJson, nullptr));
    COptsTestSettings* s = Data(rec);
    ASSERT_TRUE(s);
    EXPECT_EQ(7u, s->Count);
    EXPECT_EQ(0, s->Title.Compare(L"caf\x00e9"));
    EXPECT_TRUE(s->Enabled);
    ASSERT_EQ(2u, YxBsobGetSize(s->Key));
    EXPECT_EQ(0xAB, static_cast<BYTE*>(s->Key)[1]);
    EXPECT_EQ(0.25, s->Ratio);

    HRESULT hr = E_FAIL;
    YxStrA written = YxOptsToStrA(rec, &YxOptsStyleJson, nullptr, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("{\"Count\":7,\"Title\":\"caf\xc3\xa9\",\"Enabled\":true,\"Key\":\"01AB\",\"Ratio\":0.25}",
              std::string(written.GetBuffer(), written.GetLength()));

    YxP<IYxFbj> again = NewSettings();
    ASSERT_EQ(S_OK, YxOptsParse(again, PieceA(std::string(written.GetBuffer(), written.GetLength())), &YxOptsStyleJson,
                                nullptr));
    EXPECT_EQ(0, again->Compare(rec, 0, 0, 0, nullptr));
}

TEST(OptsRecord, CommandLineSetsOnlyExistingMembers)
{
    YxP<IYxFbj> rec = NewSettings();
    ASSERT_TRUE(rec);
    YxStrW rest;
    // The record has no member for an unknown option: it is handed back.
    EXPECT_EQ(S_OK, YxOptsParseCmdLine(rec, L"-Count=12 -Enabled -Title=\"a b\" -Other=1", YX_SZ, YX_OPTS_EXISTING_ONLY,
                                       &rest));
    COptsTestSettings* s = Data(rec);
    ASSERT_TRUE(s);
    EXPECT_EQ(12u, s->Count);
    EXPECT_TRUE(s->Enabled);
    EXPECT_EQ(0, s->Title.Compare(L"a b"));
    // The argument comes back as typed, dash included.
    EXPECT_EQ(0, rest.Compare(L"-Other=1"));
}

}  // namespace
