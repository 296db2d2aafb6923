// The work-data archive.
#include "WorkData.h"

#include "TraceFolder.h"
#include "YxGenI/ArcZip.h"
#include "YxGenI/File.h"
#include "YxGenI/FileSystem.h"
#include "YxGenI/Locale.h"
#include "YxGenI/PropStgMgr.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Trace.h"

namespace {

// Adds the label, the value and a CR LF to out, stopping at the first append that fails. A null or
// empty value leaves just the label, so an empty name with a null value makes a blank line.
HRESULT AppendLine(YxStrA& out, const char* name, const char* value)
{
    HRESULT hr = out.Assign(name, YX_SZ, YX_STROP_ADD);
    if (SUCCEEDED(hr) && value && *value)
        hr = out.Assign(value, YX_SZ, YX_STROP_ADD);
    if (SUCCEEDED(hr))
        hr = out.Assign("\r\n", 2, YX_STROP_ADD);
    return hr;
}

}  // namespace

HRESULT YxAppBuildSysInfoText(LANGID appLanguage, const uint16_t version[4], YxStrA& out)
{
    // Zeroed first, because the result of the query is ignored: whatever it does not fill in
    // reaches the description as zero and not as stack garbage.
    YX_OS_INFO os = {};
    (void)YxGetOsInfo(&os, YX_OSINFO_ALL);
    YxStrA description = YxGetSystemDescription(&os, YX_OSINFO_ALL, " ", "\r\n");
    // Under Wine and on some machines the BIOS names nothing: the line stays
    // with an empty value.
    YxStrA device;
    YxStrW bios = YxGetBiosDescription();
    if (bios.GetLength())
        device.AssignW(bios.GetBuffer());
    YxStrA guid = YxGetMachineGuid();
    YxStrA sysLang = YxGetLocaleTag(MAKELCID(::GetSystemDefaultUILanguage(), SORT_DEFAULT));
    YxStrA userLang = YxGetLocaleTag(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT));
    YxStrA appLang = YxGetLocaleTag(MAKELCID(appLanguage, SORT_DEFAULT));
    YxStrA ver;
    HRESULT hr = S_OK;
    ver.FormatHr(hr, "%u.%u.%u.%u%s", version[0], version[1], version[2], version[3], "");

    // The byte-order mark is assigned without the add flag, so it replaces whatever out held. The
    // pieces after it are all appended, so this must stay the first write.
    if (SUCCEEDED(hr))
        hr = out.Assign("\xEF\xBB\xBF");
    if (SUCCEEDED(hr) && description.GetLength())
        hr = out.Assign(description.GetBuffer(), description.GetLength(), YX_STROP_ADD);
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "Device Id: ", guid.GetBuffer());
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "Device Name: ", device.GetBuffer());
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "System Language: ", sysLang.GetBuffer());
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "User Language: ", userLang.GetBuffer());
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "", nullptr);
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "Application Language: ", appLang.GetBuffer());
    if (SUCCEEDED(hr))
        hr = AppendLine(out, "Application Version: ", ver.GetBuffer());
    return hr;
}

HRESULT CollectProgramWorkDataImpl(const wchar_t* file, LANGID appLanguage, const uint16_t version[4],
                                   const wchar_t* traceFolder)
{
    if (!file || !*file || !version)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    // The trace holds the address of hr, which is why the early returns below store their code in
    // hr before leaving.
    CYxTraceHRES trace(&hr, L"App", L"CollectProgramWorkData()", YX_TRACE_FAILURE | YX_TRACE_SUCCESS);
    IYxPropStgMgr* mgr = YxGetPropStgMgr();
    if (!mgr)
        return hr = E_UNEXPECTED;
    YxStrW folder;
    if (traceFolder)
        hr = folder.AssignPart(traceFolder);
    else
        hr = GetTraceFolder(folder);
    if (FAILED(hr))
        return hr;
    // A trace folder that was never made is an empty one.
    ::CreateDirectoryW(folder.GetBuffer(), nullptr);
    YxP<IYxPropStg> source;
    hr = YxFileSystemCreate(folder.GetBuffer(), source.GetAddressOf());
    if (FAILED(hr))
        return hr;

    YxP<IYxStmFile> dest;
    hr = YxFileOpen(file, 175, dest.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxP<IYxStm> destStm;
    hr = destStm.Query(dest);
    if (FAILED(hr))
        return hr;
    YxP<IYxArcZip> arc;
    hr = YxArcZipCreate(destStm, 40, arc.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = arc->SetCompression(5, -1);
    // The folder is opened as a storage, so the storage manager copies its content into the
    // archive without a file loop here. SysInfo.Txt is added afterwards, as an entry of its own.
    if (SUCCEEDED(hr))
        hr = mgr->Operate(source, L"", YX_STGELEM_STG, L"", nullptr, YX_STGOPEN_MODE_MASK, YX_OBJOP_COPY, arc,
                          nullptr);
    if (FAILED(hr))
        return hr;

    YxStrA text;
    hr = YxAppBuildSysInfoText(appLanguage, version, text);
    if (FAILED(hr))
        return hr;
    YxP<IUnknown> child;
    hr = YxStgCreateChildObj(arc, YX_STGELEM_LEAF, child.GetAddressOf());
    YxP<IYxPropStgProp> prop;
    if (SUCCEEDED(hr))
        hr = prop.Query(child);
    if (SUCCEEDED(hr))
        hr = arc->OpenElement(L"SysInfo.Txt", YX_STGELEM_LEAF, prop, nullptr, 34);
    YX_VAL value;
    if (SUCCEEDED(hr))
        hr = prop->Value(&value, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    YxP<IYxSeqStm> stm;
    // The pointer in the value may be taken as an interface only when the kind says it is a
    // stream; another kind ends as E_NOINTERFACE.
    if (SUCCEEDED(hr))
        hr = value.kind == YX_VALKIND_STM ? stm.Query(static_cast<IUnknown*>(value.data.p)) : E_NOINTERFACE;
    ULONG written = 0;
    if (SUCCEEDED(hr))
        hr = stm->Write(text.GetBuffer(), text.GetLength(), &written);
    // A stream may report success and still take fewer bytes than asked. That counts as a full
    // medium, so that a cut text is not committed.
    if (SUCCEEDED(hr) && written != text.GetLength())
        hr = STG_E_MEDIUMFULL;
    if (SUCCEEDED(hr))
        hr = stm->Commit(0);
    // These references to the entry are dropped, on failure too, before the archive is committed,
    // so that nothing here still holds the entry open. The value goes as well, since it carries
    // the stream.
    stm.Release();
    value.Reset();
    prop.Release();
    child.Release();
    if (SUCCEEDED(hr))
        hr = arc->Commit(0);
    // Success codes other than S_OK are not passed on to the caller.
    if (SUCCEEDED(hr))
        hr = S_OK;
    return hr;
}
