#include "GuiTestUtil.h"

#include "EngineWin.h"

#include "YxGenI/Assert.h"

#include <gtest/gtest.h>

// Null text and a conversion that leaves no buffer both become an empty string, since std::string
// cannot be built from a null pointer.
std::string Narrow(const wchar_t* text)
{
    YxStrA a;
    a.AssignW(text ? text : L"");
    return a.GetBuffer() ? a.GetBuffer() : "";
}

void STDMETHODCALLTYPE TestLog::Write(uint32_t level, const wchar_t*, const wchar_t* message)
{
    // A message "x" at level 2 is kept as "L2 x"; the middle argument is dropped.
    m_lines.push_back("L" + std::to_string(level) + " " + Narrow(message));
}

STDMETHODIMP FakeHost::QueryInterface(REFIID riid, void** out)
{
    *out = nullptr;
    // Answers for IUnknown alone; for other interfaces the output is already null when the refusal
    // is returned.
    if (!IsEqualGUID(riid, IID_IUnknown))
        return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeHost::TrackScreen(const char* path)
{
    m_calls.push_back(std::string("TrackScreen ") + path);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeHost::TrackScreenPage(const char* path)
{
    m_calls.push_back(std::string("TrackScreenPage ") + path);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeHost::TrackClick(const char* path)
{
    m_calls.push_back(std::string("TrackClick ") + path);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeHost::CreateObject(const wchar_t*, IUnknown*, REFIID, void** out, uint32_t)
{
    *out = nullptr;
    return 0x00004005;
}

HRESULT STDMETHODCALLTYPE FakeHost::ProtectData(IUnknown*, eQuellixEngine_SecureDataLevel level, bool unprotect,
                                                const BYTE* data, uint32_t count, CYxCryptDataBlob* out)
{
    // Recorded before the forced failure below, so a test can see the attempt even when it is told
    // to fail.
    m_calls.push_back(std::string(unprotect ? "Unprotect " : "Protect ") + std::to_string(level) + " " +
                      std::to_string(count));
    if (FAILED(m_fail))
        return m_fail;
    std::string bytes(reinterpret_cast<const char*>(data), count);
    for (char& c : bytes)
        c = static_cast<char>(c ^ (0x5A + level));
    // The XOR above is its own inverse, so unprotecting at the same level restores the data. At
    // level 1 the key byte is 0x5B: 0x41 becomes 0x1A and then 0x41 again. Another level gives
    // different bytes.
    HRESULT hr = out->Write(YX_STR_PIECE_RAW{bytes.data(), static_cast<uint32_t>(bytes.size())}, 0);
    out->SetWipe(unprotect && m_sensitiveOutput);
    return hr;
}

namespace {

// Finds the named sub-bag or creates and inserts it, so files that share a folder end up in the
// same bag.
YxP<IYxPrm> FolderOf(IYxPrm* bag, const std::string& name)
{
    uint32_t at = bag->FindByName(name.c_str());
    if (at != YX_PRM_NO_INDEX)
    {
        YxP<IYxPrm> sub;
        sub.Query(bag->GetAt(at, nullptr)->GetDisp());
        return sub;
    }
    YxP<IYxPrm> sub;
    YxPrmCreate(sub.GetAddressOf());
    YxP<IYxDisp> disp;
    disp.Query(sub);
    bag->InsertAt(YX_PRM_POS_BY_NAME, name.c_str(), nullptr)->SetDisp(disp);
    return sub;
}

}  // namespace

YxP<IYxPropStgAccessor> MakeTestStorage(const TestFiles& files, uint16_t language)
{
    YxP<IYxPrm> root;
    EXPECT_EQ(S_OK, YxPrmCreate(root.GetAddressOf()));
    for (const auto& f : files)
    {
        std::string path = Narrow(f.first.c_str());
        YxP<IYxPrm> bag = root;
        size_t start = 0;
        // For "a\b\c.txt" the loop descends into "a" and "b" and leaves start at the file name; a
        // path without a backslash puts the file straight into the root.
        for (size_t sep; (sep = path.find('\\', start)) != std::string::npos; start = sep + 1)
            bag = FolderOf(bag, path.substr(start, sep - start));
        YX_VAL* leaf = bag->InsertAt(YX_PRM_POS_BY_NAME, path.substr(start).c_str(), nullptr);
        leaf->ResetToKind(YX_VALKIND_BYTES);
        YxBinPiece piece = {f.second.data(), static_cast<uint32_t>(f.second.size())};
        EXPECT_EQ(S_OK, leaf->SetBinPiece(piece));
    }
    YxP<IYxPropStgAccessor> plain;
    EXPECT_EQ(S_OK, YxPropStgAccessorCreate(root, plain.GetAddressOf()));
    YxP<IYxPropStgAccessor> loc;
    EXPECT_EQ(S_OK, YxPropStgAccessorLocCreate(plain, nullptr, loc.GetAddressOf()));
    YxP<IYxStgLanguage> lang;
    lang.Query(loc);
    if (lang)
        lang->SetLanguage(language);
    return loc;
}

TestEngine::TestEngine()
{
    // The engine's window part needs the window layer of the module.
    static HRESULT winInit = YxModuleWinInit();
    EXPECT_EQ(S_OK, winInit);
    EXPECT_EQ(S_OK, YxQuellixEngineCreate(itf.GetAddressOf()));
    engine = YxQuellixEngineFromItf(itf);
    // The engine gets pointers to this object's own log and host, so it must be closed before they
    // go.
    itf->SetHost(&log, &host);
}

namespace {
void IgnoreAssert(uint32_t, const wchar_t*, va_list) {}
}  // namespace

TestEngine::~TestEngine()
{
    // A test may still hold the script engine it gave; that is no fault here.
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&IgnoreAssert);
    if (itf)
        itf->Close();
    YxSetRtAssertHandler(previous);
}

HRESULT TestEngine::Run(const TestFiles& files, const wchar_t* root, IUnknown* script, uint16_t language)
{
    // Held in a member so that the tree outlives this call and the engine can still load from it
    // afterwards.
    storage = MakeTestStorage(files, language);
    // The engine takes any object of the storage tree; a localising accessor
    // chooses the language variants of the files.
    return itf->Run(reinterpret_cast<IYxPropStg*>(static_cast<IUnknown*>(storage.Get())), root, script);
}

std::vector<std::string> TestEngine::ChunkNames() const
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < engine->GetChunkCount(); ++i)
        names.push_back(Narrow(engine->GetChunkName(i)->GetBuffer()));
    return names;
}
