// Image groups and the engine's image cache.
#include "Images.h"

#include "YxGenI/Results.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// {A2E9D8AD-2536-44B5-A499-9C6CD5C6FADD}
const CLSID CLSID_YxQuellixImageGroupArray = {0xA2E9D8AD, 0x2536, 0x44B5, {0xA4, 0x99, 0x9C, 0x6C, 0xD5, 0xC6, 0xFA, 0xDD}};

typedef IYxEntryPointT<IYxQuellixImageGroup> IEntryPoint_YxQuellixImageGroupArray;
YX_DEFINE_CLASS(YxQuellixImageGroupArray, CLSID_YxQuellixImageGroupArray, 0, L"",
                IEntryPoint_YxQuellixImageGroupArray)

namespace {

const wchar_t kComponent[] = L"Ui";

// A null text is copied as an empty string, so a null result means that memory ran out. The caller
// owns the copy and frees it with YxMemFree.
char* CopyText(const char* text)
{
    size_t n = text ? strlen(text) : 0;
    char* copy = static_cast<char*>(YxMemRealloc(static_cast<uint32_t>(n + 1), nullptr));
    if (!copy)
        return nullptr;
    if (n)
        memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// An unsigned attribute: 0 for a missing or unreadable value.
uint32_t ReadNumber(const char* text)
{
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    // Base 0 lets the text choose the base: "16" and "0x10" both give 16, and "010" gives 8. Text
    // after the number is ignored, so "12px" gives 12.
    unsigned long v = strtoul(text, &end, 0);
    if (end == text || *text == '-')
        return 0;
    return static_cast<uint32_t>(v);
}

// The image element's attribute, or its group element's when it is empty here.
const char* Attr(pugi::xml_node image, pugi::xml_node grp, const char* name)
{
    const char* v = image.attribute(name).value();
    // An attribute that is present but empty counts as missing here, so the group's value is used.
    // A single image passes a null grp and gets its own text, empty or not.
    if (*v || !grp)
        return v;
    return grp.attribute(name).value();
}

// The first child element with the id of an `images` element, over the
// `images` elements in document order.
pugi::xml_node FindDeclaration(pugi::xml_node root, const char* id)
{
    for (pugi::xml_node n = root.first_child(); n;)
    {
        // The ids compared are those of the direct children of an images element, so an image
        // inside a grp cannot be found by its own id.
        if (n.type() == pugi::node_element && strcmp(n.name(), "images") == 0)
            for (pugi::xml_node child = n.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_element && strcmp(child.attribute("id").value(), id) == 0)
                    return child;
        // Document order: down first, then along, then up and along.
        if (n.first_child())
            n = n.first_child();
        else
        {
            // Climbs from a node without children to the nearest ancestor-or-self that has a next
            // sibling. Reaching root ends the search, which keeps the walk out of root's own
            // siblings.
            while (n && !n.next_sibling() && n != root)
                n = n.parent();
            if (!n || n == root)
                break;
            n = n.next_sibling();
        }
    }
    return pugi::xml_node();
}

}  // namespace

// --- the group -------------------------------------------------------------

HRESULT YxQuellixImageGroupArray::Create(YxQuellixImageGroupArray** out)
{
    if (!out)
        return E_POINTER;
    IYxQuellixImageGroup* group = nullptr;
    HRESULT hr = YxCreateByEntryPoint<YxQuellixImageGroupArray, IEntryPoint_YxQuellixImageGroupArray>(
        CLSID_YxQuellixImageGroupArray, &group);
    *out = group ? static_cast<YxQuellixImageGroupArray*>(group) : nullptr;
    return hr;
}

// The entries share the group's reference count and are plain heap objects, so they are deleted,
// not released. Each image gives back the reference AddImage took.
YxQuellixImageGroupArray::~YxQuellixImageGroupArray()
{
    for (auto* e : m_entries)
        delete e;
    for (Variant& v : m_images)
    {
        v.image->Release();
        YxMemFree(v.id);
    }
}

HRESULT YxQuellixImageGroupArray::Init(CQuellixImageCache* owner, const char* id)
{
    m_owner = owner;
    return m_id.Assign(id ? id : "");
}

void YxQuellixImageGroupArray::Log(const char* format, ...)
{
    if (!m_owner || !m_owner->GetOpenLog())
        return;
    YxStrA text;
    va_list args;
    va_start(args, format);
    HRESULT hr = text.FormatV(format, args);
    va_end(args);
    if (SUCCEEDED(hr))
        m_owner->LogError(text.GetBuffer());
}

// Takes a reference of its own; the caller still has to release his. The id is copied first, so
// that running out of memory leaves no reference to undo. The picture index does not follow until
// Finalize runs.
HRESULT YxQuellixImageGroupArray::AddImage(IYxQuellixWinImage* image, const char* id)
{
    if (!image)
        return E_INVALIDARG;
    char* copy = CopyText(id);
    if (!copy)
        return E_OUTOFMEMORY;
    image->AddRef();
    m_images.push_back(Variant{copy, image});
    return S_OK;
}

HRESULT YxQuellixImageGroupArray::AddHandle(uint32_t kind, HANDLE handle, const char* id, SIZE size, COLORREF mask)
{
    IYxQuellixWinImage* image = nullptr;
    HRESULT hr = YxQuellixWrapImageHandle(kind, handle, size, mask, &image);
    if (FAILED(hr))
        return hr;
    hr = AddImage(image, id);
    // After a success AddImage holds its own reference, so this drops the one from wrapping. After
    // a failure the group has kept nothing.
    image->Release();
    return hr;
}

// Sorts the variants and builds one entry per picture. It must run before entries are handed out:
// it deletes the old ones, and a caller's reference to an entry does not prevent that.
HRESULT YxQuellixImageGroupArray::Finalize()
{
    // The order is that of strcmp, not of numbers: "128" comes before "16", and an empty id before
    // both. The first image after the sort sets the entry count and is the one GetImage uses when
    // no variant is named. Equal ids keep the order in which they were added.
    std::stable_sort(m_images.begin(), m_images.end(),
                     [](const Variant& a, const Variant& b) { return strcmp(a.id, b.id) < 0; });
    for (auto* e : m_entries)
        delete e;
    m_entries.clear();
    // A group without images (a `grp` element without children) has no
    // pictures: it answers as an unknown group.
    uint32_t n = m_images.empty() ? 0 : m_images[0].image->GetPictureCount();
    m_entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        auto* e = new (std::nothrow) YxQuellixImageGroupArrayImpl_IdxBase(this, i);
        if (!e)
            return E_OUTOFMEMORY;
        m_entries.push_back(e);
    }
    return S_OK;
}

HRESULT YxQuellixImageGroupArray::GetVariant(const char* id, uint32_t index, IYxQuellixWinImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const char* want = id ? id : "";
    for (const Variant& v : m_images)
    {
        if (strcmp(v.id, want) != 0)
            continue;
        // The index is checked against this variant's own count, since the entry count comes from
        // the first image and another variant may hold fewer pictures.
        if (index >= v.image->GetPictureCount())
        {
            Log("Image \"%s\": index %xu is invalid", GetId(), index);
            return YX_E_INDEX_RANGE;
        }
        return v.image->GetPicture(index, out);
    }
    Log("Image \"%s\": subitem \"%s\" not found", GetId(), want);
    return YX_E_NOT_FOUND;
}

HRESULT YxQuellixImageGroupArray::GetEntry(uint32_t index, IYxImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= m_entries.size())
        return YX_E_INDEX_RANGE;
    *out = m_entries[index];
    (*out)->AddRef();
    return S_OK;
}

// --- the picture entries -----------------------------------------------------

namespace {
const YX_DISP_PARAM kGetItemParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_UNK, YX_DISP_PARAM_OUT},
                                        {"Id", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};
}  // namespace

YX_DISP_TABLE(YxQuellixImageGroupArrayImpl_IdxBase, 1, YX_DISP_ROOT)
YX_DISP_MEMBER(YxQuellixImageGroupArrayImpl_IdxBase, GetItem, kGetItemParams)

STDMETHODIMP YxQuellixImageGroupArrayImpl_IdxBase::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the IYxImage base each time, because COM identity needs the
    // same pointer for every IUnknown query, and the object has two interface bases to choose
    // from.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxImage)))
        *out = static_cast<IYxImage*>(this);
    else if (IsEqualGUID(riid, __uuidof(IYxDisp)))
        *out = static_cast<IYxDisp*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// Entries have no count of their own: a reference to one is a reference to the group, which
// deletes its entries in its destructor. So whoever holds one entry keeps all of the group's
// images alive.
STDMETHODIMP_(ULONG) YxQuellixImageGroupArrayImpl_IdxBase::AddRef()
{
    return static_cast<IYxQuellixImageGroup*>(m_group)->AddRef();
}

STDMETHODIMP_(ULONG) YxQuellixImageGroupArrayImpl_IdxBase::Release()
{
    return static_cast<IYxQuellixImageGroup*>(m_group)->Release();
}

HRESULT YxQuellixImageGroupArrayImpl_IdxBase::GetImage(IYxQuellixWinImage** out, const char* variantId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // No variant named: the group's only (or first) image.
    if (!variantId || !*variantId)
    {
        if (m_group->m_images.empty())
            return YX_E_NOT_FOUND;
        return m_group->m_images[0].image->GetPicture(m_index, out);
    }
    return m_group->GetVariant(variantId, m_index, out);
}

HRESULT YxQuellixImageGroupArrayImpl_IdxBase::_DispFunc_GetItem(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    // v[0] is the result and v[1] the Id argument, in the order of kGetItemParams. The item can be
    // read but not assigned.
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return E_NOTIMPL;
    HRESULT hr = S_OK;
    YxStrA id(hr, v[1].GetStrPieceA());
    if (FAILED(hr))
        return hr;
    IYxQuellixWinImage* image = nullptr;
    hr = m_group->GetVariant(id.GetBuffer() ? id.GetBuffer() : "", m_index, &image);
    v[0].Reset();
    // An unknown variant id becomes nil, while an index past the variant's pictures is still
    // returned as a failure.
    if (hr == YX_E_NOT_FOUND)
        return S_OK;  // nil
    if (FAILED(hr))
        return hr;
    v[0].ResetToKind(YX_VALKIND_UNK);
    v[0].data.unk = image;  // the value keeps the reference
    return S_OK;
}

// --- the cache -------------------------------------------------------------

void CQuellixImageCache::LogError(const char* text)
{
    IYxLog* log = GetOpenLog();
    if (!log)
        return;
    YxStrW wide;
    if (SUCCEEDED(wide.AssignA(text)))
        log->Write(3, kComponent, wide.GetBuffer());
}

// Drops the cache's own references. A group whose entries are still held elsewhere lives on, while
// the next GetGroup for its id loads a new one.
void CQuellixImageCache::Clear()
{
    for (Cached& c : m_groups)
    {
        static_cast<IYxQuellixImageGroup*>(c.group)->Release();
        YxMemFree(c.id);
    }
    m_groups.clear();
}

// Looks the id up in the cache and loads the group on a miss. On success the caller gets a
// reference besides the cache's own and must release it.
HRESULT CQuellixImageCache::GetGroup(const char* id, YxQuellixImageGroupArray** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const char* want = id ? id : "";
    YxQuellixImageGroupArray* group = nullptr;
    for (const Cached& c : m_groups)
        if (strcmp(c.id, want) == 0)
        {
            group = c.group;
            break;
        }
    if (!group)
    {
        HRESULT hr = YxQuellixImageGroupArray::Create(&group);
        if (FAILED(hr))
            return hr;
        hr = group->Init(this, want);
        if (SUCCEEDED(hr))
            hr = Load(group, want);
        // A failed load is not cached, so the next request for the id tries again, unlike an id
        // without a declaration.
        if (FAILED(hr))
        {
            static_cast<IYxQuellixImageGroup*>(group)->Release();
            return hr;
        }
        char* copy = CopyText(want);
        if (!copy)
        {
            static_cast<IYxQuellixImageGroup*>(group)->Release();
            return E_OUTOFMEMORY;
        }
        // Cached also without a declaration: the layouts are searched once.
        m_groups.push_back(Cached{copy, group});
    }
    if (group->GetEntryCount() == 0)
        return YX_E_NOT_FOUND;
    static_cast<IYxQuellixImageGroup*>(group)->AddRef();
    *out = group;
    return S_OK;
}

// Each path that succeeds ends in Finalize, also when no declaration was found, which leaves a
// group with no entries.
HRESULT CQuellixImageCache::Load(YxQuellixImageGroupArray* group, const char* id)
{
    if (!m_host)
        return group->Finalize();
    pugi::xml_node found;
    uint32_t n = m_host->GetLayoutCount();
    // The first layout in load order that declares the id wins; later declarations of it are not
    // merged in.
    for (uint32_t f = 0; f < n && !found; ++f)
    {
        pugi::xml_node root = m_host->GetLayoutRoot(f);
        found = FindDeclaration(root, id);
    }
    if (found)
    {
        // An element with another name than image is read as a group: its child elements become
        // the variants, with the group's attributes as fallback. One child that fails to load
        // fails the whole group.
        if (strcmp(found.name(), "image") == 0)
        {
            HRESULT hr = LoadImage(group, found, pugi::xml_node(), false);
            if (FAILED(hr))
                return hr;
        }
        else
        {
            for (pugi::xml_node child = found.first_child(); child; child = child.next_sibling())
            {
                if (child.type() != pugi::node_element)
                    continue;
                HRESULT hr = LoadImage(group, child, found, true);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    return group->Finalize();
}

HRESULT CQuellixImageCache::LoadImage(YxQuellixImageGroupArray* group, pugi::xml_node image, pugi::xml_node grp,
                                      bool variant)
{
    YxStrW src;
    HRESULT hr = src.AssignA(Attr(image, grp, "src"));
    if (FAILED(hr))
        return hr;
    SIZE size = {static_cast<LONG>(ReadNumber(Attr(image, grp, "size.x"))),
                 static_cast<LONG>(ReadNumber(Attr(image, grp, "size.y")))};
    // Packs the parts as 0xAABBGGRR: r=255, g=0, b=255, a=0 gives 0x00FF00FF. Each part is cut to
    // 8 bits, so 256 counts as 0.
    COLORREF mask = (ReadNumber(Attr(image, grp, "mask.r")) & 0xFF) |
                    ((ReadNumber(Attr(image, grp, "mask.g")) & 0xFF) << 8) |
                    ((ReadNumber(Attr(image, grp, "mask.b")) & 0xFF) << 16) |
                    ((ReadNumber(Attr(image, grp, "mask.a")) & 0xFF) << 24);
    YxBsob bytes;
    hr = m_host->ReadImageFile(src.GetBuffer() ? src.GetBuffer() : L"", bytes);
    if (FAILED(hr))
        return hr;
    IYxQuellixWinImage* made = nullptr;
    hr = YxQuellixLoadImage(src.GetBuffer(), bytes.GetData(), bytes.GetSize(), size, mask, &made);
    if (FAILED(hr))
        return hr;
    // The variant id is the `image` element's own (a single image has none).
    hr = group->AddImage(made, variant ? image.attribute("id").value() : "");
    made->Release();
    return hr;
}

HRESULT CQuellixImageCache::GetImage(const char* id, uint32_t index, IYxImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const char* name = id ? id : "";
    YxQuellixImageGroupArray* group = nullptr;
    HRESULT hr = GetGroup(name, &group);
    if (FAILED(hr))
    {
        if (GetOpenLog())
        {
            YxStrA why, text;
            if (hr == YX_E_NOT_FOUND)
                why.Assign("not found");
            else
                why.Format("load error: 0x%08X", static_cast<unsigned>(hr));
            text.Format("Image \"%s\" %s", name, why.GetBuffer() ? why.GetBuffer() : "");
            LogError(text.GetBuffer());
        }
        return hr;
    }
    hr = group->GetEntry(index, out);
    if (hr == YX_E_INDEX_RANGE && GetOpenLog())
    {
        YxStrA text;
        text.Format("Image \"%s\" index %xu is invalid", name, index);
        LogError(text.GetBuffer());
    }
    // Drops the reference from GetGroup. After a success the entry's own reference, counted on the
    // group, keeps it alive.
    static_cast<IYxQuellixImageGroup*>(group)->Release();
    return hr;
}
