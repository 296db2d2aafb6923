// The update check's thread body, the evaluation of the remote
// configuration and its stored copy.
#include "UpdateCheck.h"

#include "App.h"
#include "SettingsStorage.h"
#include "YxGenI/Json.h"
#include "YxGenI/Opts.h"
#include "YxGenI/RegKey.h"
#include "YxGenI/SysInfo.h"

#include <stdio.h>
#include <string.h>

namespace {

// What CheckNewVersion returns when it sees an abort request.
const HRESULT kAborted = static_cast<HRESULT>(0x800704C7);
const char kProductId[] = "tavrel";
const char kProductName[] = "Tavrel";

HRESULT PutUInt(IYxPrm* bag, const char* name, uint32_t value)
{
    HRESULT hr = S_OK;
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
    // A null value is never passed off as success, even if the call left hr at a success code.
    if (!v)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    return YxValRef(v).SetUInt32(value);
}

// The bag of a section value (a script object that is a bag), no reference.
IYxPrm* SectionOf(YX_VAL* v, YxP<IYxPrm>& holder)
{
    // The holder keeps the reference, so the returned pointer is good only as long as the holder
    // is not released or reused.
    holder.Release();
    if (!v || !YxValIsObjKind(v->kind))
        return nullptr;
    IUnknown* unk = YxValRef(v).GetObj();
    if (!unk || FAILED(unk->QueryInterface(__uuidof(IYxPrm), reinterpret_cast<void**>(holder.GetAddressOf()))))
        return nullptr;
    return holder;
}

bool IsHttpsText(YX_VAL* v)
{
    const YxStrPieceA text = YxValRef(v).GetStrPieceA();
    return text.m_p && text.GetLength() > 8 && _strnicmp(text.m_p, "https://", 8) == 0;
}

HRESULT StoredKeyPath(YxStrW& out)
{
    const APP_SETTINGS_LOCATION& where = GetSettingsLocation();
    HRESULT hr = out.AssignPart(where.userBase);
    if (SUCCEEDED(hr))
        hr = out.AssignPart(L"RmtCfg", YX_SZ, YX_STROP_ADD);
    return hr;
}

// Posted to the main thread with the new update information.
class AsyncMsg_ProductCfg : public YxThrAsyncMsgDataBase
{
public:
    AsyncMsg_ProductCfg(IAppRemoteCfgSink* sink, IYxPrm* bag) : m_sink(sink), m_bag(bag, true) {}
    HRESULT STDMETHODCALLTYPE Run() override { return m_sink->OnProductCfg(m_bag); }

private:
    // Not counted: the sink has to live until the message has run or been dropped.
    IAppRemoteCfgSink* m_sink;
    // Held by the message, because CheckNewVersion returns and lets go of its own pointer, perhaps
    // before the main thread gets here.
    YxP<IYxPrm> m_bag;
};

}  // namespace

// The server comes from the argument, else from the environment variable, else from the built-in
// default. A null machineGuid gives an empty epid.
HRESULT YxAppRemoteCfgUrl(const char* server, const char* machineGuid, YxStrA& out)
{
    // Declared out here because server may point into its buffer until the text is formatted.
    YxStrA setting;
    if (!server || !*server)
    {
        wchar_t buffer[512];
        DWORD n = ::GetEnvironmentVariableW(YX_RMTCFG_URL_ENV, buffer, 512);
        // On success n excludes the terminator and is below 512. For a longer value it is the size
        // needed, nothing usable is in the buffer, and the default server is taken.
        if (n && n < 512)
            setting.AssignW(buffer, n);
        server = setting.GetLength() ? setting.GetBuffer() : YX_RMTCFG_DEFAULT_SERVER;
    }
    YxStrA name;
    HRESULT hr = name.Assign(kProductName);
    if (SUCCEEDED(hr))
        hr = name.ConvertUrlEscapes(1);
    YxStrA base;
    if (SUCCEEDED(hr))
        hr = base.Assign(server);
    // The format adds its own slash right after the server text, so one at its end would be
    // doubled.
    if (SUCCEEDED(hr))
        hr = base.SetTrailingSep('/', false);
    if (SUCCEEDED(hr))
        out.FormatHr(hr, "%s/data/products/windows/%s/cfg0001.json.txt?epid=%s&id=windows-%s&name=%s&v=2.1&cfg=",
                     base.GetBuffer(), kProductId, machineGuid ? machineGuid : "", kProductId, name.GetBuffer());
    return hr;
}

// The data is parsed twice: the strict parser accepts or refuses it, then the option reader fills
// the bag. The result is empty on any failure and is set only once the whole text has been read.
HRESULT YxAppParseRemoteCfg(const BYTE* data, uint32_t size, YxP<IYxPrm>& out)
{
    out.Release();
    if (!data || !size)
        return YX_E_NOT_FOUND;
    if (size > YX_RMTCFG_MAX_BYTES)
        return YX_E_SIZE_LIMIT;
    // The strict parser decides what a configuration is: the option reader
    // takes far more than JSON.
    {
        YxJson doc;
        HRESULT hr = doc.Load(reinterpret_cast<const char*>(data), size);
        if (FAILED(hr))
            return hr;
        // Valid JSON whose top is an array or a plain value is refused too, since the evaluation
        // works on named sections.
        if (doc.GetKind() != YX_JSONKIND_OBJECT)
            return MK_E_SYNTAX;
    }
    YxP<IYxPrm> bag;
    HRESULT hr = bag.CreatePrm();
    if (FAILED(hr))
        return hr;
    hr = YxOptsParse(bag, YxStrPieceA(reinterpret_cast<const char*>(data), size), &YxOptsStyleJson, nullptr);
    if (FAILED(hr))
        return hr;
    out = static_cast<YxP<IYxPrm>&&>(bag);
    return S_OK;
}

// Turns the parsed document into the bag for the application: "Info" becomes the version verdict
// and other sections pass through under their own names, "Links" after filtering. A null document
// gives an empty bag and success. The filter removes entries from the document's own section, so
// the document is changed as well.
HRESULT YxAppEvalRemoteCfg(IYxPrm* doc, const uint16_t version[3], YxP<IYxPrm>& out)
{
    out.Release();
    YxP<IYxPrm> bag;
    HRESULT hr = bag.CreatePrm();
    if (FAILED(hr) || !doc)
    {
        if (SUCCEEDED(hr))
            out = static_cast<YxP<IYxPrm>&&>(bag);
        return hr;
    }
    const uint32_t count = doc->GetCount();
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
    {
        YX_PRM_NAME name = doc->GetName(i);
        // Entries without a text name cannot be matched to a section and are skipped; so are
        // values below that are not bags.
        if (!name || YxPrmIsNumName(name))
            continue;
        YX_VAL* v = doc->GetAt(i, &hr);
        if (!v)
            break;
        YxP<IYxPrm> section;
        if (!SectionOf(v, section))
            continue;
        if (strcmp(name, "Info") != 0)
        {
            if (strcmp(name, "Links") == 0)
            {
                // The program opens these: only https addresses stay.
                for (uint32_t j = section->GetCount(); j-- > 0;)
                {
                    // The walk goes from the end, so that RemoveAt shifts only entries already
                    // checked.
                    YX_VAL* link = section->GetAt(j, &hr);
                    if (!link)
                        break;
                    if (IsHttpsText(link))
                        continue;
                    YX_PRM_NAME linkName = section->GetName(j);
                    CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Remote configuration: link \"%S\" dropped",
                                            linkName && !YxPrmIsNumName(linkName) ? linkName : "");
                    hr = section->RemoveAt(j);
                    if (FAILED(hr))
                        break;
                }
                if (FAILED(hr))
                    break;
            }
            YX_VAL* dst = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
            if (!dst)
                break;
            // Hands over the same section object, so the links removed above are missing here too.
            hr = YxValRef(dst).SetDisp(YxValRef(v).GetDisp());
            if (FAILED(hr))
                break;
            continue;
        }
        // Parts the text lacks stay 0: "2.5" counts as 2.5.0, and a missing "LastVersion" as
        // 0.0.0.
        unsigned parts[3] = {0, 0, 0};
        {
            YxStrA text(section.GetPrmValRef("LastVersion").GetStrPieceA());
            if (text.GetLength())
                sscanf(text.GetBuffer(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
        }
        int cmp = 0;
        // The first part that differs decides. For 2.5.1 against the running 2.4.9, k = 0 is
        // equal, k = 1 finds 5 > 4 and the loop ends with cmp 1; the last parts are never
        // compared.
        for (int k = 0; k < 3 && cmp == 0; ++k)
        {
            const uint16_t theirs = static_cast<uint16_t>(parts[k]);
            cmp = theirs > version[k] ? 1 : theirs < version[k] ? -1 : 0;
        }
        // 1 means newer, 2 means equal or older. Without an "Info" section the entry is missing
        // altogether, so a reader must expect three cases.
        hr = PutUInt(bag, "IsNewVersionAvailable", cmp > 0 ? 1 : 2);
        if (SUCCEEDED(hr) && cmp > 0)
        {
            // The numbers go along only when the version is newer, cut to 16 bits just as in the
            // comparison.
            YxP<IYxPrm> info;
            hr = info.CreatePrm();
            static const char* const kNames[] = {"VerMaj", "VerMin", "VerSubMin"};
            for (int k = 0; k < 3 && SUCCEEDED(hr); ++k)
                hr = PutUInt(info, kNames[k], static_cast<uint16_t>(parts[k]));
            if (SUCCEEDED(hr))
            {
                YxP<IYxDisp> disp;
                hr = disp.Query(info);
                YX_VAL* dst = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_BY_NAME, "NewVersionInfo", &hr) : nullptr;
                if (dst)
                    hr = YxValRef(dst).SetDisp(disp);
            }
        }
    }
    if (FAILED(hr))
        return hr;
    // Handed out only at the end, so a failure on the way leaves the caller with nothing and not
    // with half a result.
    out = static_cast<YxP<IYxPrm>&&>(bag);
    return S_OK;
}

// Either output may be null to skip its value. S_FALSE means that the key could not be opened. A
// value that cannot be read leaves 0 or empty data and is no error, so callers have to test the
// outputs as well.
HRESULT YxAppReadStoredRemoteCfg(uint64_t* modified, YxBsob* data)
{
    if (modified)
        *modified = 0;
    if (data)
        data->Free();
    YxStrW path;
    HRESULT hr = StoredKeyPath(path);
    if (FAILED(hr))
        return hr;
    YxRegKey key;
    if (FAILED(key.Open(YX_REG_KEY_PATH(GetSettingsLocation().userRoot, path.GetBuffer()), KEY_READ)))
        return S_FALSE;
    if (modified)
    {
        YX_VAL v(YX_VALKIND_U64);
        if (SUCCEEDED(key.QueryValue(L"MdfTime", &v)))
            *modified = v.GetUInt64(0);
    }
    if (data)
    {
        YX_VAL v(YX_VALKIND_BYTES);
        if (SUCCEEDED(key.QueryValue(L"Data", &v)))
        {
            const YxBinPiece bytes = YxValRef(&v).GetBinPiece();
            const UINT size = YxStrPieceLenOf(bytes.len);
            // The limit of a fresh download holds for the stored copy too; the time has already
            // been filled in by then.
            if (size > YX_RMTCFG_MAX_BYTES)
                return YX_E_SIZE_LIMIT;
            if (size)
                hr = data->SetData(bytes.text, size);
        }
    }
    return hr;
}

// Stores the raw bytes with the server's time, not the evaluated bag, so the version can be
// compared anew when the copy is read. The first failure skips the remaining steps and is
// returned.
HRESULT YxAppWriteStoredRemoteCfg(uint64_t modified, const BYTE* data, uint32_t size)
{
    YxStrW path;
    HRESULT hr = StoredKeyPath(path);
    if (FAILED(hr))
        return hr;
    YxRegKey key;
    hr = key.Create(YX_REG_KEY_PATH(GetSettingsLocation().userRoot, path.GetBuffer()), KEY_ALL_ACCESS);
    if (FAILED(hr))
        return hr;
    YX_VAL v(YX_VALKIND_U32);
    hr = v.SetUInt32(1);
    if (SUCCEEDED(hr))
        hr = key.SetValue(L"V", &v);
    YX_VAL t(YX_VALKIND_U64);
    if (SUCCEEDED(hr))
        hr = t.SetUInt64(modified);
    if (SUCCEEDED(hr))
        hr = key.SetValue(L"MdfTime", &t);
    YX_VAL b(YX_VALKIND_BYTES);
    if (SUCCEEDED(hr))
    {
        YxBinPiece piece;
        piece.text = data;
        piece.len = size;
        hr = b.SetBinPiece(piece);
    }
    if (SUCCEEDED(hr))
        hr = key.SetValue(L"Data", &b);
    return hr;
}

// --- the thread --------------------------------------------------------------------------

CRedirectorDownloader::CRedirectorDownloader(CInetExHttp& session, IAppRemoteCfgSink* sink)
    : m_session(session), m_sink(sink), m_flags(0), m_lastHr(S_OK)
{}

CRedirectorDownloader::~CRedirectorDownloader()
{
    // The flag goes up before the handle is closed, so a check still running stops at its next
    // test.
    Abort();
    Close();
}

// Null becomes an empty text, which YxAppRemoteCfgUrl answers with the environment variable or the
// default. The thread reads m_server without a lock, so set it before Start.
HRESULT CRedirectorDownloader::SetServer(const char* server) { return m_server.Assign(server ? server : ""); }

HRESULT CRedirectorDownloader::Start()
{
    if (IsSet())
    {
        // A check still running is left alone and reported with S_FALSE; a finished thread's
        // handle is closed to make room for the new one.
        if (!YxThrHnd::Wait(0))
            return S_FALSE;
        YxThrHnd::Close();
    }
    // Cleared only once the old thread has ended, so an abort meant for it is not lost; the other
    // flag bits stay.
    InterlockedAnd(&m_flags, ~1L);
    return YxThr::Start(false, THREAD_PRIORITY_LOWEST);
}

// Only raises the flag: a network call in progress is not broken off, the thread ends at its next
// test.
void CRedirectorDownloader::Abort() { InterlockedOr(&m_flags, 1L); }

bool CRedirectorDownloader::Wait(DWORD timeoutMs) { return YxThrHnd::Wait(timeoutMs); }

DWORD CRedirectorDownloader::ThrFunc()
{
    HRESULT hr = CheckNewVersion();
    m_lastHr = hr;
    return static_cast<DWORD>(hr);
}

// Asks for the remote file, leaves early when the stored copy is as new, and otherwise reads,
// parses, evaluates, stores and posts it to the main thread. It runs on the worker thread, so the
// result reaches the sink's OnProductCfg only through the queue.
HRESULT CRedirectorDownloader::CheckNewVersion()
{
    HRESULT hr = S_OK;
    // The trace is given the address of hr, so early returns assign hr first; a bare return value
    // would not show in it.
    CYxTraceHRES trace(&hr, L"App", L"CheckNewVersion()", 15);
    // Stays 0 when nothing can be read, which below means that the file is loaded in any case.
    uint64_t stored = 0;
    (void)YxAppReadStoredRemoteCfg(&stored, nullptr);

    HRESULT guidHr = S_OK;
    // A failure here does not end the check; guidHr is kept apart from hr for that reason.
    YxStrA guid = YxGetMachineGuid(&guidHr);
    YxStrA url;
    hr = YxAppRemoteCfgUrl(m_server.GetBuffer(), guid.GetBuffer(), url);
    if (FAILED(hr))
        return hr;
    CInetExHttp::Request request;
    hr = m_session.OpenUrl(&request, url.GetBuffer());
    if (FAILED(hr))
        return hr;
    if (IsAbortRequested())
        return hr = kAborted;

    STATSTG stat = {};
    hr = request.Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    // Joins the two halves of the file time: high 0x01DA0000 and low 0x10 give 0x01DA000000000010,
    // so plain comparison orders the times.
    const uint64_t modified =
        (static_cast<uint64_t>(stat.mtime.dwHighDateTime) << 32) | stat.mtime.dwLowDateTime;
    // Equal times count as unchanged: with 500 stored, 500 ends here with S_FALSE and 501 is
    // loaded.
    if (stored != 0 && stored >= modified)
        return hr = S_FALSE;

    // The body, read with abort tests between the pieces; a body beyond the
    // limit is no configuration.
    YxBsob body;
    uint32_t size = 0;
    for (;;)
    {
        if (IsAbortRequested())
            return hr = kAborted;
        // Makes room for one more piece behind the bytes already read. Reads of 16384 and 5000
        // bytes give size 21384 in a buffer of 32768, so size and not the buffer's length tells
        // how much is data.
        hr = body.Resize(size + 16384);
        if (FAILED(hr))
            return hr;
        ULONG read = 0;
        hr = request.Read(static_cast<BYTE*>(body.GetData()) + size, 16384, &read);
        if (FAILED(hr))
            return hr;
        size += read;
        // Tested after each piece, so an endless body is cut off at most one piece beyond the
        // limit.
        if (size > YX_RMTCFG_MAX_BYTES)
            return hr = YX_E_SIZE_LIMIT;
        // Either sign marks the end of the stream; a short read alone does not.
        if (hr == S_FALSE || read == 0)
            break;
    }
    // The last read may have left S_FALSE, which is also the answer for "nothing new".
    hr = S_OK;

    // Parsed and evaluated first, stored only when it is a configuration: a
    // stored copy that does not parse would spoil every later start.
    YxP<IYxPrm> doc;
    hr = YxAppParseRemoteCfg(static_cast<const BYTE*>(body.GetData()), size, doc);
    if (FAILED(hr))
        return hr;
    uint16_t version[3] = {0, 0, 0};
    m_sink->GetProductVersion(version);
    YxP<IYxPrm> info;
    hr = YxAppEvalRemoteCfg(doc, version, info);
    if (FAILED(hr))
        return hr;
    // Kept in its own result: when storing fails, the information still goes to the application
    // for this run.
    HRESULT stHr = YxAppWriteStoredRemoteCfg(modified, static_cast<const BYTE*>(body.GetData()), size);
    if (FAILED(stHr))
        CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Remote configuration not stored: 0x%08X", stHr);

    // No queue means nobody can take the result, and the check ends as aborted.
    YxP<IYxThrAsync> queue(m_sink->GetAsyncQueue(false), false);
    if (!queue)
        return hr = E_ABORT;
    auto* msg = YxHeapNew<AsyncMsg_ProductCfg>(m_sink, info);
    if (!msg)
        return hr = E_OUTOFMEMORY;
    hr = queue->PostMsg(msg);
    // Gives up the reference from YxHeapNew whether or not the post worked; the queue keeps a
    // message it has taken.
    msg->Release();
    return hr;
}
