// The paste actions' parts that need no clipboard: the program's name for the
// UI, the translation's context and the actions' refusals.
#include "EngineTestUtil.h"
#include "TestRecords.h"
#include "TranCtx.h"

#include <gtest/gtest.h>

using namespace yxet;

namespace {

std::string ProgId(const wchar_t* path, HRESULT* hr = nullptr)
{
    YxStrPieceW piece;
    piece.SetSz(path);
    YxStrA id("stale");
    HRESULT r = CSwitcher::MakeProgId(piece, id);
    if (hr)
        *hr = r;
    return YxStrOrEmptyA(id.GetStr());
}

TEST(MakeProgId, Md5OfTheLowerCasePathInUrlSafeBase64WithoutPadding)
{
    const struct
    {
        const wchar_t* path;
        const char* id;
    } cases[] = {
        {L"c:\\windows\\notepad.exe", "54LBtq1T476D4ALXbtNvjQ"},
        // upper case names the same program
        {L"C:\\Windows\\NOTEPAD.EXE", "54LBtq1T476D4ALXbtNvjQ"},
        {L"a", "QUThlfRt54o2I9pzZNBPEQ"},
        // the digest's bytes, not a narrow form of the path
        {L"c:\\program files\\\x0442\x0435\x0441\x0442\\x.exe", "cI8Odu_WlJRM73AdffKyng"},
        // '+' and '/' of the standard alphabet become '-' and '_'
        {L"c:\\program files\\app6\\x.exe", "N4fveT6Xs780-HYgoh3_iw"},
    };
    for (const auto& c : cases)
    {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(c.id, ProgId(c.path, &hr)) << c.id;
        EXPECT_EQ(S_OK, hr);
    }
}

TEST(MakeProgId, EmptyPathGivesSFalseAndNoId)
{
    HRESULT hr = E_FAIL;
    EXPECT_EQ("", ProgId(L"", &hr));
    EXPECT_EQ(S_FALSE, hr);
    YxStrPieceW none;
    none.Set(nullptr, 0);
    YxStrA id("stale");
    EXPECT_EQ(S_FALSE, CSwitcher::MakeProgId(none, id));
    EXPECT_EQ(nullptr, id.GetStr());
}

// --- the translation's context -------------------------------------------------------

class TranCtxTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(S_OK, fake.hr); }
    FakeKeyboard fake;
};

TEST_F(TranCtxTest, CopiesTheFocusedInputAndTheLayoutsAndWantsHtml)
{
    CurInputInfo input;
    input.hwndActive = reinterpret_cast<HWND>(0x1234);
    input.hwndInput = reinterpret_cast<HWND>(0x5678);
    input.processPath.AssignPart(L"c:\\apps\\editor.exe");
    input.fileName.Set(input.processPath.GetStr() + 8, 10);
    input.flags = YX_INPUT_POWERPOINT;
    YxP<CSwitcher::TranCtx> ctx;
    ASSERT_EQ(S_OK, CSwitcher::TranCtx::Create(input, ctx));
    ASSERT_TRUE(ctx);
    input.processPath.AssignPart(L"changed");
    EXPECT_EQ(reinterpret_cast<HWND>(0x5678), ctx->input.hwndInput);
    EXPECT_EQ(std::wstring(L"c:\\apps\\editor.exe"), YxStrOrEmptyW(ctx->input.processPath.GetStr()));
    EXPECT_EQ(std::wstring(L"editor.exe"), std::wstring(ctx->input.fileName.m_p, ctx->input.fileName.GetLength()));
    EXPECT_EQ(static_cast<uint32_t>(YX_INPUT_POWERPOINT), ctx->input.flags);
    ASSERT_EQ(3u, ctx->layouts.GetCount());
    EXPECT_EQ(kEnUs, ctx->layouts[0]);
    EXPECT_EQ(kRuRu, ctx->layouts[1]);
    EXPECT_EQ(kUsIntl, ctx->layouts[2]);
    EXPECT_TRUE(ctx->item.html);
    EXPECT_TRUE(ctx->item.text.IsWipeOnFree());
}

// A script may put any object into the record's context field: only a live
// context of this process is taken for one.
TEST_F(TranCtxTest, OnlyLiveContextsAreRecognised)
{
    CurInputInfo input;
    YxP<CSwitcher::TranCtx> a, b;
    ASSERT_EQ(S_OK, CSwitcher::TranCtx::Create(input, a));
    ASSERT_EQ(S_OK, CSwitcher::TranCtx::Create(input, b));
    IUnknown* ua = static_cast<IUnknown*>(a.Get());
    IUnknown* ub = static_cast<IUnknown*>(b.Get());
    EXPECT_EQ(a.Get(), CSwitcher::TranCtx::FromObject(ua));
    EXPECT_EQ(b.Get(), CSwitcher::TranCtx::FromObject(ub));
    EXPECT_EQ(nullptr, CSwitcher::TranCtx::FromObject(nullptr));
    IUnknown* other = nullptr;
    ASSERT_EQ(S_OK, CreateTestRecord(CTestTranslateData::kFbjTypeId, &other));
    EXPECT_EQ(nullptr, CSwitcher::TranCtx::FromObject(other));
    other->Release();
    a.Release();
    EXPECT_EQ(nullptr, CSwitcher::TranCtx::FromObject(ua));
    EXPECT_EQ(b.Get(), CSwitcher::TranCtx::FromObject(ub));
}

// --- the actions' refusals -------------------------------------------------------------

class PasteRefusals : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(S_OK, fake.hr); }
    FakeKeyboard fake;
    CSwitcher sw;
};

TEST_F(PasteRefusals, PasswordFieldsAndOwnWindowsGiveSFalse)
{
    CurInputInfo input;
    for (uint32_t flags : {YX_INPUT_PASSWORD, YX_INPUT_OWN_PROCESS, YX_INPUT_PASSWORD | YX_INPUT_OWN_PROCESS})
    {
        input.flags = flags;
        EXPECT_EQ(Hex(S_FALSE), Hex(sw.TranslateSelectionStart(input))) << flags;
    }
    input.flags = YX_INPUT_PASSWORD;
    EXPECT_EQ(Hex(S_FALSE), Hex(sw.PasteAsSimpleText(input)));
}

TEST_F(PasteRefusals, ApplyTranslationWithoutRecordIsAborted)
{
    EXPECT_EQ(Hex(YX_S_ABORTED), Hex(sw.ApplyTranslation(nullptr, true)));
    EXPECT_EQ(Hex(YX_S_ABORTED), Hex(sw.ApplyTranslation(nullptr, false)));
}

// A record without a context of ours names no target: nothing is pasted, and
// the record's text stays as it was.
TEST_F(PasteRefusals, ApplyTranslationRefusesARecordWithoutOurContext)
{
    IUnknown* record = nullptr;
    ASSERT_EQ(S_OK, CreateTestRecord(CTestTranslateData::kFbjTypeId, &record));
    YxP<IUnknown> held(record, false);
    CTestTranslateData* data = TestRecordData<CTestTranslateData>(record);
    ASSERT_TRUE(data);
    data->Text.Assign("kept");
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(sw.ApplyTranslation(record, true)));
    // another object in the context field
    IUnknown* stranger = nullptr;
    ASSERT_EQ(S_OK, CreateTestRecord(CTestTranslateData::kFbjTypeId, &stranger));
    data->Ctx = stranger;
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(sw.ApplyTranslation(record, false)));
    EXPECT_EQ(std::string("kept"), YxStrOrEmptyA(data->Text.GetStr()));
    // an object that is not a record at all
    YxP<CSwitcher::TranCtx> ctx;
    CurInputInfo input;
    ASSERT_EQ(S_OK, CSwitcher::TranCtx::Create(input, ctx));
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(sw.ApplyTranslation(static_cast<IUnknown*>(ctx.Get()), false)));
}

}  // namespace
