// The machine's identity: its cryptography GUID and the BIOS's description
// of the device.
#include "YxGenI/SysInfo.h"

#include "YxGenI/StrOps.h"

namespace {

class RegKeyHolder
{
public:
    RegKeyHolder() : m_key(nullptr) {}
    ~RegKeyHolder()
    {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    RegKeyHolder(const RegKeyHolder&) = delete;
    RegKeyHolder& operator=(const RegKeyHolder&) = delete;

    HRESULT Open(HKEY parent, const wchar_t* path)
    {
        LSTATUS st = ::RegOpenKeyExW(parent, path, 0, KEY_READ | KEY_WOW64_64KEY, &m_key);
        if (st != ERROR_SUCCESS)
        {
            m_key = nullptr;
            return YxHresFromWin32((DWORD)st);
        }
        return S_OK;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key;
};

// A text value (REG_SZ or REG_EXPAND_SZ, not expanded). Another program may
// have written it: an odd byte count keeps its whole characters, a missing
// terminator is added, and a value that grows between the size query and the
// read is queried again.
HRESULT ReadText(HKEY key, const wchar_t* name, YxStrW& out)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        DWORD type = 0, size = 0;
        LSTATUS st = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (st != ERROR_SUCCESS)
            return YxHresFromWin32((DWORD)st);
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return E_NOTIMPL;
        // Room for every byte the value has, odd counts included.
        UINT count = size / sizeof(wchar_t) + 1;
        HRESULT hr = out.Resize(count + 1);
        if (FAILED(hr))
            return hr;
        DWORD got = count * sizeof(wchar_t);
        st = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out.GetBuffer()), &got);
        if (st == ERROR_MORE_DATA)
            continue;
        if (st != ERROR_SUCCESS)
            return YxHresFromWin32((DWORD)st);
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return E_NOTIMPL;
        UINT length = got / sizeof(wchar_t);
        // The text ends at its first terminator, wherever the value puts it.
        const wchar_t* text = out.GetBuffer();
        UINT n = 0;
        while (n < length && text[n])
            ++n;
        return out.SetLength(n);
    }
    return YxHresFromWin32(ERROR_MORE_DATA);
}

}  // namespace

YxStrA YxGetMachineGuid(HRESULT* hr, HKEY parent)
{
    YxHresOut result(hr);
    YxStrA guid;
    RegKeyHolder key;
    YxStrW text;
    result.hr = key.Open(parent, L"SOFTWARE\\Microsoft\\Cryptography");
    if (SUCCEEDED(result.hr))
        result.hr = ReadText(key.Get(), L"MachineGuid", text);
    if (SUCCEEDED(result.hr))
        result.hr = guid.AssignW(text.GetBuffer(), text.GetLength());
    if (SUCCEEDED(result.hr) && guid.GetLength())
        result.hr = guid.Replace("-", 1, "", 0, YX_STRREPL_ALL);
    if (FAILED(result.hr))
        guid.Free();
    else
        result.hr = S_OK;
    return guid;
}

YxStrW YxGetBiosDescription(HRESULT* hr, HKEY parent)
{
    static const wchar_t* const kNames[] = {L"SystemFamily", L"SystemManufacturer", L"SystemVersion",
                                            L"SystemProductName"};
    YxHresOut result(hr);
    YxStrW out;
    RegKeyHolder key;
    result.hr = key.Open(parent, L"HARDWARE\\DESCRIPTION\\System\\BIOS");
    if (FAILED(result.hr))
        return out;
    for (const wchar_t* name : kNames)
    {
        YxStrW text;
        result.hr = ReadText(key.Get(), name, text);
        if (FAILED(result.hr))
        {
            out.Free();
            return out;
        }
        if (name == kNames[0] && !text.GetLength())
            result.hr = text.AssignPart(L"PC");
        if (SUCCEEDED(result.hr) && text.GetLength())
        {
            if (out.GetLength())
                out.AssignPartHr(result.hr, L", ", 2, YX_STROP_ADD);
            out.AssignPartHr(result.hr, text.GetBuffer(), text.GetLength(), YX_STROP_ADD);
        }
        if (FAILED(result.hr))
        {
            out.Free();
            return out;
        }
    }
    return out;
}
