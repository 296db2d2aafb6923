// The INI reader YxIni: reads an INI-style text (sections, keys and values)
// from a stream once, keeps every name and value in one compact block, and
// answers lookups by name or by position. The GUI engine reads its
// localisation files with it. It is read-only: its writing operations refuse.
//
// The text comes from files: a stream above YX_INI_MAX_BYTES is refused
// before it is copied, and every line kind, also a damaged one, is read
// within the text's own bounds.
#pragma once

#include "YxGenI/Str.h"
#include "YxGenI/Stream.h"

extern const CLSID CLSID_YxIni;  // {AF83FD63-B5E7-4514-A242-0C09EC6F4473}

// Flags (the low 5 bits are kept).
#define YX_INI_UTF16 0x01u        // the text is UTF-16 (set or cleared by loading with YX_INI_DETECT_BOM)
#define YX_INI_MATCH_CASE 0x02u   // names compare with letter case
#define YX_INI_DETECT_BOM 0x04u   // the encoding follows the byte-order mark when loading
#define YX_INI_KEEP_LAYOUT 0x10u  // comment and empty lines and keys outside sections kept as texts
#define YX_INI_FLAG_MASK 0x1Fu

// Larger texts are refused (YX_E_SIZE_LIMIT); a value's offset has 29 bits.
#define YX_INI_MAX_BYTES (16u << 20)

#define YX_INI_NONE (-1)

struct IYxIni : public IUnknown
{
    virtual void STDMETHODCALLTYPE SetFlags(uint32_t flags) = 0;
    virtual uint32_t STDMETHODCALLTYPE GetFlags() = 0;
    // The whole stream from its position. A failure leaves the object empty.
    virtual HRESULT STDMETHODCALLTYPE Load(IUnknown* stream) = 0;
    // Writes the byte 1 and refuses: E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE Save(IUnknown* stream) = 0;
    // Values point into the block until the next Load; a key without a value,
    // a missing one and a file of the other width give the default.
    virtual const wchar_t* STDMETHODCALLTYPE GetValueW(const wchar_t* section, const wchar_t* key,
                                                       const wchar_t* def) = 0;
    // CO_E_NOT_SUPPORTED for a narrow file; E_NOTIMPL with YX_INI_KEEP_LAYOUT,
    // else E_ACCESSDENIED.
    virtual HRESULT STDMETHODCALLTYPE SetValueW(const wchar_t* section, const wchar_t* key, const wchar_t* value) = 0;
    virtual const char* STDMETHODCALLTYPE GetValueA(const char* section, const char* key, const char* def) = 0;
    // CO_E_NOT_SUPPORTED for a wide file, else as SetValueW.
    virtual HRESULT STDMETHODCALLTYPE SetValueA(const char* section, const char* key, const char* value) = 0;
    // A writing operation: E_NOTIMPL with YX_INI_KEEP_LAYOUT, else E_ACCESSDENIED.
    virtual HRESULT STDMETHODCALLTYPE WriteReserved11() = 0;
    // YX_INI_NONE: the number of sections; a section's index: its key count; else 0.
    virtual uint32_t STDMETHODCALLTYPE GetCount(int32_t section) = 0;
    // The section's name (key YX_INI_NONE) or the key's; null for the other
    // width or an index out of range.
    virtual const wchar_t* STDMETHODCALLTYPE GetNameW(int32_t section, int32_t key) = 0;
    virtual const char* STDMETHODCALLTYPE GetNameA(int32_t section, int32_t key) = 0;
    // section YX_INI_NONE: the index of the section of that name; else the index
    // of the key of that name in the section. YX_INI_NONE when absent.
    virtual int32_t STDMETHODCALLTYPE FindW(const wchar_t* name, int32_t section) = 0;
    virtual int32_t STDMETHODCALLTYPE FindA(const char* name, int32_t section) = 0;
    virtual const wchar_t* STDMETHODCALLTYPE GetValueByIndexW(int32_t section, int32_t key, const wchar_t* def) = 0;
    virtual const char* STDMETHODCALLTYPE GetValueByIndexA(int32_t section, int32_t key, const char* def) = 0;
    // A writing operation: as WriteReserved11.
    virtual HRESULT STDMETHODCALLTYPE WriteReserved19() = 0;
};
YX_DECLARE_IID(IYxIni, 0x5DCF6D5F, 0x4B7B, 0x4E76, 0xAA, 0xDA, 0x92, 0xE5, 0x2D, 0x9E, 0xC9, 0x14)

// Creation arguments: the flags and a stream to load (or null).
typedef IYxEntryPointT<IYxIni, uint32_t, IUnknown*> IEntryPoint_YxIni;

// A new reader (one reference for the caller); a given stream is loaded, and
// its failure is the creation's.
HRESULT YxIniCreate(uint32_t flags, IUnknown* stream, IYxIni** out);
