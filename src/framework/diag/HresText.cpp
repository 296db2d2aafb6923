// The readable text of an HRESULT: where its message lives, the message
// itself, and the code joined with it.
#include "YxGenI/Trace.h"

#include "YxGenI/Format.h"

namespace {

const wchar_t kTrimSet[] = L" \t\v\f\r\n";

// A module of the system folder, loaded for its resources only and freed at
// the end of the scope.
class SystemDataModule
{
public:
    ~SystemDataModule()
    {
        if (m_module)
            ::FreeLibrary(m_module);
    }
    HRESULT Load(const wchar_t* name)
    {
        wchar_t folder[MAX_PATH];
        UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
        if (!n)
            return YxHresFromWin32(::GetLastError());
        // On success the length excludes the terminator; a value of MAX_PATH or more is the size
        // that would have been needed, and the buffer is not usable.
        if (n >= MAX_PATH)
            return YX_E_SIZE_LIMIT;
        YxStrW path;
        HRESULT hr = S_OK;
        // The full path keeps the loader from searching other folders for a module of the same
        // name.
        path.AssignPartHr(hr, folder, n).AppendPathPartHr(hr, name);
        if (FAILED(hr))
            return hr;
        m_module = ::LoadLibraryExW(path.GetBuffer(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!m_module)
            return YxHresFromWin32(::GetLastError());
        return S_OK;
    }
    HMODULE Get() const { return m_module; }

private:
    HMODULE m_module = nullptr;
};

}  // namespace

YxStrW YxFormatMessage(DWORD id, HMODULE module, DWORD language, HRESULT* hr)
{
    YxStrW text;
    wchar_t* buffer = nullptr;
    // No arguments are passed, so inserts such as %1 must stay as text. The system allocates the
    // buffer, which is why LocalFree releases it below.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD n = ::FormatMessageW(flags, module, id, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    HRESULT r = S_OK;
    if (!n)
    {
        r = YxHresFromWin32(::GetLastError());
        // A call that fails without saying why must not pass for a success.
        if (SUCCEEDED(r))
            r = E_FAIL;
    }
    else
    {
        // One line end goes first, then one space before it: "Done. \r\n" shrinks from 8
        // characters to 6, then to 5.
        if (n >= 2 && buffer[n - 2] == L'\r' && buffer[n - 1] == L'\n')
            n -= 2;
        if (n >= 1 && buffer[n - 1] == L' ')
            n -= 1;
        r = text.AssignPart(buffer, n);
    }
    if (buffer)
        ::LocalFree(buffer);
    if (FAILED(r))
        text.Free();
    if (hr)
        *hr = r;
    return text;
}

// The special cases must come before the general ones, since the first match decides. The result
// is either a fixed text or a message id with the module to look in, where a null module means the
// system's own table.
YX_HRES_MSG_SOURCE YxGetHresMessageSource(HRESULT code)
{
    const uint32_t c = static_cast<uint32_t>(code);
    if (code == MK_E_SYNTAX)
        return {L"Invalid syntax", nullptr, 0};
    // This recurses just once: the substitute code has the Win32 facility and comes out as system
    // message 0x65B.
    if (code == E_FAIL)
        return YxGetHresMessageSource(static_cast<HRESULT>(0x8007065B));
    if (code == S_FALSE)
        return {nullptr, nullptr, 0};
    if (c >= 0x80041001u && c <= 0x80043002u)
        return {nullptr, L"wbem\\wmiutils.dll", c};
    // An NTSTATUS in HRESULT form: ntdll's table is keyed by the status
    // itself, not by its low 16 bits.
    if (c & 0x10000000u)
        return {nullptr, L"ntdll.dll", c & ~0x10000000u};
    // The mask drops the top three bits and leaves the facility: 0x80070005 gives 7 and message 5
    // of the system table, while 0x80072EE2 gives 12002, which winhttp.dll holds.
    if (((c >> 16) & 0x1FFFu) == FACILITY_WIN32)
    {
        DWORD low = c & 0xFFFFu;
        if (low >= 12000 && low <= 12188)
            return {nullptr, L"winhttp.dll", low};
        return {nullptr, nullptr, low};
    }
    return {nullptr, nullptr, c};
}

HRESULT YxGetHresMessage(HRESULT code, YxStrW& out, LANGID lang)
{
    out.Free();
    YX_HRES_MSG_SOURCE source = YxGetHresMessageSource(code);
    if (source.fixedText)
        return out.AssignPart(source.fixedText);

    // Declared at function level so that the module stays loaded through both lookups below;
    // without one, Get() returns null and the system table is used.
    SystemDataModule module;
    if (source.module)
    {
        HRESULT hr = module.Load(source.module);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = S_OK;
    out = YxFormatMessage(source.id, module.Get(), lang, &hr);
    // The second lookup overwrites hr, so a language without the message is no failure as long as
    // the neutral one has it.
    if (!out.GetLength() && lang != MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT))
        out = YxFormatMessage(source.id, module.Get(), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), &hr);
    if (FAILED(hr))
        return hr;
    hr = out.Trim(3, kTrimSet);
    if (SUCCEEDED(hr))
    {
        UINT n = out.GetLength();
        // A message that is not empty ends in a full stop, on which YxHresToText relies to place
        // the code before it.
        if (n && out.GetBuffer()[n - 1] != L'.')
            hr = out.AssignPart(L".", 1, YX_STROP_ADD);
    }
    if (FAILED(hr))
        out.Free();
    return FAILED(hr) ? hr : S_OK;
}

YxStrW& YxHresToText(HRESULT code, YxStrW& out, LANGID lang, bool parenForm, YxHresDescriberFn describer,
                     HRESULT* hrOut)
{
    HRESULT result = S_OK;
    YxStrW message;
    if (describer)
    {
        // The describer's failure is kept for hrOut although the text is still produced from the
        // code alone.
        result = describer(code, message, lang);
        // A code without a message still shows as a code.
        if (FAILED(result))
            message.Free();
    }

    HRESULT hr = S_OK;
    UINT n = message.GetLength();
    if (!n)
    {
        out.FormatHr(hr, L"0x%08X", static_cast<uint32_t>(code));
    }
    else if (parenForm)
    {
        out.FormatHr(hr, L"0x%08X (%s)", static_cast<uint32_t>(code), message.GetBuffer());
    }
    else if (code == S_OK)
    {
        out.AssignHr(hr, message);
    }
    else
    {
        // The full stop moves behind the code: "Access is denied." with 0x80070005 becomes "Access
        // is denied (0x80070005)."
        bool dot = message.GetBuffer()[n - 1] == L'.';
        YxStrW code8;
        code8.FormatHr(hr, L" (0x%08X)", static_cast<uint32_t>(code));
        out.AssignPartHr(hr, message.GetBuffer(), dot ? n - 1 : n);
        out.AssignHr(hr, code8, YX_STROP_ADD);
        if (dot)
            out.AssignPartHr(hr, L".", 1, YX_STROP_ADD);
    }
    // A failure of the describer takes precedence over one met while building the text.
    if (SUCCEEDED(result))
        result = hr;
    if (hrOut)
        *hrOut = result;
    return out;
}
