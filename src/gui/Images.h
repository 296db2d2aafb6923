// Image groups: the pictures declared in the layouts' `images` sections,
// loaded on first use and kept in the engine's image cache until a language
// change empties it. A group is one `image` element (often a strip of equally
// sized pictures) or a `grp` element whose `image` children are size variants
// of the same pictures; picture i of a group stands for picture i of every
// variant.
#pragma once

#include "Win/ImagesWin.h"

#include "YxGenI/ClassObj.h"
#include "YxGenI/Disp.h"
#include "YxGenI/Str.h"
#include "YxGenI/Trace.h"

#include <pugixml.hpp>

#include <vector>

class CQuellixImageCache;
class YxQuellixImageGroupArray;

// One picture of a group's index, counted with its group: the image
// interface for items and lists, and the script object with `GetItem`.
class YxQuellixImageGroupArrayImpl_IdxBase final : public CYxDispImpl, public IYxImage
{
    YX_DISP_CLASS(YxQuellixImageGroupArrayImpl_IdxBase)

public:
    YxQuellixImageGroupArrayImpl_IdxBase(YxQuellixImageGroupArray* group, uint32_t index)
        : m_group(group), m_index(index)
    {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    HRESULT STDMETHODCALLTYPE GetImage(IYxQuellixWinImage** out, const char* variantId) override;
    // The picture in the variant `Id`; nil when the group has no such variant.
    HRESULT _DispFunc_GetItem(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

private:
    YxQuellixImageGroupArray* m_group;
    uint32_t m_index;
};

// What the image cache needs of its engine: the loaded layout documents in
// load order, the engine storage and the trace sink.
struct IQuellixImageHost
{
    virtual uint32_t GetLayoutCount() = 0;
    virtual pugi::xml_node GetLayoutRoot(uint32_t index) = 0;
    // The bytes of a file of the engine storage, by its name as written.
    virtual HRESULT ReadImageFile(const wchar_t* name, YxBsob& bytes) = 0;
    // The sink while it is open, else null.
    virtual IYxLog* GetOpenLog() = 0;

protected:
    ~IQuellixImageHost() = default;
};

// The group interface.
struct IYxQuellixImageGroup : public IUnknown
{
    // Adds an image made from a handle (YX_QUI_HANDLE_*; the group owns it
    // from here on) with its variant id.
    virtual HRESULT STDMETHODCALLTYPE AddHandle(uint32_t kind, HANDLE handle, const char* id, SIZE size,
                                                COLORREF mask) = 0;
    // Sorts the images by id and makes the picture index.
    virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;
    // The picture at the index of the variant (YX_E_NOT_FOUND for no such
    // variant, YX_E_INDEX_RANGE past its pictures; both traced).
    virtual HRESULT STDMETHODCALLTYPE GetVariant(const char* id, uint32_t index, IYxQuellixWinImage** out) = 0;
    // The picture index entry (its count is the group's).
    virtual HRESULT STDMETHODCALLTYPE GetEntry(uint32_t index, IYxImage** out) = 0;
};
YX_DECLARE_IID(IYxQuellixImageGroup, 0x85B10800, 0xFF22, 0x480C, 0x97, 0xAC, 0xE8, 0x44, 0x8D, 0x5C, 0x8A, 0x73)

extern const CLSID CLSID_YxQuellixImageGroupArray;  // {A2E9D8AD-2536-44B5-A499-9C6CD5C6FADD}

class YxQuellixImageGroupArray : public ObjImplBase, public IYxQuellixImageGroup
{
    YX_DECLARE_CLASS(YxQuellixImageGroupArray)

public:
    using YxItfs = YxItfList<IYxQuellixImageGroup>;

    ~YxQuellixImageGroupArray() override;

    static HRESULT Create(YxQuellixImageGroupArray** out);
    HRESULT Init(CQuellixImageCache* owner, const char* id);
    // Adds a loaded image (referenced) with its variant id.
    HRESULT AddImage(IYxQuellixWinImage* image, const char* id);
    uint32_t GetEntryCount() const { return static_cast<uint32_t>(m_entries.size()); }
    const char* GetId() const { return m_id.GetBuffer() ? m_id.GetBuffer() : ""; }

    // IYxQuellixImageGroup
    HRESULT STDMETHODCALLTYPE AddHandle(uint32_t kind, HANDLE handle, const char* id, SIZE size,
                                        COLORREF mask) override;
    HRESULT STDMETHODCALLTYPE Finalize() override;
    HRESULT STDMETHODCALLTYPE GetVariant(const char* id, uint32_t index, IYxQuellixWinImage** out) override;
    HRESULT STDMETHODCALLTYPE GetEntry(uint32_t index, IYxImage** out) override;

private:
    struct Variant
    {
        char* id;  // heap copy, never null
        IYxQuellixWinImage* image;
    };
    void Log(const char* format, ...);

    CQuellixImageCache* m_owner;
    YxStrA m_id;
    std::vector<Variant> m_images;
    std::vector<YxQuellixImageGroupArrayImpl_IdxBase*> m_entries;

    friend class YxQuellixImageGroupArrayImpl_IdxBase;
};

// The engine's image cache: group id to group.
class CQuellixImageCache
{
public:
    explicit CQuellixImageCache(IQuellixImageHost* host) : m_host(host) {}
    ~CQuellixImageCache() { Clear(); }
    CQuellixImageCache(const CQuellixImageCache&) = delete;
    CQuellixImageCache& operator=(const CQuellixImageCache&) = delete;

    // The picture entry of a group at an index (traced failures:
    // YX_E_NOT_FOUND for an unknown or empty group, YX_E_INDEX_RANGE, a load
    // failure).
    HRESULT GetImage(const char* id, uint32_t index, IYxImage** out);
    // The group of an id, loaded on first request; YX_E_NOT_FOUND when it has
    // no pictures (also cached, so that the declaration is searched once).
    HRESULT GetGroup(const char* id, YxQuellixImageGroupArray** out);
    // Empties the cache (a language change).
    void Clear();

    IYxLog* GetOpenLog() { return m_host ? m_host->GetOpenLog() : nullptr; }
    // Writes one error line of component "Ui".
    void LogError(const char* text);

private:
    HRESULT Load(YxQuellixImageGroupArray* group, const char* id);
    HRESULT LoadImage(YxQuellixImageGroupArray* group, pugi::xml_node image, pugi::xml_node grp, bool variant);

    struct Cached
    {
        char* id;
        YxQuellixImageGroupArray* group;
    };
    IQuellixImageHost* m_host;
    std::vector<Cached> m_groups;
};
