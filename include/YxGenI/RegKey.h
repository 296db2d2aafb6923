// The registry key holder YxRegKey: one open key, typed access to its values
// as tagged values (every registry type the program uses maps to one value
// kind and back), enumeration of subkeys and values, and deletion of whole
// subtrees. Registry views (KEY_WOW64_64KEY, KEY_WOW64_32KEY) are part of
// the access mask, which goes to the system unchanged.
//
// Values come from other programs: every size is checked against the kind
// before a byte is copied, and a value that keeps growing while it is read
// ends the read after a few rounds instead of looping.
#pragma once

#include "YxGenI/Val.h"

// The address of a key: a parent (a predefined root or any open key) and a
// "\"-separated subkey path, borrowed; null or empty names the parent itself.
struct YX_REG_KEY_PATH
{
    HKEY parent;
    const wchar_t* path;

    YX_REG_KEY_PATH(HKEY parentKey, const wchar_t* subPath) : parent(parentKey), path(subPath) {}
};

// What QueryInfo answers. Name lengths in characters without the terminator.
struct YX_REG_KEY_INFO
{
    uint32_t subKeys;
    uint32_t maxSubKeyLen;
    uint32_t maxValueNameLen;
    uint32_t maxValueLen;  // bytes
    FILETIME lastWrite;
};

// What a value enumerator reports besides the name.
struct YX_REG_VALUE_DESC
{
    uint32_t kind;   // the value kind of the registry type; 0 for unmapped types
    uint32_t count;  // bytes (kind 64), characters without terminator (texts), else 0
};

// The value kind of a text list (REG_MULTI_SZ).
#define YX_VALKIND_STRW_ARR (YX_VALKIND_ARR | YX_VALKIND_STRW)
// The registry type none maps to.
#define YX_REG_TYPE_NONE 0xFFFFFFFFu

// The value kind a registry type is read as; 0 for types the program does not use.
uint32_t YxRegTypeToValKind(DWORD type);
// The registry type a value kind is written as. Texts keep the type the value
// already has (existingType; 0 when absent: REG_SZ). YX_REG_TYPE_NONE for
// kinds that have none.
DWORD YxRegValKindToType(uint32_t kind, DWORD existingType);

class YxRegKey
{
public:
    // Takes ownership of the handle.
    explicit YxRegKey(HKEY key = nullptr) : m_key(key) {}
    ~YxRegKey() { Close(); }
    YxRegKey(const YxRegKey&) = delete;
    YxRegKey& operator=(const YxRegKey&) = delete;
    YxRegKey(YxRegKey&& other) noexcept : m_key(other.Detach()) {}

    // The Win32 status of RegCloseKey; 0 when no key was held.
    LONG Close();
    // Closes the held key and keeps the new one.
    void Attach(HKEY key);
    // Closes the held key and keeps other's handle; the caller detaches other,
    // so that only one of them closes it.
    void AttachFrom(const YxRegKey& other);
    HKEY Detach();
    HKEY GetHandle() const { return m_key; }

    // Both close the held key first.
    HRESULT Open(const YX_REG_KEY_PATH& path, REGSAM access);
    // created (optional): true when the key did not exist before.
    HRESULT Create(const YX_REG_KEY_PATH& path, REGSAM access, SECURITY_ATTRIBUTES* security = nullptr,
                   bool* created = nullptr);

    // The subkey and everything below it, depth first. E_INVALIDARG for a null
    // or empty name (that would be the key itself).
    HRESULT DeleteSubTree(const wchar_t* name);
    HRESULT DeleteValue(const wchar_t* name);
    HRESULT Flush();
    HRESULT QueryInfo(YX_REG_KEY_INFO* info);

    // name null or empty: the key's default value. An empty value takes the
    // kind of the registry type; a typed one receives the data converted to its
    // kind. 0x80070570 for a size that does not suit the type (the value is left
    // unchanged), E_NOTIMPL for a type the program does not use or a kind the
    // data cannot become, 0x800700EA when the value kept growing while read.
    HRESULT QueryValue(const wchar_t* name, YX_VAL* val);
    // Writes the value as the registry type of its kind (texts keep the type
    // the value has); the value is converted to the kind that type is read as.
    HRESULT SetValue(const wchar_t* name, YX_VAL* val);

    // Never fail: the default when the read failed, the reason in hr.
    uint32_t QueryDword(const wchar_t* name, uint32_t def, HRESULT* hr = nullptr);
    YxStrW QueryStrW(const wchar_t* name, const wchar_t* def, HRESULT* hr = nullptr);
    HRESULT SetDword(const wchar_t* name, uint32_t value);
    // REG_SZ, or the type the value already has; null writes an empty value.
    HRESULT SetStrW(const wchar_t* name, const wchar_t* text);

    // Enumerators over one key, which must outlive them. The name returned by
    // Next lives in the enumerator until its next call.
    class SubKeyEnum
    {
    public:
        SubKeyEnum() : m_key(nullptr), m_index(0), m_capacity(0) {}
        SubKeyEnum(const SubKeyEnum&) = delete;
        SubKeyEnum& operator=(const SubKeyEnum&) = delete;

        HRESULT Attach(YxRegKey& key);
        // The next name, or null with hr 0x00070103 at the end (a success) or
        // the error. The index advances also on failure.
        const wchar_t* Next(HRESULT* hr = nullptr);
        const wchar_t* GetName() const { return m_name.GetBuffer() ? m_name.GetBuffer() : L""; }
        void Reset() { m_index = 0; }

    private:
        HKEY m_key;
        uint32_t m_index;
        uint32_t m_capacity;
        YxStrW m_name;
    };

    class ValueEnum
    {
    public:
        ValueEnum() : m_key(nullptr), m_index(0), m_capacity(0) {}
        ValueEnum(const ValueEnum&) = delete;
        ValueEnum& operator=(const ValueEnum&) = delete;

        HRESULT Attach(YxRegKey& key);
        // As SubKeyEnum::Next; the default value comes with an empty name.
        const wchar_t* Next(YX_REG_VALUE_DESC* desc = nullptr, HRESULT* hr = nullptr);
        const wchar_t* GetName() const { return m_name.GetBuffer() ? m_name.GetBuffer() : L""; }
        void Reset() { m_index = 0; }

    private:
        HKEY m_key;
        uint32_t m_index;
        uint32_t m_capacity;
        YxStrW m_name;
    };

private:
    HRESULT DeleteSubTreeAt(const wchar_t* name, uint32_t depth);

    HKEY m_key;
};
