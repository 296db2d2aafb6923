// The registry key holder: typed values, enumerators, subtree deletion.
#include "YxGenI/RegKey.h"

#include <wchar.h>

namespace {

// Most values fit here, so most reads are one system call.
const DWORD kStackBytes = 256;
// A value that grows between the size query and the read is read again, a
// few times; one that keeps growing (another program rewriting it in a
// loop) ends the read instead of holding it forever.
const int kReadRounds = 4;
// Deeper than the registry itself allows (512 levels): only a key linked
// back into its own tree gets here.
const uint32_t kMaxTreeDepth = 512;
// The longest value name plus its terminator.
const uint32_t kMaxNameChars = 16384;

struct TypeRow
{
    DWORD type;
    uint32_t kind;
};

const TypeRow kTypeRows[] = {
    {REG_SZ, YX_VALKIND_STRW},   {REG_EXPAND_SZ, YX_VALKIND_STRW},    {REG_BINARY, YX_VALKIND_BYTES},
    {REG_DWORD, YX_VALKIND_U32}, {REG_MULTI_SZ, YX_VALKIND_STRW_ARR}, {REG_QWORD, YX_VALKIND_U64},
};

bool IsTextKind(uint32_t kind)
{
    uint32_t o = YxValOwnedKind(kind);
    return o == YX_VALKIND_STRA || o == YX_VALKIND_STRW;
}

HRESULT FromStatus(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : YxHresFromWin32(static_cast<DWORD>(rc)); }

// The type and bytes of one value, in the caller's stack buffer when they fit.
struct RawValue
{
    DWORD type;
    const BYTE* data;
    uint32_t size;
};

HRESULT ReadRaw(HKEY key, const wchar_t* name, BYTE* stack, YxBsob& block, RawValue* raw)
{
    for (int round = 0; round < kReadRounds; ++round)
    {
        DWORD type = 0;
        DWORD size = kStackBytes;
        LONG rc = RegQueryValueExW(key, name, nullptr, &type, stack, &size);
        if (rc == ERROR_SUCCESS)
        {
            *raw = RawValue{type, stack, size};
            return S_OK;
        }
        if (rc != ERROR_MORE_DATA)
            return FromStatus(rc);
        HRESULT hr = block.Resize(size);
        if (FAILED(hr))
            return hr;
        DWORD type2 = 0;
        DWORD size2 = size;
        rc = RegQueryValueExW(key, name, nullptr, &type2, block.GetData(), &size2);
        if (rc == ERROR_MORE_DATA)
            continue;  // it grew since the size was asked
        if (rc != ERROR_SUCCESS)
            return FromStatus(rc);
        // The type read with the bytes is the one the checks must see.
        *raw = RawValue{type2, block.GetData(), size2 <= size ? size2 : size};
        return S_OK;
    }
    return YxHresFromWin32(ERROR_MORE_DATA);
}

HRESULT FillText(const RawValue& raw, YX_VAL* target)
{
    uint32_t chars = raw.size / 2;
    if (!chars)
        return S_OK;  // an empty text
    const BYTE* last = raw.data + (chars - 1) * 2;
    bool terminated = last[0] == 0 && last[1] == 0;
    YxStrW text;
    // Stored without its NUL, the text gets one: texts always end with it.
    HRESULT hr = text.Resize(terminated ? chars : chars + 1);
    if (FAILED(hr))
        return hr;
    memcpy(text.GetBuffer(), raw.data, (terminated ? chars - 1 : chars) * sizeof(wchar_t));
    target->data.p = text.Detach();
    return S_OK;
}

HRESULT FillBytes(const RawValue& raw, YX_VAL* target)
{
    YxBsob bytes;
    HRESULT hr = bytes.SetData(raw.data, raw.size);
    if (FAILED(hr))
        return hr;
    target->data.p = bytes.Detach();
    return S_OK;
}

// Appends each text up to the first empty one.
HRESULT FillTexts(const RawValue& raw, IYxArr* arr)
{
    HRESULT hr = arr->SetCount(0);
    if (FAILED(hr) || raw.size < 2)
        return hr;
    uint32_t chars = raw.size / 2;
    YxBsob copy;
    hr = copy.Resize((chars + 1) * sizeof(wchar_t));
    if (FAILED(hr))
        return hr;
    memcpy(copy.GetData(), raw.data, chars * sizeof(wchar_t));
    wchar_t* text = reinterpret_cast<wchar_t*>(copy.GetData());
    // The list's own terminators may be missing: a NUL after the data bounds
    // every scan, and the last text is kept whole (not cut by a NUL written over
    // its last character).
    text[chars] = 0;
    YxP<IYxArr> holder(arr, true);
    for (uint32_t pos = 0; pos < chars;)
    {
        uint32_t len = static_cast<uint32_t>(wcslen(text + pos));
        if (!len)
            break;
        YxDispItemRef item(nullptr, 0);
        holder.AppendItem(item, &hr);
        if (FAILED(hr))
            return hr;
        hr = item.SetPieceW(YxStrPieceW(text + pos, len));
        if (FAILED(hr))
            return hr;
        pos += len + 1;
    }
    return S_OK;
}

// Moves the content of a filled temporary into the caller's value.
void MoveInto(YX_VAL* val, YX_VAL& temp)
{
    YxValFreeData(val->kind, val);
    val->kind = temp.kind;
    val->data = temp.data;
    temp.data.u64 = 0;
    temp.kind = YX_VALKIND_EMPTY;
}

HRESULT BuildTextList(IYxArr* arr, YxBsob& out)
{
    static const wchar_t kNul = 0;
    HRESULT hr = S_OK;
    uint32_t count = arr ? arr->GetCount() : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        YxDispItemRef item(arr, i);
        YxStrPieceW piece = item.GetPieceW(&hr);
        if (FAILED(hr))
            return E_NOTIMPL;  // an element that holds no text
        uint32_t len = piece.m_p ? piece.GetLength() : 0;
        // An empty text or a NUL inside one would end the list early when it
        // is read back, and the elements after it would be lost.
        if (!len || wmemchr(piece.m_p, 0, len))
            return E_INVALIDARG;
        hr = out.SetData(piece.m_p, len * sizeof(wchar_t), YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = out.SetData(&kNul, sizeof(kNul), YX_STROP_ADD);
        if (FAILED(hr))
            return hr;
    }
    return out.SetData(&kNul, sizeof(kNul), YX_STROP_ADD);
}

}  // namespace

uint32_t YxRegTypeToValKind(DWORD type)
{
    for (const TypeRow& r : kTypeRows)
        if (r.type == type)
            return r.kind;
    return 0;
}

DWORD YxRegValKindToType(uint32_t kind, DWORD existingType)
{
    if (kind >= YX_VALKIND_BOOL && kind <= YX_VALKIND_U32)
        return REG_DWORD;
    if (kind == YX_VALKIND_I64 || kind == YX_VALKIND_U64 || YxValIsTimeKind(kind))
        return REG_QWORD;
    if (YxValOwnedKind(kind) == YX_VALKIND_BYTES)
        return REG_BINARY;
    if (IsTextKind(kind))
        return existingType ? existingType : REG_SZ;
    if (kind == (YX_VALKIND_ARR | YX_VALKIND_STRA) || kind == YX_VALKIND_STRW_ARR)
        return REG_MULTI_SZ;
    return YX_REG_TYPE_NONE;
}

// --- the holder -----------------------------------------------------------------------

LONG YxRegKey::Close()
{
    HKEY key = m_key;
    m_key = nullptr;
    return key ? RegCloseKey(key) : ERROR_SUCCESS;
}

void YxRegKey::Attach(HKEY key)
{
    if (key == m_key)
        return;
    Close();
    m_key = key;
}

void YxRegKey::AttachFrom(const YxRegKey& other) { Attach(other.m_key); }

HKEY YxRegKey::Detach()
{
    HKEY key = m_key;
    m_key = nullptr;
    return key;
}

HRESULT YxRegKey::Open(const YX_REG_KEY_PATH& path, REGSAM access)
{
    Close();
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(path.parent, path.path, 0, access, &key);
    if (rc != ERROR_SUCCESS)
        return FromStatus(rc);
    m_key = key;
    return S_OK;
}

HRESULT YxRegKey::Create(const YX_REG_KEY_PATH& path, REGSAM access, SECURITY_ATTRIBUTES* security, bool* created)
{
    Close();
    HKEY key = nullptr;
    DWORD disposition = 0;
    wchar_t emptyClass[1] = {0};
    LONG rc = RegCreateKeyExW(path.parent, path.path ? path.path : L"", 0, emptyClass, REG_OPTION_NON_VOLATILE, access,
                              security, &key, &disposition);
    if (rc != ERROR_SUCCESS)
        return FromStatus(rc);
    m_key = key;
    if (created)
        *created = disposition == REG_CREATED_NEW_KEY;
    return S_OK;
}

HRESULT YxRegKey::DeleteSubTree(const wchar_t* name)
{
    if (!m_key)
        return E_HANDLE;
    if (!name || !*name)
        return E_INVALIDARG;
    return DeleteSubTreeAt(name, 0);
}

HRESULT YxRegKey::DeleteSubTreeAt(const wchar_t* name, uint32_t depth)
{
    if (depth > kMaxTreeDepth)
        return YX_E_SIZE_LIMIT;
    YxRegKey sub;
    // A symbolic link is removed as itself: its target's tree is not ours.
    HKEY handle = nullptr;
    LONG rc = RegOpenKeyExW(m_key, name, REG_OPTION_OPEN_LINK, KEY_READ, &handle);
    if (rc != ERROR_SUCCESS)
        return FromStatus(rc);
    sub.Attach(handle);
    SubKeyEnum children;
    HRESULT hr = children.Attach(sub);
    if (FAILED(hr))
        return hr;
    for (;;)
    {
        const wchar_t* child = children.Next(&hr);
        if (!child)
        {
            if (FAILED(hr))
                return hr;
            break;
        }
        hr = sub.DeleteSubTreeAt(child, depth + 1);
        if (FAILED(hr))
            return hr;
        // The names after the deleted one have moved up.
        children.Reset();
    }
    sub.Close();
    return FromStatus(RegDeleteKeyW(m_key, name));
}

HRESULT YxRegKey::DeleteValue(const wchar_t* name)
{
    if (!m_key)
        return E_HANDLE;
    return FromStatus(RegDeleteValueW(m_key, name));
}

HRESULT YxRegKey::Flush()
{
    if (!m_key)
        return E_HANDLE;
    return FromStatus(RegFlushKey(m_key));
}

HRESULT YxRegKey::QueryInfo(YX_REG_KEY_INFO* info)
{
    if (!m_key)
        return E_HANDLE;
    if (!info)
        return E_INVALIDARG;
    DWORD subKeys = 0, maxSubKey = 0, maxValueName = 0, maxValue = 0;
    FILETIME written = {0, 0};
    LONG rc = RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, nullptr, &maxValueName,
                               &maxValue, nullptr, &written);
    if (rc != ERROR_SUCCESS)
        return FromStatus(rc);
    info->subKeys = subKeys;
    info->maxSubKeyLen = maxSubKey;
    info->maxValueNameLen = maxValueName;
    info->maxValueLen = maxValue;
    info->lastWrite = written;
    return S_OK;
}

HRESULT YxRegKey::QueryValue(const wchar_t* name, YX_VAL* val)
{
    if (!val)
        return E_INVALIDARG;
    if (!m_key)
        return E_HANDLE;
    BYTE stack[kStackBytes];
    YxBsob block;
    RawValue raw = {0, nullptr, 0};
    HRESULT hr = ReadRaw(m_key, name, stack, block, &raw);
    if (FAILED(hr))
        return hr;
    uint32_t mapped = YxRegTypeToValKind(raw.type);
    if (!mapped)
        return E_NOTIMPL;

    // A caller's buffer (a borrowed byte piece) receives the bytes themselves.
    if (val->kind == YX_VALKIND_BYTES_REF && mapped == YX_VALKIND_BYTES)
    {
        uint32_t len = val->data.piece.len;
        if (len == YX_STRPIECE_LEN_UNKNOWN || (len & ~YX_STRPIECE_ZT) != raw.size || (raw.size && !val->data.piece.ptr))
            return YxHresFromWin32(ERROR_MORE_DATA);
        if (raw.size)
            memcpy(const_cast<void*>(val->data.piece.ptr), raw.data, raw.size);
        val->flags = 0;
        return S_OK;
    }
    if (val->kind == YX_VALKIND_STRW_REF)
        return E_NOTIMPL;

    YX_VAL temp(mapped);
    switch (mapped)
    {
    case YX_VALKIND_U32:
    case YX_VALKIND_U64:
        if (raw.size != YxValKindSize(mapped))
            return YX_E_FILE_CORRUPT;
        memcpy(temp.data.b, raw.data, raw.size);
        break;
    case YX_VALKIND_BYTES: hr = FillBytes(raw, &temp); break;
    case YX_VALKIND_STRW: hr = FillText(raw, &temp); break;
    case YX_VALKIND_STRW_ARR:
    {
        if (raw.size & 1)
            return YX_E_FILE_CORRUPT;
        // The caller's own text array is refilled; any other gives way to a new one.
        IYxArr* own = val->kind == mapped ? static_cast<IYxArr*>(val->data.p) : nullptr;
        if (own && own->GetElemKind() == YX_VALKIND_STRW)
        {
            hr = FillTexts(raw, own);
            if (SUCCEEDED(hr))
                val->flags = 0;
            return hr;
        }
        IYxArr* arr = nullptr;
        hr = YxValCreateArr(YX_VALKIND_STRW, &arr);
        if (FAILED(hr))
            return hr;
        temp.data.p = arr;
        hr = FillTexts(raw, arr);
        break;
    }
    default: return E_NOTIMPL;
    }
    if (FAILED(hr))
        return hr;

    if (val->kind == YX_VALKIND_EMPTY || val->kind == mapped)
        MoveInto(val, temp);
    else
    {
        YX_VAL* r = YxValConvert(&temp, val, 0, &hr);
        if (FAILED(hr))
            return hr;
        if (r != val)
            return E_NOTIMPL;  // the data cannot become the caller's kind
    }
    val->flags = 0;
    return S_OK;
}

HRESULT YxRegKey::SetValue(const wchar_t* name, YX_VAL* val)
{
    if (!val)
        return E_INVALIDARG;
    if (!m_key)
        return E_HANDLE;
    DWORD existing = 0;
    if (IsTextKind(val->kind))
    {
        DWORD type = 0;
        // A key opened for writing only cannot tell: the text is then REG_SZ.
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS)
            existing = type;
    }
    DWORD type = YxRegValKindToType(val->kind, existing);
    if (type == YX_REG_TYPE_NONE)
        return E_NOTIMPL;
    uint32_t want = YxRegTypeToValKind(type);
    if (!want)
        return E_NOTIMPL;  // a text over a value of a type the program does not use

    if (type == REG_MULTI_SZ)
    {
        if (!YxValIsArrKind(val->kind))
            return E_NOTIMPL;  // a single text does not become a list
        YxBsob list;
        HRESULT hr = BuildTextList(static_cast<IYxArr*>(val->data.p), list);
        if (FAILED(hr))
            return hr;
        return FromStatus(RegSetValueExW(m_key, name, 0, type, list.GetData(), list.GetSize()));
    }

    YX_VAL converted(want);
    YX_VAL* src = val;
    if (YxValOwnedKind(val->kind) != want)
    {
        HRESULT hr = YxValAssign(&converted, want, val, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        if (FAILED(hr))
            return hr;
        src = &converted;
    }
    const void* data = nullptr;
    uint32_t size = 0;
    YxStrW terminated;
    switch (want)
    {
    case YX_VALKIND_U32:
    case YX_VALKIND_U64:
        data = src->data.b;
        size = YxValKindSize(want);
        break;
    case YX_VALKIND_BYTES:
    {
        YxBinPiece piece = {nullptr, 0};
        if (src->data.p || src->kind == YX_VALKIND_BYTES_REF)
        {
            HRESULT hr = YxValGetBinPiece(&piece, src->kind, src);
            if (FAILED(hr))
                return hr;
        }
        if (piece.len == YX_STRPIECE_LEN_UNKNOWN)
            return E_INVALIDARG;
        data = piece.text;
        size = piece.len & ~YX_STRPIECE_ZT;
        break;
    }
    case YX_VALKIND_STRW:
        if (src->kind == YX_VALKIND_STRW_REF)
        {
            YxStrPieceW piece;
            piece.CopyFrom(YxStrPieceW(static_cast<const wchar_t*>(src->data.piece.ptr), src->data.piece.len));
            if (!piece.m_p)
                break;
            uint32_t len = piece.GetLength();
            if (!piece.IsZeroTerminated())
            {
                // The terminator is written with the text: a piece without one
                // is copied rather than read one character past its end.
                HRESULT hr = terminated.AssignPart(piece.m_p, len);
                if (FAILED(hr))
                    return hr;
                data = terminated.GetBuffer();
            }
            else
                data = piece.m_p;
            size = (len + 1) * sizeof(wchar_t);
        }
        else
        {
            data = src->data.p;
            size = data ? YxValGetDataSize(YX_VALKIND_STRW, src, true) : 0;
        }
        break;
    default: return E_NOTIMPL;
    }
    return FromStatus(RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size));
}

uint32_t YxRegKey::QueryDword(const wchar_t* name, uint32_t def, HRESULT* hr)
{
    YX_VAL v(YX_VALKIND_U32);
    HRESULT r = QueryValue(name, &v);
    if (hr)
        *hr = r;
    return SUCCEEDED(r) ? v.data.u32 : def;
}

YxStrW YxRegKey::QueryStrW(const wchar_t* name, const wchar_t* def, HRESULT* hr)
{
    YX_VAL v(YX_VALKIND_STRW);
    HRESULT r = QueryValue(name, &v);
    if (hr)
        *hr = r;
    if (SUCCEEDED(r))
        return v.DetachStrW();
    return def ? YxStrW(def) : YxStrW();
}

HRESULT YxRegKey::SetDword(const wchar_t* name, uint32_t value)
{
    YX_VAL v(YX_VALKIND_U32);
    v.data.u32 = value;
    return SetValue(name, &v);
}

HRESULT YxRegKey::SetStrW(const wchar_t* name, const wchar_t* text)
{
    YX_VAL v(YX_VALKIND_STRW_REF);
    uint32_t len = text ? static_cast<uint32_t>(wcslen(text)) : 0;
    v.data.piece.ptr = text;
    v.data.piece.len = text ? YxStrPieceMakeLen(len, true) : 0;
    return SetValue(name, &v);
}

// --- enumerators ------------------------------------------------------------------------

namespace {

HRESULT SizeNameBuffer(YxStrW& name, uint32_t* capacity, uint32_t chars)
{
    if (chars > kMaxNameChars)
        chars = kMaxNameChars;
    HRESULT hr = name.Resize(chars);
    if (SUCCEEDED(hr))
        *capacity = chars;
    return hr;
}

// A name longer than the buffer appears when another program adds one after
// the enumerator was attached: the buffer grows and the same index is asked again.
template <class Call>
LONG EnumWithGrowth(YxStrW& name, uint32_t* capacity, Call call)
{
    for (;;)
    {
        DWORD len = *capacity;
        LONG rc = call(name.GetBuffer(), &len);
        if (rc != ERROR_MORE_DATA || *capacity >= kMaxNameChars)
            return rc;
        if (FAILED(SizeNameBuffer(name, capacity, *capacity * 2)))
            return rc;
    }
}

// Both enumerators start at index 0 with a name buffer that holds the longest
// name the key reported (maxLen chars); the handle is set last, once all is ready.
HRESULT AttachEnum(YxRegKey& key, uint32_t YX_REG_KEY_INFO::*maxLen, HKEY* handle, uint32_t* index, YxStrW& name,
                   uint32_t* capacity)
{
    *handle = nullptr;
    *index = 0;
    YX_REG_KEY_INFO info = {};
    HRESULT hr = key.QueryInfo(&info);
    if (FAILED(hr))
        return hr;
    hr = SizeNameBuffer(name, capacity, info.*maxLen + 1);
    if (FAILED(hr))
        return hr;
    *handle = key.GetHandle();
    return S_OK;
}

// The name at the next index (call(index, buffer, length) asks the system), or
// null with the end or the error in *hr.
template <class Call>
const wchar_t* NextName(HKEY key, uint32_t* index, YxStrW& name, uint32_t* capacity, HRESULT* hr, Call call)
{
    YxHresOut result(hr);
    if (!key)
    {
        result.hr = E_HANDLE;
        return nullptr;
    }
    uint32_t at = (*index)++;
    LONG rc = EnumWithGrowth(name, capacity, [&](wchar_t* buf, DWORD* len) { return call(at, buf, len); });
    if (rc == ERROR_NO_MORE_ITEMS)
    {
        result.hr = YX_S_ENUM_END;
        return nullptr;
    }
    if (rc != ERROR_SUCCESS)
    {
        result.hr = FromStatus(rc);
        return nullptr;
    }
    return name.GetBuffer();
}

}  // namespace

HRESULT YxRegKey::SubKeyEnum::Attach(YxRegKey& key)
{
    return AttachEnum(key, &YX_REG_KEY_INFO::maxSubKeyLen, &m_key, &m_index, m_name, &m_capacity);
}

const wchar_t* YxRegKey::SubKeyEnum::Next(HRESULT* hr)
{
    return NextName(m_key, &m_index, m_name, &m_capacity, hr, [&](uint32_t index, wchar_t* buf, DWORD* len) {
        return RegEnumKeyExW(m_key, index, buf, len, nullptr, nullptr, nullptr, nullptr);
    });
}

HRESULT YxRegKey::ValueEnum::Attach(YxRegKey& key)
{
    return AttachEnum(key, &YX_REG_KEY_INFO::maxValueNameLen, &m_key, &m_index, m_name, &m_capacity);
}

const wchar_t* YxRegKey::ValueEnum::Next(YX_REG_VALUE_DESC* desc, HRESULT* hr)
{
    if (desc)
        *desc = YX_REG_VALUE_DESC{0, 0};
    DWORD type = 0;
    DWORD size = 0;
    const wchar_t* name =
        NextName(m_key, &m_index, m_name, &m_capacity, hr, [&](uint32_t index, wchar_t* buf, DWORD* len) {
            return RegEnumValueW(m_key, index, buf, len, nullptr, &type, nullptr, &size);
        });
    if (!name)
        return nullptr;
    if (desc)
    {
        desc->kind = YxRegTypeToValKind(type);
        if (desc->kind == YX_VALKIND_BYTES)
            desc->count = size;
        else if (desc->kind == YX_VALKIND_STRW && size >= 2)
            desc->count = size / 2 - 1;
    }
    return name;
}
