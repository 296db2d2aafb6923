// Secured values: the value format and the host's protection by level, through
// the engine's operations and through ui from Lua.
#include "GuiTestUtil.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

namespace {

// A host over the system's data protection (current user), as the
// application protects CURUSER values.
class DpapiHost : public FakeHost
{
public:
    // One method serves both directions, picked by unprotect. The window and level arguments are
    // ignored, so with this host bytes protected at one level would also unprotect at another;
    // only FakeHost can be used to test that levels differ.
    HRESULT STDMETHODCALLTYPE ProtectData(IUnknown*, eQuellixEngine_SecureDataLevel, bool unprotect, const BYTE* data,
                                          uint32_t count, CYxCryptDataBlob* out) override
    {
        // DATA_BLOB has no const form, hence the cast; both system calls only read their input
        // blob.
        DATA_BLOB in = {count, const_cast<BYTE*>(data)};
        DATA_BLOB result = {0, nullptr};
        BOOL ok = unprotect ? ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 1, &result)
                            : ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 1, &result);
        // On failure out stays untouched, and the error is read before any other call can
        // overwrite it.
        if (!ok)
            return YxHresFromWin32(::GetLastError());
        // Write must come before the wipe, since its source is zeroed and freed next. Its result
        // is kept rather than returned at once, so that the system's buffer is cleared and
        // released even when the write fails.
        HRESULT hr = out->Write(YX_STR_PIECE_RAW{result.pbData, result.cbData}, 0);
        SecureZeroMemory(result.pbData, result.cbData);
        ::LocalFree(result.pbData);
        // Only unprotected output is marked for wiping. The engine turns this mark into
        // YX_VAL_F_SECURE on the value it returns, which the DPAPI round trip below checks.
        out->SetWipe(unprotect);
        return hr;
    }
};

// Two uppercase digits per byte with no separators, so a run of bytes can be searched for as one
// string: "ac" appears as 6163.
std::string Hex(const YxBsob& b)
{
    std::string s;
    // Two digits and the terminator need three chars; the bytes are unsigned, so %02X cannot print
    // more than two digits.
    char buf[4];
    for (uint32_t i = 0; i < b.GetSize(); ++i)
    {
        sprintf(buf, "%02X", b.GetData()[i]);
        s += buf;
    }
    return s;
}

TEST(QuellixSecured, RoundTripsThroughTheHostByLevel)
{
    TestEngine t;
    YX_VAL number;
    number.SetUInt32(1234);
    YxBsob bytes;
    ASSERT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &number, &bytes));
    EXPECT_EQ(0u, bytes.IsWipeOnFree());
    // u8 1, u32 kind 7, u32 flags 0, u32 1234: protected, so not in the clear.
    ASSERT_EQ(13u, bytes.GetSize());
    EXPECT_NE(1, bytes.GetData()[0]);

    YX_VAL back;
    ASSERT_EQ(S_OK, t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, bytes.GetData(),
                                               bytes.GetSize(), &back));
    EXPECT_EQ(YX_VALKIND_U32, back.kind);
    EXPECT_EQ(1234u, back.data.u32);
    EXPECT_EQ(YX_VAL_F_SECURE, back.flags);  // the host said its output is sensitive

    // The same bytes are read again with only the host's answer changed: the secure flag follows
    // what the host says about its output, not the level or the value's kind.
    t.host.m_sensitiveOutput = false;
    YX_VAL plain;
    ASSERT_EQ(S_OK, t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, bytes.GetData(),
                                               bytes.GetSize(), &plain));
    EXPECT_EQ(0u, plain.flags);
    // Each entry is operation, level and byte count, so CURUSER is logged as 10. This fake keeps
    // the length, hence 13 in both directions.
    EXPECT_EQ((std::vector<std::string>{"Protect 10 13", "Unprotect 10 13", "Unprotect 10 13"}), t.host.m_calls);

    // Another level is another protection: the bytes do not unprotect to the value.
    YX_VAL other;
    EXPECT_TRUE(FAILED(t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_DEVICE, bytes.GetData(),
                                                  bytes.GetSize(), &other)));
}

// The wide kind is not preserved: four UTF-16 units return as eight UTF-8 bytes, for example
// U+043A as D0 BA. Code that stores a wide string has to read back YX_VALKIND_STRA.
TEST(QuellixSecured, AWideStringComesBackAsASensitiveUtf8String)
{
    TestEngine t;
    YX_VAL text;
    YxStrW w(L"\x043A\x043B\x044E\x0447");
    text.SetStrW(w);
    YxBsob bytes;
    ASSERT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_MEMORY, &text, &bytes));
    YX_VAL back;
    ASSERT_EQ(S_OK, t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_MEMORY, bytes.GetData(),
                                               bytes.GetSize(), &back));
    EXPECT_EQ(YX_VALKIND_STRA, back.kind);
    EXPECT_EQ(YX_VAL_F_SECURE, back.flags);
    EXPECT_STREQ("\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", static_cast<const char*>(back.data.p));
}

TEST(QuellixSecured, EmptyValuesAndNoHost)
{
    TestEngine t;
    YX_VAL empty;
    empty.SetStrPieceA(YxStrPieceA("", 0));
    YxBsob bytes;
    EXPECT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &empty, &bytes));
    EXPECT_EQ(0u, bytes.GetSize());
    EXPECT_TRUE(t.host.m_calls.empty());
    // Preset to 5 to show that reading zero bytes gives S_FALSE and leaves the caller's value
    // alone.
    YX_VAL untouched;
    untouched.SetUInt32(5);
    EXPECT_EQ(S_FALSE,
              t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, nullptr, 0, &untouched));
    EXPECT_EQ(5u, untouched.data.u32);
    EXPECT_EQ(E_INVALIDARG,
              t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, nullptr, &bytes));

    // With the host gone, empty text still succeeds because it never needs one; anything that must
    // be protected or unprotected gives E_NOTIMPL.
    t.itf->SetHost(&t.log, nullptr);
    EXPECT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &empty, &bytes));
    YX_VAL n;
    n.SetUInt32(1);
    EXPECT_EQ(E_NOTIMPL, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &n, &bytes));
    // One byte is enough to get past the empty-input case and reach the check for a host.
    BYTE one = 1;
    EXPECT_EQ(E_NOTIMPL, t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &one, 1, &n));
}

TEST(QuellixSecured, DamagedBytesGiveAnErrorNeverTheBytes)
{
    TestEngine t;
    YX_VAL text;
    text.SetStrPieceA(YxStrPieceA("secret words", YX_SZ));
    YxBsob good;
    ASSERT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &text, &good));
    // Built with an explicit length, as the protected bytes may contain zeros.
    std::string base(reinterpret_cast<const char*>(good.GetData()), good.GetSize());
    const struct
    {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"wrong version byte", std::string(1, static_cast<char>(base[0] ^ 0x07)) + base.substr(1)},
        {"cut short", base.substr(0, base.size() - 3)},
        {"trailing bytes", base + "xyz"},
        {"one byte", base.substr(0, 1)},
    };
    for (const auto& c : cases)
    {
        // A fresh value for each case, so YX_VALKIND_EMPTY afterwards proves that the failed call
        // left nothing in it.
        YX_VAL v;
        HRESULT hr = t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER,
                                                reinterpret_cast<const BYTE*>(c.bytes.data()),
                                                static_cast<uint32_t>(c.bytes.size()), &v);
        EXPECT_TRUE(FAILED(hr)) << c.label;
        EXPECT_EQ(YX_VALKIND_EMPTY, v.kind) << c.label;
    }
    // The bytes are intact here, so the error can only come from the host, and its code must reach
    // the caller unchanged.
    t.host.m_fail = E_ACCESSDENIED;
    YX_VAL v;
    EXPECT_EQ(E_ACCESSDENIED, t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER,
                                                         good.GetData(), good.GetSize(), &v));
}

TEST(QuellixSecured, RoundTripsThroughTheSystemsDataProtection)
{
    TestEngine t;
    DpapiHost dpapi;
    t.itf->SetHost(&t.log, &dpapi);
    YX_VAL text;
    text.SetStrPieceA(YxStrPieceA("access key", YX_SZ));
    YxBsob bytes;
    ASSERT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, &text, &bytes));
    EXPECT_GT(bytes.GetSize(), 20u);
    EXPECT_EQ(std::string::npos, Hex(bytes).find("616363657373"));  // "access" is not in the clear
    YX_VAL back;
    ASSERT_EQ(S_OK, t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, bytes.GetData(),
                                               bytes.GetSize(), &back));
    EXPECT_STREQ("access key", static_cast<const char*>(back.data.p));
    EXPECT_EQ(YX_VAL_F_SECURE, back.flags);
    // The XOR is certain to change the byte whatever its value. DPAPI checks integrity, so
    // unprotecting fails instead of yielding altered text. This comes last because it spoils the
    // bytes.
    bytes.GetData()[bytes.GetSize() / 2] ^= 0x40;
    YX_VAL tampered;
    EXPECT_TRUE(FAILED(t.itf->GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, bytes.GetData(),
                                                  bytes.GetSize(), &tampered)));
}

TEST(QuellixSecured, FromLua)
{
    TestEngine t;
    YxP<IYxPrm> app;
    YxPrmCreate(app.GetAddressOf());
    // The insertion order fixes the positions 0, 1 and 2 that GetAt uses below.
    for (const char* name : {"res", "res2", "res3"})
        app->InsertAt(YX_PRM_POS_END, name, nullptr);
    YxP<IYxDisp> d;
    d.Query(app);
    t.itf->SetAppObject(d);
    YxP<IYxLuaScript> script;
    YxLuaScriptCreate(script.GetAddressOf());
    // The script passes the level as the plain number 10. A refused or empty read gives nil
    // without ending the chunk, so the run still returns S_OK; tostring makes that nil a text,
    // which differs from a member never assigned.
    ASSERT_EQ(
        S_OK,
        t.Run({{L"#Data\\Root.xml",
                "<info version=\"1.0\"/><script>"
                "local b = ui.SetSecuredDataValue(nil, 'pw', 10); res = ui.GetSecuredDataValue(nil, b, 10);"
                "local e = ui.SetSecuredDataValue(nil, '', 10); res2 = tostring(ui.GetSecuredDataValue(nil, e, 10));"
                "res3 = tostring(ui.GetSecuredDataValue(nil, 'not bytes', 10))"
                "</script>"}},
              L"#Data\\Root.xml", script))
        << t.log.All();
    YX_VAL* res = app->GetAt(0, nullptr);
    EXPECT_EQ("pw", std::string(res->GetStrPieceA().m_p, res->GetStrPieceA().GetLength()));
    EXPECT_EQ(YX_VAL_F_SECURE, res->flags & YX_VAL_F_SECURE);
    YxStrPieceA nil = app->GetAt(1, nullptr)->GetStrPieceA();
    EXPECT_EQ("nil", std::string(nil.m_p, nil.GetLength()));
    YxStrPieceA nil3 = app->GetAt(2, nullptr)->GetStrPieceA();
    EXPECT_EQ("nil", std::string(nil3.m_p, nil3.GetLength()));
    // Both calls belong to 'pw'. The string 'not bytes' is turned away before the host as well, or
    // there would be a third.
    ASSERT_EQ(2u, t.host.m_calls.size());  // the empty text never reached the host
    // rfind with position 0 tests for a prefix, leaving the byte count open.
    EXPECT_EQ(0u, t.host.m_calls[0].rfind("Protect 10 ", 0));
    EXPECT_EQ(0u, t.host.m_calls[1].rfind("Unprotect 10 ", 0));
}

}  // namespace
