/*
 * Checks that a value protected at each level comes back unchanged and that a block which cannot
 * be unprotected counts as absent. The round trips pass a YX_VAL through SetSecuredValue into a
 * YxBsob and read those bytes back with GetSecuredValue against the same CMainAppSecuredData,
 * whose crypt object also makes a foreign block for the failure cases. The system-user level needs
 * an elevation context as well, whose token source a test can replace through a seam. One test
 * runs on the registry fixture instead and follows a protected list through save, export and
 * reload. The last one feeds mutated blocks to the reader of the former form.
 */
#include "CommonApp/ElevationApi.h"
#include "CommonApp/SecuredValues.h"
#include "SettingsRegFixture.h"
#include "SettingsUpgrade.h"

#include "YxGenI/Arr.h"
#include "YxGenI/Prm.h"
#include "YxGenI/StmBsob.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string TextOfVal(const YX_VAL& v)
{
    YxStrPieceA p = v.GetStrPieceA();
    return p.m_p ? std::string(static_cast<const char*>(p.m_p), p.GetLength()) : std::string("<none>");
}

// Hands its argument back so that a value can be filled and its address taken within one call, as
// in &TextVal(plain, "w").
YX_VAL& TextVal(YX_VAL& v, const char* text)
{
    YxStrA s(text);
    v.SetStrA(s);
    return v;
}

// Searches by length and not as a C string, so zero bytes inside a protected block do not end the
// search early.
bool Contains(const YxBsob& bytes, const std::string& text)
{
    const std::string all(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
    return all.find(text) != std::string::npos;
}

struct SecuredValues : public ::testing::Test
{
    void SetUp() override { ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true)); }
    void TearDown() override
    {
        // Reset here and not in the test that sets it, so that a fatal assertion in that test
        // cannot leave its token function behind for the test that expects no system token.
        SetSysUserTokenSeam(nullptr);
        EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false));
    }
    // Googletest builds a new fixture object per test, so nothing this object keeps in memory
    // carries over from one test to the next.
    CMainAppSecuredData secured;
};

TEST_F(SecuredValues, EveryLevelRoundTripsAndNoneKeepsThePlainText)
{
    struct Case
    {
        uint32_t level;
        // Differs from level in the row for 5 alone: reading that block as SECUREDATA_LVL_CURUSER
        // proves which protection an unknown level was given.
        uint32_t readLevel;
    };
    // An unknown level is the current user's.
    const Case cases[] = {{SECUREDATA_LVL_MEMORY, SECUREDATA_LVL_MEMORY},
                          {SECUREDATA_LVL_CURUSER, SECUREDATA_LVL_CURUSER},
                          {SECUREDATA_LVL_DEVICE, SECUREDATA_LVL_DEVICE},
                          {5, SECUREDATA_LVL_CURUSER}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        YX_VAL plain;
        YxBsob bytes;
        ASSERT_EQ(S_OK, SetSecuredValue(secured, nullptr, c.level, &TextVal(plain, "s3cret-word"), &bytes));
        ASSERT_GT(bytes.GetSize(), 0u);
        // Memory protection under Wine leaves the bytes as they are; DPAPI never does.
        if (c.level != SECUREDATA_LVL_MEMORY)
        {
            EXPECT_FALSE(Contains(bytes, "s3cret-word"));
        }
        YX_VAL back;
        ASSERT_EQ(S_OK, GetSecuredValue(secured, nullptr, c.readLevel, bytes.GetData(), bytes.GetSize(), &back));
        EXPECT_EQ("s3cret-word", TextOfVal(back));
        // The test sets no such flag on plain, yet the value read back must carry it.
        EXPECT_EQ(uint32_t(YX_VAL_F_SECURE), back.flags & YX_VAL_F_SECURE);
    }
    // Empty values protect nothing and read back as absent.
    YX_VAL empty;
    YxBsob none;
    EXPECT_EQ(S_OK, SetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, &TextVal(empty, ""), &none));
    EXPECT_EQ(0u, none.GetSize());
    YX_VAL untouched;
    // S_FALSE is a success code, so a caller who asks SUCCEEDED() alone would take an absent value
    // for a read one; compare with S_OK.
    EXPECT_EQ(S_FALSE, GetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, nullptr, 0, &untouched));
}

// Mend: bytes that cannot be unprotected are absent, with a warning; never
// their protected bytes.
TEST_F(SecuredValues, BytesThatCannotBeUnprotectedReadAsAbsentWithAWarning)
{
    YX_VAL plain;
    YxBsob bytes;
    ASSERT_EQ(S_OK, SetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, &TextVal(plain, "w"), &bytes));
    // The same text protected with another entropy, as another build would.
    YxP<IYxCrypt> crypt;
    ASSERT_EQ(S_OK, secured.GetCrypt(crypt.GetAddressOf()));
    YxBsob saved;
    {
        // Makes the plain serialized form by hand: the value is saved into a memory stream, whose
        // bytes then go to saved. They are the input for the foreign block and, left unprotected,
        // a case of their own.
        YxP<IYxStmBsob> stm;
        ASSERT_EQ(S_OK, YxStmBsobCreate(stm.GetAddressOf()));
        ASSERT_EQ(S_OK, YX_VAL::Save(&plain, stm, 0));
        saved.Attach(stm->Detach());
    }
    GUID other = kAppProtectionEntropy;
    // One flipped bit makes a different entropy. The user and the saved bytes stay the same, so a
    // refusal can be put down to the entropy.
    other.Data1 ^= 1;
    YX_MEM otherEntropy = {&other, sizeof(other)};
    CYxCryptDataBlob otherBlob;
    ASSERT_EQ(S_OK, crypt->ProtectData(YX_CRYPT_PROTECT, saved.GetData(), saved.GetSize(), &otherBlob, &otherEntropy,
                                       0, nullptr));
    YxBsob damaged;
    damaged.CopyFrom(bytes);
    // An XOR with a nonzero mask changes the byte whatever it held, so this case cannot end up
    // with an undamaged block.
    damaged.GetData()[damaged.GetSize() - 1] ^= 0x5A;  // the signature at its end
    struct Case
    {
        const char* label;
        const BYTE* data;
        uint32_t size;
    };
    // The rows point into damaged, otherBlob and saved, which must stay alive and unchanged until
    // the loop is done.
    const Case cases[] = {{"damaged", damaged.GetData(), damaged.GetSize()},
                          {"another entropy", otherBlob.GetData(), otherBlob.GetSize()},
                          {"not protected at all", saved.GetData(), saved.GetSize()}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestLogSink log;
        YX_VAL out;
        // A marker: 77 must still be there afterwards, which shows that a failed read leaves the
        // output alone instead of clearing or overwriting it.
        out.SetUInt32(77);
        EXPECT_EQ(S_FALSE, GetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, c.data, c.size, &out));
        EXPECT_EQ(77u, out.GetUInt32());
        EXPECT_EQ(1, log.Count("W App: A secured value that cannot be")) << log.All();
    }
}

// Takes the place of the lookup for the system account's token by opening the current process's
// own token, so the system-user path can run without that account.
HRESULT StandInToken(HANDLE* token)
{
    return OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token) ? S_OK : YxHresFromWin32(GetLastError());
}

TEST_F(SecuredValues, SystemUserLevelGoesThroughTheElevationContext)
{
    YX_VAL plain;
    YxBsob bytes;
    TextVal(plain, "sys-secret");
    // A missing context is an invalid argument, while an object that is not an elevation context
    // gives CLASS_E_CLASSNOTAVAILABLE below, so the two mistakes can be told apart.
    EXPECT_EQ(E_INVALIDARG, SetSecuredValue(secured, nullptr, SECUREDATA_LVL_SYSUSER, &plain, &bytes));
    YxP<IYxDisp> bag;
    ASSERT_EQ(S_OK, YxPrmCreateDisp(bag.GetAddressOf()));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, SetSecuredValue(secured, bag, SECUREDATA_LVL_SYSUSER, &plain, &bytes));

    // Here the process already has the rights: the context's API is this
    // process's own, whose system-user context takes the stand-in's token.
    SetSysUserTokenSeam(&StandInToken);
    YxP<IYxDisp> elev;
    ASSERT_EQ(S_OK, CMainAppElevCtxImpl::Create(elev.GetAddressOf()));
    // The seam has to be set before this call, the first one to need the system-user context; that
    // context is then kept for the read below.
    ASSERT_EQ(S_OK, SetSecuredValue(secured, elev, SECUREDATA_LVL_SYSUSER, &plain, &bytes));
    EXPECT_FALSE(Contains(bytes, "sys-secret"));
    YX_VAL back;
    ASSERT_EQ(S_OK, GetSecuredValue(secured, elev, SECUREDATA_LVL_SYSUSER, bytes.GetData(), bytes.GetSize(), &back));
    EXPECT_EQ("sys-secret", TextOfVal(back));
    // The helper's context is made once.
    CMainAppElevCtxImpl* ctx = nullptr;
    HRESULT hr = S_OK;
    ctx = CMainAppElevCtxImpl::FromUnk(elev, &hr);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(S_FALSE, ctx->GetSysUserCtx());
}

TEST_F(SecuredValues, WithoutTheSystemAccountTheContextsFailureReachesTheCaller)
{
    // Wine runs no winlogon.exe: the system account's token cannot be had.
    YxP<IYxDisp> elev;
    ASSERT_EQ(S_OK, CMainAppElevCtxImpl::Create(elev.GetAddressOf()));
    YX_VAL plain;
    YxBsob bytes;
    // No seam is set here, so the context really looks for the token. Its error must come through
    // SetSecuredValue unchanged and leave no bytes in the output.
    EXPECT_EQ(YX_E_NOT_FOUND, SetSecuredValue(secured, elev, SECUREDATA_LVL_SYSUSER, &TextVal(plain, "x"), &bytes));
    EXPECT_EQ(0u, bytes.GetSize());
    // The script member gives the same result.
    YX_VAL result(YX_VALKIND_U32);
    // Invoke itself succeeds; the failure travels in the result value as an unsigned 32-bit
    // number, hence the cast of the HRESULT in the comparison.
    ASSERT_EQ(S_OK, elev->Invoke(YxDispName("InitSysUserCtx"), 1, &result, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(YX_E_NOT_FOUND), result.GetUInt32());
}

using SecuredSettings = SettingsRegFixture;

TEST_F(SecuredSettings, AnExcludedWordIsStoredOnlyProtected)
{
    CMainAppSecuredData secured;
    YxP<IYxFbj> holder;
    CAppSettings* sett = NewDefaultSettings(holder);
    ASSERT_TRUE(sett);
    YxP<IYxArr> words;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_STRA, nullptr, 0, words.GetAddressOf()));
    for (const char* w : {"zzqword", "plainly"})
    {
        const uint32_t at = words->GetCount();
        // The slot must exist before ElemValue can set it; inserting at the current count appends,
        // so the words keep their order.
        ASSERT_EQ(S_OK, words->InsertAt(at));
        YX_VAL v;
        ASSERT_EQ(S_OK, words->ElemValue(at, &TextVal(v, w), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    }
    YX_VAL list;
    ASSERT_EQ(S_OK, list.SetArr(words));
    ASSERT_EQ(S_OK, SetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, &list, &sett->GetUser()->GetExcl()->Words));
    ASSERT_EQ(S_OK, SaveSysUserSettings(nullptr, nullptr, SETTINGS_SECTION_FILTER(), sett->GetUser(),
                                        SETTINGS_SECTION_FILTER()));
    Raw stored = GetRaw(L"Words", L"HKCU\\Settings\\Excl");
    ASSERT_EQ(ERROR_SUCCESS, stored.rc);
    EXPECT_EQ(DWORD(REG_BINARY), stored.type);
    // Neither as text nor as the export's hex bytes.
    const std::string exported = Export();
    // Three spellings of the word: UTF-16 text (7 letters, 14 bytes), single-byte hex digits, and
    // the first three letters' hex digits "7a,7a,71" in UTF-16 (8 characters, 16 bytes). The
    // lengths are given because the literals contain zeros, and \000 is written in full so that a
    // following digit does not become part of the escape.
    for (const std::string& form : {std::string("z\0z\0q\0w\0o\0r\0d\0", 14), std::string("7a,7a,71,77,6f,72,64"),
                                    std::string("7\0a\0,\0007\0a\0,\0007\0001\0", 16)})
        EXPECT_EQ(std::string::npos, exported.find(form));
    ASSERT_NE(std::string::npos, exported.find(std::string("W\0o\0r\0d\0s\0", 10)));  // the export has the value

    CMainAppSecuredData other;  // a later run
    YxP<IYxFbj> loadedHolder;
    HRESULT hr = S_OK;
    CAppSettings* loaded = CreateSettingsRecordT<CAppSettings>(SettingsTypes(), loadedHolder, &hr);
    ASSERT_EQ(S_OK, LoadSettingsWithUpgrade(loaded, nullptr, nullptr, other));
    const YxBsob& w = loaded->GetUser()->GetExcl()->Words;
    YX_VAL back;
    // Read through the second object, so the stored block must be readable without anything the
    // first one kept in memory.
    ASSERT_EQ(S_OK, GetSecuredValue(other, nullptr, SECUREDATA_LVL_CURUSER, w.GetData(), w.GetSize(), &back));
    IYxArr* arr = back.GetArr(YX_VALKIND_STRA);
    ASSERT_TRUE(arr);
    ASSERT_EQ(2u, arr->GetCount());
    YX_VAL second(YX_VALKIND_STRA);
    ASSERT_EQ(S_OK, arr->ElemValue(1, &second, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ("plainly", TextOfVal(second));
}

// The former secured form read from stored bytes: mutated copies of a valid
// block give a text or an absent value, never a read beyond the block.
TEST_F(SecuredValues, MutatedFormerFormBlocksReadAsATextOrAbsent)
{
    // The former form has a 12-byte head of three 32-bit numbers, the kind at 0, the flags at 4
    // and the length at 8, then the text without a closing zero. For "k-123" the length is 5 and
    // the block has 17 bytes.
    std::string valid(12, '\0');
    uint32_t kind = YX_VALKIND_STRA, flags = 0, len = 5;
    memcpy(&valid[0], &kind, 4);
    memcpy(&valid[4], &flags, 4);
    memcpy(&valid[8], &len, 4);
    valid += "k-123";
    std::mt19937 rng(77);
    YxP<IYxCrypt> crypt;
    ASSERT_EQ(S_OK, secured.GetCrypt(crypt.GetAddressOf()));
    const DWORD start = GetTickCount();
    int rounds = 0, texts = 0;
    // The unsigned difference stays right even when the tick counter wraps. The seed is fixed but
    // the number of rounds depends on the machine's speed.
    while (GetTickCount() - start < 2000)
    {
        std::string m = valid;
        const int edits = 1 + static_cast<int>(rng() % 3);
        // In round 0 the condition is false at once, so the valid block goes through unchanged;
        // later rounds make one to three edits.
        for (int e = 0; rounds && e < edits; ++e)
        {
            switch (rng() % 3)
            {
            case 0:
                // An empty block has no byte to change, and a remainder by size 0 would be
                // undefined. The other two edits use the size plus 1 and so also work on an empty
                // block.
                if (!m.empty())
                    m[rng() % m.size()] = static_cast<char>(rng());
                break;
            case 1:
                m.resize(rng() % (m.size() + 1));
                break;
            default:
                m.insert(rng() % (m.size() + 1), 1, static_cast<char>(rng()));
            }
        }
        CYxCryptDataBlob blob;
        // Protected after the mutation, so that the block unprotects well and the damage reaches
        // the code that reads the head and the text.
        ASSERT_EQ(S_OK, secured.ProtectData(nullptr, SECUREDATA_LVL_CURUSER, false, m.data(),
                                            static_cast<uint32_t>(m.size()), &blob));
        TestLogSink log;
        YX_VAL out;
        const HRESULT hr =
            GetSecuredValueOldFmt(secured, nullptr, SECUREDATA_LVL_CURUSER, blob.GetData(), blob.GetSize(), &out);
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        if (hr == S_OK && out.kind == YX_VALKIND_STRA && out.GetStrPieceA().m_p)
        {
            ++texts;
            // A text may not be longer than what follows the head: for the unchanged block 5 + 12
            // = 17, exactly the size.
            EXPECT_LE(out.GetStrPieceA().GetLength() + 12u, m.size());
        }
        ++rounds;
    }
    EXPECT_GT(texts, 0);  // the unmutated first round at least
}

}  // namespace
