// The engine as an object: its class, its interfaces, the module start, the
// close with its check of the script engine's references, and the persisted
// data of a hosted control through sys.
#include "GuiTestUtil.h"

#include "YxGenI/Assert.h"

#include <ocidl.h>

#include <gtest/gtest.h>

namespace {

// The assert handler is a plain function with no context argument, so what it records has to be
// global. Clear it before each check, or lines of an earlier one remain.
std::vector<std::string> g_asserts;
// Keeps the format text without filling in its arguments.
void RecordAssert(uint32_t, const wchar_t* format, va_list) { g_asserts.push_back(Narrow(format)); }

TEST(QuellixObject, ClassAndInterfaces)
{
    YxP<IYxQuellixEngine> engine;
    ASSERT_EQ(S_OK, YxQuellixEngineCreate(engine.GetAddressOf()));
    YxP<IYxClassInfo> info;
    ASSERT_EQ(S_OK, info.Query(engine));
    // The structure's size is set before the call, and the other fields start at zero.
    YX_CLASS_INFO ci = {sizeof(ci)};
    ASSERT_EQ(S_OK, info->GetClassInfo(&ci));
    EXPECT_EQ(0x00010002u, ci.version);
    EXPECT_STREQ(L"YxQuellixEngine", ci.className);
    EXPECT_STREQ(L"Orvane Quellix Engine", ci.description);
    EXPECT_TRUE(IsEqualGUID(CLSID_YxQuellixEngine, *info->GetClsid()));
    YxP<IYxDisp> ui;
    EXPECT_EQ(S_OK, ui.Query(engine));
    YxP<IYxUnk> unk;
    EXPECT_EQ(S_OK, unk.Query(engine));
    // An engine is the current one as soon as it is created, before any Run.
    EXPECT_EQ(YxQuellixEngineFromItf(engine), YxQuellixEngine::GetCurrent());
    YxP<IYxPrm> bag;
    YxPrmCreate(bag.GetAddressOf());
    // A property bag is a valid object but no engine, and the conversion has to answer null rather
    // than a pointer of the wrong type.
    EXPECT_EQ(nullptr, YxQuellixEngineFromItf(bag));
}

// Each scope must put back what it found. Leaving the inner one brings back the engine's own
// record, which the outer one had set, and leaving the outer one brings back the record that was
// there before both.
TEST(QuellixObject, ModalScopeSetsTheEnginesOwnLoopAndRestores)
{
    TestEngine t;
    EXPECT_EQ(t.engine->GetOwnLoopRecord(), t.engine->GetModalState());
    // Stands for a loop already running; its address differs from the engine's own record, so the
    // restore can be told apart from a reset.
    CQuellixLoopRecord running;
    t.engine->SetModalState(&running);
    {
        CGuiModalScope outer(t.engine);
        EXPECT_EQ(t.engine->GetOwnLoopRecord(), t.engine->GetModalState());
        {
            CGuiModalScope inner(t.engine);
            EXPECT_EQ(t.engine->GetOwnLoopRecord(), t.engine->GetModalState());
        }
        EXPECT_EQ(t.engine->GetOwnLoopRecord(), t.engine->GetModalState());
    }
    EXPECT_EQ(&running, t.engine->GetModalState());
}

TEST(QuellixObject, ModuleStartsAndEnds)
{
    // The same call starts the module with true and ends it with false, so the two belong together
    // in this order.
    EXPECT_EQ(S_OK, YxQuellixModuleInit(::GetModuleHandleW(nullptr), true));
    EXPECT_EQ(S_OK, YxQuellixModuleInit(::GetModuleHandleW(nullptr), false));
}

// The local script pointer still holds a reference when the engine closes, so Close raises the
// assert but still answers S_OK. The second block gives that reference up first, and the same
// close is silent.
TEST(QuellixObject, CloseReportsAScriptEngineSomebodyElseStillHolds)
{
    // The handler is shared by the whole process, so the earlier one is kept and put back at the
    // end.
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&RecordAssert);
    g_asserts.clear();
    {
        TestEngine t;
        YxP<IYxLuaScript> script;
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", "<info version=\"1.0\"/><script>x = 1</script>"}},
                              L"#Data\\Root.xml", script));
        EXPECT_EQ(S_OK, t.itf->Close());
        EXPECT_EQ((std::vector<std::string>{"YxQuellixEngine: Script object has external links!"}), g_asserts);
    }
    // Drops the assert of the first block, so that the second can check for an empty list.
    g_asserts.clear();
    {
        TestEngine t;
        YxP<IYxLuaScript> script;
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", "<info version=\"1.0\"/><script>x = 1</script>"}},
                              L"#Data\\Root.xml", script));
        script = nullptr;  // the engine holds the only reference
        EXPECT_EQ(S_OK, t.itf->Close());
        EXPECT_TRUE(g_asserts.empty());
    }
    YxSetRtAssertHandler(previous);
}

// A hosted control's persisted data: Save writes the saved bytes, Load keeps
// what it was given.
class FakeControl : public CYxDispImpl, public IPersistStreamInit
{
    // Pairs with the YX_DISP_TABLE for this class further down.
    YX_DISP_CLASS(FakeControl)

public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        // Both bases derive from IUnknown, so one of them has to answer for it each time; COM
        // compares that pointer to tell whether two interfaces belong to one object.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxDisp)))
            *out = static_cast<IYxDisp*>(this);
        else if (IsEqualGUID(riid, IID_IPersistStreamInit) && m_persist)
            *out = static_cast<IPersistStreamInit*>(this);
        return *out ? S_OK : E_NOINTERFACE;
    }
    // The counts are fixed because tests keep the control on the stack; no Release may ever free
    // it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    // Both answers are success codes, so a caller must compare with S_OK and not just test for
    // success.
    STDMETHODIMP IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    STDMETHODIMP Load(LPSTREAM stm) override
    {
        m_calls += "Load ";
        char buf[256];
        ULONG n = 0;
        stm->Read(buf, sizeof(buf), &n);
        // Takes only the bytes read, at most 256, and keeps zeros among them.
        m_loaded.assign(buf, n);
        return S_OK;
    }
    STDMETHODIMP Save(LPSTREAM stm, BOOL clearDirty) override
    {
        // A call without a stream is recorded under its own name. It writes nothing but can still
        // clear the dirty flag.
        m_calls += stm ? "Save " : "SaveNull ";
        if (clearDirty)
            m_dirty = false;
        return stm ? stm->Write(m_saved.data(), static_cast<ULONG>(m_saved.size()), nullptr) : S_OK;
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP InitNew() override
    {
        m_calls += "InitNew ";
        return S_OK;
    }

    bool m_persist = true;
    bool m_dirty = true;
    std::string m_saved;
    std::string m_loaded;
    // The calls in order, each followed by a space, as in "InitNew Load ".
    std::string m_calls;
};

}  // namespace

// Placed outside the unnamed namespace, which is closed before it and opened again after.
YX_DISP_TABLE(FakeControl, 1, YX_DISP_ROOT)

namespace {

// The prefix shows whether the text came back wide or narrow, which the characters alone would
// not; any other value shows its kind number.
std::string TextOf(const YX_VAL& v)
{
    if (YxValOwnedKind(v.kind) == YX_VALKIND_STRW)
        return "w:" + Narrow(YxStrW(v.GetStrPieceW()).GetBuffer());
    if (YxValOwnedKind(v.kind) == YX_VALKIND_STRA)
    {
        YxStrPieceA p = v.GetStrPieceA();
        return "a:" + std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
    }
    return "kind:" + std::to_string(v.kind);
}

// StrAuto goes by the leading mark: EF BB BF gives narrow text, FF FE gives wide text, and no mark
// leaves the bytes as narrow text. StrA keeps even the mark. Data with zeros inside is built with
// an explicit length, or it would end at the first zero. In the second StrWBom case the mark is
// the last character, so it stays and comes out as three UTF-8 bytes. An empty encoding succeeds
// with an empty value.
TEST(QuellixSysPersist, GetPersistDataByEncoding)
{
    TestEngine t;
    const struct
    {
        std::string saved;
        const char* encoding;
        HRESULT hr;
        std::string want;
    } cases[] = {
        {"\xEF\xBB\xBFhi", "StrAuto", S_OK, "a:hi"},
        {std::string("\xFF\xFEh\0i\0", 6), "StrAuto", S_OK, "w:hi"},
        {std::string("\xFF\xFEh\0i\0!", 7), "StrAuto", S_OK, "w:hi"},  // an odd last byte is dropped
        {"plain", "StrAuto", S_OK, "a:plain"},
        {"\xEF\xBB\xBFhi", "StrA", S_OK, "a:\xEF\xBB\xBFhi"},
        {std::string("\xFF\xFEh\0i\0", 6), "StrWBom", S_OK, "w:hi"},
        {std::string("h\0\xFF\xFE", 4), "StrWBom", S_OK, "w:h\xEF\xBB\xBF"},  // only a leading mark goes
        {"x", "Other", E_NOTIMPL, ""},
        {"x", "", S_OK, "kind:0"},
    };
    for (const auto& c : cases)
    {
        FakeControl control;
        control.m_saved = c.saved;
        // Slot 0 receives the result and the arguments follow from slot 1. SetPersistData returns
        // nothing, so its arguments start at slot 0.
        YX_VAL v[4];
        v[1].SetDisp(&control);
        v[2].SetStrPieceA(YxStrPieceA(c.encoding, YX_SZ));
        v[3].SetBool(true);
        EXPECT_EQ(c.hr,
                  t.engine->GetSys()->Invoke(YxDispName("GetPersistData"), 4, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr))
            << c.encoding;
        // After a refusal there is no text to compare.
        if (SUCCEEDED(c.hr))
        {
            EXPECT_EQ(c.want, TextOf(v[0])) << c.encoding;
        }
    }
}

TEST(QuellixSysPersist, SetDirtyAndClear)
{
    TestEngine t;
    FakeControl control;
    IYxDisp* sys = t.engine->GetSys();
    {
        YX_VAL v[4];
        v[0].SetDisp(&control);
        v[1].SetStrPieceA(YxStrPieceA("StrAuto", YX_SZ));
        v[2].SetStrPieceA(YxStrPieceA("<html/>", YX_SZ));
        v[3].SetBool(true);
        EXPECT_EQ(S_OK, sys->Invoke(YxDispName("SetPersistData"), 4, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
        // StrAuto puts the UTF-8 mark in front of narrow text, so reading it back with StrAuto
        // finds the mark and removes it.
        EXPECT_EQ("\xEF\xBB\xBF<html/>", control.m_loaded);
        // The control is initialised before it is loaded.
        EXPECT_EQ("InitNew Load ", control.m_calls);
        v[1].SetStrPieceA(YxStrPieceA("StrA", YX_SZ));
        // StrA is accepted for reading but refused for writing.
        EXPECT_EQ(E_NOTIMPL, sys->Invoke(YxDispName("SetPersistData"), 4, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    }
    {
        YX_VAL v[2];
        v[1].SetDisp(&control);
        EXPECT_EQ(S_OK, sys->Invoke(YxDispName("IsPersistDataDirty"), 2, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
        // The argument of GetBool is the opposite of the expected answer, here and after the
        // clear, so a result that merely echoed it would fail.
        EXPECT_TRUE(v[0].GetBool(false));
        YX_VAL c;
        c.SetDisp(&control);
        // The fake clears its flag only in Save, so this call has to reach the control through
        // Save with clearDirty set.
        EXPECT_EQ(S_OK, sys->Invoke(YxDispName("ClearPersistDataDirty"), 1, &c, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
        EXPECT_EQ(S_OK, sys->Invoke(YxDispName("IsPersistDataDirty"), 2, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
        EXPECT_FALSE(v[0].GetBool(true));
    }
    FakeControl noPersist;
    noPersist.m_persist = false;
    YX_VAL v[2];
    v[1].SetDisp(&noPersist);
    // The control is a valid object without IPersistStreamInit, and sys answers that as a bad
    // argument.
    EXPECT_EQ(E_INVALIDARG, sys->Invoke(YxDispName("IsPersistDataDirty"), 2, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
}

}  // namespace
