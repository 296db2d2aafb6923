// Module resources: the version block, raw resource data and its enumeration,
// the string table, icon-group directories and packed DIBs as the clipboard
// carries them. (Message-table texts, YxFormatMessage, sit with the trace in
// Trace.h: the trace lines need them below this layer.)
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Str.h"

// A language argument of YxResData::Load and YxLoadResString: any language
// (FindResourceW).
#define YX_RES_ANY_LANGUAGE 0xFFFFu

// Language arguments of YxVerInfo::GetString that stand for the user's and the
// system's user-interface language.
#define YX_VER_USER_UI_LANGUAGE 1024u
#define YX_VER_SYSTEM_UI_LANGUAGE 2048u

struct YX_VER_TRANSLATION
{
    WORD language;
    WORD codePage;
};

// A module file's version resource, as GetFileVersionInfoW gives it.
class YxVerInfo
{
public:
    // E_INVALIDARG when the module has no file name.
    HRESULT LoadFromModule(HMODULE module);
    // YX_E_FILE_CORRUPT (and null) for a fixed part that is not 52 bytes.
    HRESULT GetFixedInfo(const VS_FIXEDFILEINFO** out) const;
    // YX_E_FILE_CORRUPT for a list whose size is not a multiple of 4.
    HRESULT GetTranslations(const YX_VER_TRANSLATION** out, UINT* count) const;
    // The value of the translation in the preferred language (the last of
    // several), else of the one in the fallback language; a pointer into the
    // block. YX_E_NOT_FOUND without translations or when neither has the value.
    // Each language may be YX_VER_USER_UI_LANGUAGE or YX_VER_SYSTEM_UI_LANGUAGE.
    HRESULT GetString(const wchar_t** out, const wchar_t* name, UINT preferred, UINT fallback) const;

    const YxBsob& GetBlock() const { return m_block; }

private:
    YxBsob m_block;
};

// A resource type or name: an integer id (up to 0xFFFF) or a text of its own.
class YxResName
{
public:
    YxResName() : m_id(0) {}
    YxResName(YxResName&& other) noexcept : m_id(other.m_id), m_text(static_cast<YxStrW&&>(other.m_text)) {}
    YxResName& operator=(YxResName&& other) noexcept
    {
        m_id = other.m_id;
        m_text = static_cast<YxStrW&&>(other.m_text);
        return *this;
    }

    // An id (IS_INTRESOURCE) is kept as it is, a text copied.
    HRESULT Set(const wchar_t* nameOrId);
    bool IsId() const { return !m_text.GetBuffer(); }
    WORD GetId() const { return m_id; }
    const wchar_t* GetText() const { return m_text.GetBuffer(); }
    // The form the resource functions take: MAKEINTRESOURCEW(id) or the text.
    const wchar_t* Get() const { return IsId() ? MAKEINTRESOURCEW(m_id) : m_text.GetBuffer(); }

private:
    WORD m_id;
    YxStrW m_text;
};

typedef YxArrDataT<YxResName> YxResNameArr;
typedef YxArrDataT<WORD> YxResLangArr;

// One resource, found, loaded and locked.
class YxResData
{
public:
    YxResData() : m_module(nullptr), m_res(nullptr), m_loaded(nullptr), m_data(nullptr) {}
    ~YxResData() { Free(); }
    YxResData(const YxResData&) = delete;
    YxResData& operator=(const YxResData&) = delete;
    // The other record is left empty (nothing is freed: the resource moves).
    YxResData(YxResData&& other) noexcept
        : m_module(other.m_module), m_res(other.m_res), m_loaded(other.m_loaded), m_data(other.m_data)
    {
        other.Forget();
    }
    YxResData& operator=(YxResData&& other) noexcept;

    // language YX_RES_ANY_LANGUAGE: FindResourceW, else FindResourceExW.
    HRESULT Load(HMODULE module, const wchar_t* type, const wchar_t* name, UINT language = YX_RES_ANY_LANGUAGE);
    const void* GetData() const { return m_data; }
    UINT GetSize() const { return m_res ? ::SizeofResource(m_module, m_res) : 0; }
    // FreeResource, only when no data pointer was obtained.
    void Free();

private:
    void Forget()
    {
        m_module = nullptr;
        m_res = nullptr;
        m_loaded = nullptr;
        m_data = nullptr;
    }

    HMODULE m_module;
    HRSRC m_res;
    HGLOBAL m_loaded;
    const void* m_data;
};

// Each found type, name or language is appended; an append failure stops the
// enumeration with its error.
HRESULT YxEnumResourceTypes(YxResNameArr& out, HMODULE module);
HRESULT YxEnumResourceNames(YxResNameArr& out, HMODULE module, const wchar_t* type);
HRESULT YxEnumResourceLanguages(YxResLangArr& out, HMODULE module, const wchar_t* type, const wchar_t* name);

// Entry `id` of the string table in a language (YxResData::Load rules). An
// empty entry is an empty (null) string; YX_E_NOT_FOUND when the block ends first.
YxStrW YxLoadResString(HMODULE module, UINT id, UINT language = YX_RES_ANY_LANGUAGE, HRESULT* hr = nullptr);

// Icon-group directory, as stored in icon-group resources (entries of 14 bytes)
// and icon files (16 bytes). An icon entry starts with its width and height
// bytes and has its bit count at offset 6; a cursor entry starts with a 16-bit
// width and height. The entries follow the six-byte head.
#define YX_ICON_DIR_ENTRY_RES 14u
#define YX_ICON_DIR_ENTRY_FILE 16u
#define YX_ICON_DIR_ICONS 1u
#define YX_ICON_DIR_CURSORS 2u

struct YX_ICON_DIR
{
    WORD reserved;
    WORD type;
    WORD count;

    UINT GetCount() const { return count; }
    // The entry at 6 + index * entrySize (not checked against any size).
    const BYTE* GetEntry(UINT index, UINT entrySize) const
    {
        return reinterpret_cast<const BYTE*>(this) + 6 + (size_t)index * entrySize;
    }
    // Icons: among the entries whose width and height bytes equal the low bytes
    // of the wanted ones, the largest bit count not above the wanted one (the
    // first of equals). Cursors: the first entry of that 16-bit size. -1 when
    // nothing fits or the directory is of another type; also when the
    // directory's `dirSize` readable bytes do not hold its head and every entry.
    int FindEntry(UINT entrySize, UINT width, UINT height, UINT bitCount, UINT dirSize) const;
};

inline uint64_t YxIconDirSize(UINT entrySize, UINT count) { return 6 + (uint64_t)entrySize * count; }

// The rows of a packed DIB in top-down order: the first row's address and the
// signed distance from one row to the next.
struct YX_DIB_ROWS
{
    const BYTE* first;
    int stride;
};

// The pixel bits of a packed DIB (a BITMAPINFOHEADER or BITMAPV5HEADER, the
// colour table, the bits) of `size` bytes, and optionally its row view. Null
// for another header, a width <= 0, a height of 0 or INT_MIN, a bit count
// outside 1/4/8/16/24/32, a compression other than BI_RGB and BI_BITFIELDS, a
// used-colour count above 2 to the bit count at 8 bits or less, and whenever
// the header, the colour table or the rows would pass the end of the block.
const BYTE* YxDibGetBits(const void* dib, UINT size, YX_DIB_ROWS* rows = nullptr);
