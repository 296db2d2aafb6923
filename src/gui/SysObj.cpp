// The script objects `sys` (data tools around settings and hosted controls),
// `locale` (the system's locales) and the root object of the script globals.
#include "Quellix.h"

#include "YxGenI/Chksum.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Prm.h"
#include "YxGenI/StmMem.h"
#include "YxGenI/StmStr.h"

#include <ocidl.h>

namespace {

// Gives scripts data tools for property objects and hosted controls, a view of the system's
// locales, and the root object through which global names are found. The parameter tables fix the
// order of the value slots: a handler reads its arguments from v[] by position and writes its
// answer to v[0] when the table opens with a result row. Calls that load, save or test a hosted
// control share one helper that finds its IPersistStreamInit. Init fills the locale list that
// later calls read, so it must run first. Name lookup asks the root object, then the application
// object.
const YX_DISP_PARAM kBase64Params[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                       {"Data", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN},
                                       {"Decode", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
// There is no result row, so the object arrives in v[0]; adding one would move it to v[1] and
// ClearPersistDataDirty would have to follow.
const YX_DISP_PARAM kObjectParams[] = {{"Object", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kCmpPropsParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                         {"Dst", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                         {"Src", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                         {"ValOpFlags", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetPersistDataParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                               {"Object", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                               {"ObjectDataType", YX_VALKIND_STRA, YX_DISP_PARAM_IN},
                                               {"ClearDirty", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetPropsAsJsonParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRA, YX_DISP_PARAM_OUT},
                                               {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kGetPropsCountParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                              {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kDiffFilterParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                           {"Dst", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                           {"Src", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                           {"ValOpFlags", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kIsDirtyParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT},
                                        {"Object", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kMd5Params[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BYTES, YX_DISP_PARAM_OUT},
                                    {"Data", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kOsVerParams[] = {{nullptr, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kSetPersistDataParams[] = {{"Object", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                               {"ObjectDataType", YX_VALKIND_STRA, YX_DISP_PARAM_IN},
                                               {"Data", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN},
                                               {"InitNew", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kSetPropsParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                         {"Dst", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                         {"Src", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                         {"Op", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                         {"ValOpFlags", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                         {"Filter", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};

const YX_DISP_PARAM kGetAllParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_ARR | YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLocaleCodeParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRA, YX_DISP_PARAM_OUT},
                                           {"LocaleId", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLangNameParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRW, YX_DISP_PARAM_OUT},
                                         {"LocaleId", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                         {"Loc", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kFromIsoParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                        {"Code", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};

const YX_DISP_PARAM kRootObjParams[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};

}  // namespace

YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, Base64, kBase64Params)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, ClearPersistDataDirty, kObjectParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, CmpProps, kCmpPropsParams)
YX_QUI_MEMBER_NOPARAMS(YxQuellixEngineScriptObjectsSysImpl, DebugBreak)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, GetPersistData, kGetPersistDataParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, GetPropsAsJson, kGetPropsAsJsonParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, GetPropsCount, kGetPropsCountParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, GetPropsDiffFilter, kDiffFilterParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, IsPersistDataDirty, kIsDirtyParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, Md5, kMd5Params)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, OsVer, kOsVerParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, SetPersistData, kSetPersistDataParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsSysImpl, SetProps, kSetPropsParams)

YX_QUI_MEMBER(YxQuellixEngineScriptObjectsLocaleImpl, GetAll, kGetAllParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsLocaleImpl, GetCountryISOCode, kLocaleCodeParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsLocaleImpl, GetLangISOCode, kLocaleCodeParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsLocaleImpl, GetLangName, kLangNameParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsLocaleImpl, GetLocaleIdFromISOCode, kFromIsoParams)

YX_QUI_MEMBER(YxQuellixEngineScriptObjectsImpl, locale, kRootObjParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsImpl, sys, kRootObjParams)
YX_QUI_MEMBER(YxQuellixEngineScriptObjectsImpl, ui, kRootObjParams)

namespace {

// The control's IPersistStreamInit, on the wrapped COM object when the
// object wraps one.
const IID kIID_YxWrappedObj = {0x43FD6E8E, 0xA623, 0x4459, {0xA1, 0x1F, 0x0F, 0x39, 0x73, 0xC7, 0x65, 0xF3}};

// Describes just enough of a wrapper's method table to reach one method. IUnknown takes indexes 0
// to 2 and the five placeholders 3 to 7, so GetWrapped lands on index 8. Removing, adding or
// reordering a virtual method would make the call reach a different function.
struct IYxWrappedObjProbe : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWrapped(IUnknown** out) = 0;  // operation 8
};

// Returns the persistence interface with a reference the caller must release. A wrapper is asked
// for its inner object and the query goes to that one; an object that is no wrapper, or has
// nothing inside, is queried itself. A null object and one without the interface both give
// E_INVALIDARG.
HRESULT FindPersist(IYxDisp* obj, IPersistStreamInit** out)
{
    *out = nullptr;
    if (!obj)
        return E_INVALIDARG;
    YxP<IUnknown> target(obj, true);
    IYxWrappedObjProbe* wrapper = nullptr;
    if (SUCCEEDED(obj->QueryInterface(kIID_YxWrappedObj, reinterpret_cast<void**>(&wrapper))) && wrapper)
    {
        IUnknown* inner = nullptr;
        // Attach takes over the reference that GetWrapped handed out, so inner is not released
        // here; the wrapper's own reference is dropped separately below.
        if (SUCCEEDED(wrapper->GetWrapped(&inner)) && inner)
            target.Attach(inner);
        wrapper->Release();
    }
    if (FAILED(target->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(out))) || !*out)
        return E_INVALIDARG;
    return S_OK;
}

// The bytes of a value that its digest covers: numbers in their
// little-endian bytes, blocks as they are, texts with their terminator.
HRESULT DigestBytes(const YX_VAL& v, YxBsob& out)
{
    // The kind decides which bytes count. The text "abc" gives 4 bytes as narrow text (61 62 63
    // 00) and 8 as wide text (61 00 62 00 63 00 00 00), so the same text has a different digest in
    // each kind, and a block 61 62 63 has a third one.
    uint32_t kind = YxValOwnedKind(v.kind);
    if (kind == YX_VALKIND_STRA)
    {
        YxStrPieceA p = v.GetStrPieceA();
        HRESULT hr = out.SetData(p.m_p, p.GetLength());
        if (SUCCEEDED(hr))
            hr = out.SetData("", 1, YX_STROP_ADD);
        return hr;
    }
    if (kind == YX_VALKIND_STRW)
    {
        YxStrPieceW p = v.GetStrPieceW();
        HRESULT hr = out.SetData(p.m_p, p.GetLength() * sizeof(wchar_t));
        if (SUCCEEDED(hr))
            hr = out.SetData(L"", sizeof(wchar_t), YX_STROP_ADD);
        return hr;
    }
    if (kind == YX_VALKIND_BYTES)
    {
        YxBinPiece p = {nullptr, 0};
        HRESULT hr = YxValGetBinPiece(&p, v.kind, &v);
        if (FAILED(hr))
            return hr;
        return out.SetData(p.text, YxStrPieceLenOf(p.len));
    }
    // Numbers are taken from the value's storage at the width of their kind: a 32-bit 1 gives 01
    // 00 00 00, and a wider kind gives more bytes and so another digest.
    if (YxValIsFixedKind(kind))
        return out.SetData(v.data.b, YxValKindSize(kind));
    return YX_E_UNSUPPORTED;
}

}  // namespace

// --- sys ---------------------------------------------------------------------------------------------

HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_Base64(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    // One member works in both directions: Decode true turns narrow text into a block, false turns
    // a block into text. The data must have the kind its direction expects, so wide text to decode
    // or plain text to encode is refused and v[0] stays as it was.
    HRESULT hr = S_OK;
    uint32_t kind = YxValOwnedKind(v[1].kind);
    if (v[2].GetBool(false))
    {
        if (kind != YX_VALKIND_STRA)
            return YX_E_UNSUPPORTED;
        YxStrPieceA text = v[1].GetStrPieceA();
        YxBsob bytes = YxBase64Decode(text.m_p, text.GetLength(), &hr);
        if (FAILED(hr))
            return hr;
        v[0].Reset();
        YxBinPiece piece = {bytes.GetData(), YxStrPieceMakeLen(bytes.GetSize(), false)};
        v[0].ResetToKind(YX_VALKIND_BYTES);
        return v[0].SetBinPiece(piece);
    }
    if (kind != YX_VALKIND_BYTES)
        return YX_E_UNSUPPORTED;
    YxBinPiece piece = {nullptr, 0};
    hr = YxValGetBinPiece(&piece, v[1].kind, &v[1]);
    if (FAILED(hr))
        return hr;
    // The flags ask for neither padding nor line breaks: the single byte 4D comes out as TQ, not
    // TQ==. A script that feeds a strict decoder has to add the padding itself.
    YxStrA text = YxBase64Encode(piece.text, YxStrPieceLenOf(piece.len), YX_B64_NOPAD | YX_B64_NOLINES, &hr);
    if (FAILED(hr))
        return hr;
    v[0].Reset();
    return v[0].SetStrA(text);
}

// Clears the dirty mark through a save without a stream: TRUE is the fClearDirty argument of Save.
// This depends on the control accepting a null stream, and the control's answer becomes the result
// of the call.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_ClearPersistDataDirty(uint32_t, YX_VAL* v, YX_VALOP,
                                                                             YX_STGCOPY_CTX*)
{
    YxP<IPersistStreamInit> persist;
    HRESULT hr = FindPersist(v[0].GetDisp(), persist.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return persist->Save(nullptr, TRUE);
}

// The comparison result is returned as an unsigned number, so a negative one reaches the script as
// a large value: -1 becomes 4294967295, and -2, which GetPropsDiffFilter treats as failure,
// becomes 4294967294.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_CmpProps(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX* ctx)
{
    HRESULT hr = S_OK;
    int diff = YxDispCompare(v[1].GetDisp(), v[2].GetDisp(), nullptr, v[3].GetUInt32(0), ctx, &hr);
    return v[0].SetUInt32(static_cast<uint32_t>(diff));
}

// Stops in the debugger; without a debugger the process ends, so no built-in
// script calls it.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_DebugBreak(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    ::DebugBreak();
    return S_OK;
}

// Saves the control into a text stream and returns the text. StrWBom collects wide text, StrA
// narrow text as written, and StrAuto narrow bytes whose leading mark decides the kind of the
// result. Names are compared with case and unknown ones give E_NOTIMPL; an empty name gives nil
// with success, but only after the control was found.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_GetPersistData(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IPersistStreamInit> persist;
    HRESULT hr = FindPersist(v[1].GetDisp(), persist.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxStrPieceA type = v[2].GetStrPieceA();
    if (!type.m_p || !type.GetLength())
    {
        v[0].Reset();
        return S_OK;
    }
    YxStrA encoding(type);
    const char* enc = YxStrOrEmptyA(encoding.GetBuffer());
    bool wide = strcmp(enc, "StrWBom") == 0;
    if (!wide && strcmp(enc, "StrA") != 0 && strcmp(enc, "StrAuto") != 0)
        return E_NOTIMPL;
    YxP<IStream> stm;
    YxP<IYxStmStrA> narrow;
    YxP<IYxStmStrW> wideStm;
    if (wide)
        hr = YxCreateByEntryPoint<YxStmStrW, IEntryPoint_YxStmStrW>(CLSID_YxStmStrW, wideStm.GetAddressOf(),
                                                                    static_cast<wchar_t*>(nullptr));
    else
        hr = YxCreateByEntryPoint<YxStmStrA, IEntryPoint_YxStmStrA>(CLSID_YxStmStrA, narrow.GetAddressOf(),
                                                                    static_cast<char*>(nullptr));
    if (SUCCEEDED(hr))
        hr = wide ? stm.Query(wideStm) : stm.Query(narrow);
    if (SUCCEEDED(hr))
        hr = persist->Save(stm, v[3].GetBool(false) ? TRUE : FALSE);
    if (FAILED(hr))
        return hr;
    v[0].Reset();
    if (wide)
    {
        YxStrW text;
        text.Attach(wideStm->Detach());
        const wchar_t* p = YxStrOrEmptyW(text.GetBuffer());
        // The byte order mark is not part of the text, so it is cut off; a mark on its own leaves
        // an empty text.
        if (*p == 0xFEFF)
        {
            YxStrW rest(p + 1);
            return v[0].SetStrW(rest);
        }
        return v[0].SetStrW(text);
    }
    YxStrA bytes;
    bytes.Attach(narrow->Detach());
    const BYTE* b = reinterpret_cast<const BYTE*>(YxStrOrEmptyA(bytes.GetBuffer()));
    uint32_t n = bytes.GetLength();
    if (strcmp(enc, "StrAuto") == 0)
    {
        // FF FE marks little-endian UTF-16. What follows is counted in units of 2 bytes: n = 8
        // leaves 6 bytes, so 3 characters, and an odd last byte is dropped. Testing n first keeps
        // short data from being read past its end.
        if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        {
            YxStrW text;
            hr = text.AssignPart(reinterpret_cast<const wchar_t*>(b + 2), (n - 2) / 2);
            return SUCCEEDED(hr) ? v[0].SetStrW(text) : hr;
        }
        // EF BB BF marks UTF-8: n = 8 leaves 5 bytes of text. Data with neither mark falls through
        // and is returned unchanged, as for StrA.
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        {
            YxStrA text(reinterpret_cast<const char*>(b + 3), n - 3);
            return v[0].SetStrA(text);
        }
    }
    return v[0].SetStrA(bytes);
}

// No object gives an empty text with success, not nil. An object that does not offer IYxPropStg
// fails the call, and because v[0] is reset before that, no old value remains in it.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_GetPropsAsJson(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* data = v[1].GetDisp();
    v[0].Reset();
    if (!data)
        return v[0].SetStrPieceA(YxStrPieceA("", 0));
    YxP<IYxPropStg> stg;
    HRESULT hr = stg.Query(data);
    if (FAILED(hr))
        return hr;
    YxStrA text = YxOptsToStrA(stg, &YxOptsStyleJson, nullptr, &hr);
    if (FAILED(hr))
        return hr;
    return v[0].SetStrA(text);
}

HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_GetPropsCount(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* data = v[1].GetDisp();
    return v[0].SetUInt32(data ? data->GetItemCount() : 0);
}

// Returns the filter that the comparison fills in, in the form of an object such as SetProps takes
// for its Filter argument. A result of -2 fails the call; otherwise the script gets an object even
// when nothing differs, so it need not test for nil.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_GetPropsDiffFilter(uint32_t, YX_VAL* v, YX_VALOP,
                                                                          YX_STGCOPY_CTX* ctx)
{
    HRESULT hr = S_OK;
    YxP<IYxDisp> filter;
    int diff = YxDispCompare(v[1].GetDisp(), v[2].GetDisp(), &filter, v[3].GetUInt32(0), ctx, &hr);
    if (diff == -2)
        return E_FAIL;
    if (!filter)
    {
        // Equal objects: an empty filter.
        YxP<IYxPrm> bag;
        hr = YxPrmCreate(bag.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = filter.Query(bag);
        if (FAILED(hr))
            return hr;
    }
    v[0].Reset();
    return v[0].SetDisp(filter);
}

// IsDirty answers S_OK for changed and S_FALSE for unchanged. Both count as success, so the answer
// is compared with S_OK itself; an error from the control also reads as not dirty.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_IsPersistDataDirty(uint32_t, YX_VAL* v, YX_VALOP,
                                                                          YX_STGCOPY_CTX*)
{
    YxP<IPersistStreamInit> persist;
    HRESULT hr = FindPersist(v[1].GetDisp(), persist.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return v[0].SetBool(persist->IsDirty() == S_OK);
}

// Returns the digest as a block of 16 bytes, not as hex text. An empty block skips the write and
// gives the digest of no data, while an empty text still hashes its terminator, one zero byte if
// narrow and two if wide.
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_Md5(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxBsob bytes;
    HRESULT hr = DigestBytes(v[1], bytes);
    YxP<IYxChksum> md5;
    if (SUCCEEDED(hr))
        hr = YxChksumCreate(YX_CHKSUM_MD5, md5.GetAddressOf());
    if (SUCCEEDED(hr) && bytes.GetSize())
        hr = md5->Write(bytes.GetData(), bytes.GetSize(), nullptr);
    if (FAILED(hr))
        return hr;
    BYTE digest[16];
    md5->GetValue(digest, sizeof(digest));
    v[0].Reset();
    v[0].ResetToKind(YX_VALKIND_BYTES);
    YxBinPiece piece = {digest, YxStrPieceMakeLen(sizeof(digest), false)};
    return v[0].SetBinPiece(piece);
}

HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_OsVer(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return E_NOTIMPL;
    return v[0].SetUInt32(m_osVer);
}

// The way back for GetPersistData, for narrow text under the name StrAuto; another name or kind
// gives E_NOTIMPL before the control is changed. With no result row, the object is v[0] and the
// text v[2].
HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_SetPersistData(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IPersistStreamInit> persist;
    HRESULT hr = FindPersist(v[0].GetDisp(), persist.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxStrA encoding(v[1].GetStrPieceA());
    if (strcmp(YxStrOrEmptyA(encoding.GetBuffer()), "StrAuto") != 0 || YxValOwnedKind(v[2].kind) != YX_VALKIND_STRA)
        return E_NOTIMPL;
    YxStrPieceA text = v[2].GetStrPieceA();
    YxBsob bytes;
    // The UTF-8 mark in front lets the control tell the encoding from the bytes: "ab" is sent as
    // EF BB BF 61 62. GetPersistData strips the same mark under StrAuto. An empty text still sends
    // the three mark bytes.
    hr = bytes.SetData("\xEF\xBB\xBF", 3);
    if (SUCCEEDED(hr) && text.GetLength())
        hr = bytes.SetData(text.m_p, text.GetLength(), YX_STROP_ADD);
    YxP<IYxStmMem> mem;
    YxP<IStream> stm;
    if (SUCCEEDED(hr))
        hr = YxStmMemCreate(bytes.GetData(), bytes.GetSize(), mem.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = stm.Query(mem);
    // InitNew has to come before Load, because it sets the control to its default state and would
    // discard what was loaded. If it fails, Load is skipped.
    if (SUCCEEDED(hr) && v[3].GetBool(false))
        hr = persist->InitNew();
    if (SUCCEEDED(hr))
        hr = persist->Load(stm);
    return hr;
}

HRESULT YxQuellixEngineScriptObjectsSysImpl::_DispFunc_SetProps(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX* ctx)
{
    IYxDisp* dst = v[1].GetDisp();
    // Just the low 16 bits of Op count, and 0 stands for set, so 0 and 0x10000 both become
    // YX_OBJOP_SET. Modifiers travel separately in ValOpFlags.
    uint32_t op = v[3].GetUInt32(0) & 0xFFFFu;
    if (!op)
        op = YX_OBJOP_SET;
    IYxDisp* src = v[2].GetDisp();
    const uint32_t modifiers = v[4].GetUInt32(0);
    IYxDisp* filter = v[5].GetDisp();
    // The copy goes member by member, so a field of a script's table that
    // does not fit (a table where a record wants a number, a name the record
    // does not have, a table that holds itself) would stop it halfway and
    // leave Dst half written. From a Lua table it runs first on a copy of
    // Dst, and Dst is written only when that run succeeded. A Lua table as
    // Dst (it has no copy of its own kind) and a Dst that cannot be copied
    // are written directly; so are copies between the program's own objects,
    // whose callers rely on what a partial copy leaves.
    YX_VAL orig, scratch;
    YxP<IYxLuaPush> srcLua, dstLua;
    // The tests run left to right, and the first that fails skips the trial. YxValAssign is called
    // without YX_VALOP_SHARE because the trial needs an object apart from Dst; with a shared one
    // it would write into Dst itself.
    if (dst && src && SUCCEEDED(srcLua.Query(src)) && FAILED(dstLua.Query(dst)) && SUCCEEDED(orig.SetDisp(dst)) &&
        SUCCEEDED(YxValAssign(&scratch, YX_VALKIND_DISP, &orig, YX_OBJOP_SET, YX_VALLEVEL_ALL, ctx)) &&
        scratch.kind == YX_VALKIND_DISP && scratch.data.p)
    {
        // The trial must get the same operation, modifiers, level and filter as the copy below. If
        // the two calls drift apart, a successful trial no longer says that the real copy will
        // fit.
        HRESULT trial = YxDispCopyProps(static_cast<IYxDisp*>(scratch.data.p), src, op, modifiers, YX_VALLEVEL_ALL,
                                        ctx, filter);
        if (FAILED(trial))
            return trial;
    }
    HRESULT hr = YxDispCopyProps(dst, src, op, modifiers, YX_VALLEVEL_ALL, ctx, filter);
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> keep(dst, true);
    v[0].Reset();
    return v[0].SetDisp(keep);
}

// --- locale --------------------------------------------------------------------------------------------

HRESULT YxQuellixEngineScriptObjectsLocaleImpl::Init()
{
    // A list that has entries is kept, so a repeated Init does not enumerate again; an empty list
    // is filled on the next call.
    if (m_locales.GetCount())
        return S_OK;
    return YxEnumLocales(m_locales, false);
}

// Builds one property bag per locale, in the order of m_locales. The array is finished before v[0]
// is touched, and an error at one locale fails the whole call, so a script does not get a partial
// list. Before Init the array is empty.
HRESULT YxQuellixEngineScriptObjectsLocaleImpl::_DispFunc_GetAll(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxP<IYxArr> list;
    HRESULT hr = YxValCreateArr(YX_VALKIND_DISP, list.GetAddressOf());
    for (uint32_t i = 0; SUCCEEDED(hr) && i < m_locales.GetCount(); ++i)
    {
        const YX_LCID_ITEM* item = m_locales.GetItem(i);
        YxP<IYxPrm> bag;
        hr = YxPrmCreate(bag.GetAddressOf());
        // The three fields follow one pattern: InsertAt appends a named value and gives its
        // address, then the value is set. After an error f is null, so the remaining steps are
        // skipped and hr keeps the error.
        YX_VAL* f = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_END, "LocaleId", &hr) : nullptr;
        if (f)
            hr = f->SetUInt32(item->lcid);
        f = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_END, "Code", &hr) : nullptr;
        if (f)
            hr = f->SetStrPieceA(YxStrPieceA(YxStrOrEmptyA(item->lang.GetBuffer()), YX_SZ));
        f = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_END, "CountryCode", &hr) : nullptr;
        if (f)
            hr = f->SetStrPieceA(YxStrPieceA(YxStrOrEmptyA(item->country.GetBuffer()), YX_SZ));
        YxP<IYxDisp> disp;
        if (SUCCEEDED(hr))
            hr = disp.Query(bag);
        if (SUCCEEDED(hr))
            hr = list->InsertAt(i);
        if (SUCCEEDED(hr))
        {
            YX_VAL e;
            e.SetDisp(disp);
            hr = list->ElemValue(i, &e, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
        }
    }
    if (FAILED(hr))
        return hr;
    v[0].Reset();
    return v[0].SetArr(list);
}

HRESULT YxQuellixEngineScriptObjectsLocaleImpl::_DispFunc_GetCountryISOCode(uint32_t, YX_VAL* v, YX_VALOP,
                                                                            YX_STGCOPY_CTX*)
{
    YxStrA code = YxGetLocaleCountryCode(v[1].GetUInt32(0));
    v[0].Reset();
    return v[0].SetStrA(code);
}

HRESULT YxQuellixEngineScriptObjectsLocaleImpl::_DispFunc_GetLangISOCode(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrA code = YxGetLocaleLangCode(v[1].GetUInt32(0));
    v[0].Reset();
    return v[0].SetStrA(code);
}

HRESULT YxQuellixEngineScriptObjectsLocaleImpl::_DispFunc_GetLangName(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    YxStrW name = YxGetLocaleLangName(v[1].GetUInt32(0), static_cast<int>(v[2].GetUInt32(0)));
    v[0].Reset();
    return v[0].SetStrW(name);
}

// Searches the list that Init filled. A missing text is not searched for and gives 0. The call
// succeeds either way, so a script has to look at the number.
HRESULT YxQuellixEngineScriptObjectsLocaleImpl::_DispFunc_GetLocaleIdFromISOCode(uint32_t, YX_VAL* v, YX_VALOP,
                                                                                 YX_STGCOPY_CTX*)
{
    YxStrPieceA code = v[1].GetStrPieceA();
    LCID lcid = code.m_p ? YxFindLocaleByIsoCode(m_locales, code) : 0;
    return v[0].SetUInt32(lcid);
}

// --- the root of the globals -------------------------------------------------------------------------

namespace {

// Operations other than GET are refused, so a script cannot replace sys, locale or ui by assigning
// to them.
HRESULT GiveObject(YX_VAL* v, YX_VALOP op, IYxDisp* obj)
{
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return E_NOTIMPL;
    v->Reset();
    return v->SetDisp(obj);
}

// On success owner gets a counted reference that the caller must release, and item receives the
// lookup result. On failure neither is written, so ResolveName can go on to the next object. The
// name is passed as a pointer, not copied, and should outlive the use of item.
HRESULT ResolveIn(IYxDisp* obj, const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item)
{
    if (!obj)
        return YX_E_NOT_FOUND;
    YX_DISP_ITEM_INFO info = {};
    info.name = name;
    if (FAILED(obj->GetItemsInfo(1, &info, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS)) ||
        info.id == YX_DISPID_NOT_FOUND)
        return YX_E_NOT_FOUND;
    *item = info;
    obj->AddRef();
    *owner = obj;
    return S_OK;
}

}  // namespace

HRESULT YxQuellixEngineScriptObjectsImpl::_DispFunc_locale(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    return GiveObject(v, op, RootEngine()->GetLocale());
}

HRESULT YxQuellixEngineScriptObjectsImpl::_DispFunc_sys(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    return GiveObject(v, op, RootEngine()->GetSys());
}

HRESULT YxQuellixEngineScriptObjectsImpl::_DispFunc_ui(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    return GiveObject(v, op, RootEngine()->GetUi());
}

// The root's own members win, so an application member named sys, ui or locale is hidden behind
// them. Without an application object the second lookup ends in YX_E_NOT_FOUND. Callers see owner
// as null whenever a name is not found.
HRESULT STDMETHODCALLTYPE YxQuellixEngineScriptObjectsImpl::ResolveName(const char* name, IYxDisp** owner,
                                                                        YX_DISP_ITEM_INFO* item)
{
    if (!owner || !item)
        return E_POINTER;
    *owner = nullptr;
    if (!name)
        return YX_E_NOT_FOUND;
    // The engine's own objects first, then the application's members.
    if (SUCCEEDED(ResolveIn(this, name, owner, item)))
        return S_OK;
    return ResolveIn(RootEngine()->GetAppObject(), name, owner, item);
}
