// The storage manager: its class object, paths, the walk and the element records.
#include "storages/PropStgMgrElem.h"

#include "YxGenI/Prm.h"

#include <wchar.h>

// Resolves paths across storages and keeps the records that describe the elements of an operation.
// OpenByPath normalises a path, lets Walk find the storage to ask, and gives the remaining text to
// that storage's OpenElement. An Elem carries a storage, an object and one text buffer, into which
// its path and name point. PushChild and PopChild extend and shorten that buffer as a tree is
// entered and left, so they have to be paired in nested order.
const CLSID CLSID_YxPropStgMgr = {0x4E9CFFD1, 0xA03E, 0x4227, {0xA3, 0x99, 0x6B, 0xF5, 0x51, 0x48, 0xD2, 0x3B}};

class YxPropStgMgr : public ObjImplBase
{
    YX_DECLARE_CLASS(YxPropStgMgr)
};
YX_DEFINE_CLASS_API(YxPropStgMgr, CLSID_YxPropStgMgr, 0, L"", IYxEntryPointNone, YxPropStgMgrApi)

IYxPropStgMgr* YxGetPropStgMgr()
{
    // The interface is asked of the class object, so no manager instance is created. Callers have
    // to be ready for null.
    void* p = nullptr;
    if (FAILED(YxPropStgMgr::YxGetClassObject()->QueryInterfaceEx(__uuidof(IYxPropStgMgr), 0, &p)))
        return nullptr;
    return static_cast<IYxPropStgMgr*>(p);
}

namespace YxStgMgr {

namespace {

const wchar_t kIdPrefix[] = YX_STGID_PREFIX;
// sizeof counts the terminating null as well, hence the 1 taken off.
const uint32_t kIdPrefixLength = sizeof(kIdPrefix) / sizeof(wchar_t) - 1;

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Compares the whole component, so "..." is not taken for "..". The length is passed in because a
// component inside a path has no terminator of its own.
bool IsComponent(const wchar_t* p, uint32_t n, const wchar_t* what)
{
    uint32_t m = static_cast<uint32_t>(wcslen(what));
    return n == m && wmemcmp(p, what, n) == 0;
}

// The end of the component that starts at pos.
uint32_t ComponentEnd(const wchar_t* path, uint32_t length, uint32_t pos)
{
    while (pos < length && !IsSep(path[pos]))
        ++pos;
    return pos;
}

}  // namespace

bool IsIdentityPath(const wchar_t* path, uint32_t length)
{
    return path && length >= kIdPrefixLength && wmemcmp(path, kIdPrefix, kIdPrefixLength) == 0;
}

// Resolves "." and ".." by text alone, without asking a storage: "a\b\..\c" becomes "a\c", and "."
// becomes the empty path. A ".." with nothing left to remove stays, together with the text after
// it, so "a\..\..\b" becomes "..\b". A path without a dot is copied unchanged; a rebuilt one has
// "\" between its kept components.
HRESULT NormalizePath(const wchar_t* path, YxStrW& out)
{
    // The old text goes before path is read, so path must not point into out's own buffer.
    out.Free();
    if (!path || !*path)
        return S_OK;
    uint32_t length = static_cast<uint32_t>(wcslen(path));
    // An identity is no path: a "." or "/" inside it is part of the text.
    if (IsIdentityPath(path, length) || !wmemchr(path, L'.', length))
        return out.AssignPart(path, length);

    // Kept components as (start, length) pairs in the source text.
    YxArrDataT<uint64_t> kept;
    HRESULT hr = S_OK;
    uint32_t restFrom = length;  // where a leading ".." leaves the rest unchanged
    for (uint32_t pos = 0; pos < length;)
    {
        uint32_t end = ComponentEnd(path, length, pos);
        uint32_t n = end - pos;
        if (n == 0 || IsComponent(path + pos, n, L"."))
        {}
        else if (IsComponent(path + pos, n, L".."))
        {
            if (!kept.GetCount())
            {
                restFrom = pos;
                break;
            }
            kept.RemoveAt(kept.GetCount() - 1);
        }
        else
        {
            uint64_t* slot = kept.Add(&hr);
            if (!slot)
                return hr;
            *slot = (static_cast<uint64_t>(pos) << 32) | n;
        }
        // Steps over the separator. After the last component this gives length + 1, which ends the
        // loop.
        pos = end + 1;
    }
    for (uint32_t i = 0; i < kept.GetCount(); ++i)
    {
        // The upper 32 bits hold the start and the lower 32 the length: a component of one
        // character at offset 7 is 0x0000000700000001. The narrowing cast below keeps just the
        // length.
        uint64_t item = *kept.GetAt(i);
        if (i)
            hr = out.AssignPart(L"\\", 1, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = out.AssignPart(path + static_cast<uint32_t>(item >> 32), static_cast<uint32_t>(item), YX_STROP_ADD);
        if (FAILED(hr))
            return hr;
    }
    if (restFrom < length)
    {
        if (kept.GetCount())
            hr = out.AssignPart(L"\\", 1, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = out.AssignPart(path + restFrom, length - restFrom, YX_STROP_ADD);
    }
    return hr;
}

HRESULT Walk(IYxPropStg* stg, const wchar_t* path, uint32_t length, bool create, uint32_t flags, YX_STGCOPY_CTX* ctx,
             YxP<IYxPropStg>& reached, uint32_t* rest)
{
    // The result when no walk is needed: the starting storage gets the whole path.
    reached.Assign(stg);
    *rest = 0;
    if (!length || IsIdentityPath(path, length))
        return S_OK;
    uint32_t first = ComponentEnd(path, length, 0);
    bool up = IsComponent(path, first, L"..");
    ULONGLONG caps = stg->GetCaps();
    // A storage that takes whole paths is normally given the path uncut. The walk is needed when
    // the path starts with "..", when the storage handles one level at a time, or when levels have
    // to be created and it does not do so itself. For "a\b\c" on a one-level storage the walk
    // opens a and b and ends with rest 4, the offset of "c".
    bool levelByLevel = up || !(caps & YX_STGCAPS_MULTILEVEL) || (create && !(caps & YX_STGCAPS_CREATES_LEVELS));
    if (!levelByLevel)
        return S_OK;
    bool createOnly = !up && (caps & YX_STGCAPS_MULTILEVEL);  // the levels are made, the storage opens the whole path

    YxP<IYxPropStg> current(stg, true);
    uint32_t pos = 0;
    for (;;)
    {
        uint32_t end = ComponentEnd(path, length, pos);
        if (end >= length)
            break;  // the last component goes to OpenElement
        // Checked before each level is opened, so an abort takes effect between two levels. Levels
        // already created are not removed.
        if (IsAborted(ctx))
            return E_ABORT;
        YxP<IUnknown> obj;
        HRESULT hr = YxStgCreateChildObj(current, YX_STGELEM_STG, obj.GetAddressOf());
        if (FAILED(hr))
            return hr;
        if (IsComponent(path + pos, end - pos, L".."))
        {
            hr = current->OpenParent(obj);
            // Already at the provider's root: there is no parent to go on from,
            // and the object left unattached must not stand in for one.
            if (hr == S_FALSE)
                return YX_E_NOT_FOUND;
        }
        else
        {
            // Of the caller's flags only the create flag is used for a level on the way.
            YxStrW component;
            hr = component.AssignPart(path + pos, end - pos);
            // A level on the way may exist whatever the flags say of the last one.
            if (SUCCEEDED(hr))
                hr = current->OpenElement(component.GetBuffer() ? component.GetBuffer() : L"", YX_STGELEM_STG, obj,
                                          nullptr, (flags & YX_STGOPEN_CREATE) | YX_STGOPEN_EXISTING);
        }
        if (FAILED(hr))
            return hr;
        YxP<IYxPropStg> next;
        hr = next.Query(obj);
        if (FAILED(hr))
            return hr;
        current = next;
        pos = end + 1;
    }
    // If the walk merely created the levels, the starting storage and rest 0 set at the top stay
    // in force.
    if (!createOnly)
    {
        reached = current;
        *rest = pos;
    }
    return S_OK;
}

// --- element records -------------------------------------------------------------------------

Elem::Elem()
{
    storage = nullptr;
    kind = YX_STGELEM_STG;
    path.Set(nullptr, 0);
    name = nullptr;
    object = nullptr;
    takesPart = 1;
    deleteByParent = 0;
}

Elem::~Elem()
{
    SetStorage(nullptr);
    SetObject(nullptr);
}

// The new reference is taken before the old one is released, so setting the same storage again
// cannot destroy it in between. SetObject follows the same order.
void Elem::SetStorage(IYxPropStg* stg)
{
    if (stg)
        stg->AddRef();
    if (storage)
        storage->Release();
    storage = stg;
}

void Elem::SetObject(IUnknown* obj)
{
    if (obj)
        obj->AddRef();
    if (object)
        object->Release();
    object = obj;
}

// path and name are pointers into pathText, so this has to run after every change of that text,
// which may move the buffer. With "a\b" and offset 2 the name is "b"; a negative offset, or one at
// or past the length, gives a null name.
void Elem::SetPath(uint32_t length, int32_t nameOffset)
{
    wchar_t* buffer = pathText.GetBuffer();
    path.m_p = length ? buffer : nullptr;
    path.m_len = length;
    name = nameOffset >= 0 && buffer && static_cast<uint32_t>(nameOffset) < length ? buffer + nameOffset : nullptr;
}

HRESULT Elem::Init(IYxPropStg* stg, const wchar_t* text)
{
    SetStorage(stg);
    SetObject(nullptr);
    kind = YX_STGELEM_STG;
    takesPart = 1;
    deleteByParent = 0;
    HRESULT hr = NormalizePath(text, pathText);
    SetPath(pathText.GetLength(), 0);
    return hr;
}

// Without a storage the record stays as it is, and that counts as success. After a walk of "a\b\c"
// down to b the record holds b's storage and the name "c".
HRESULT Elem::WalkTo(bool create, uint32_t flags, YX_STGCOPY_CTX* ctx)
{
    if (!storage)
        return S_OK;
    YxP<IYxPropStg> reached;
    uint32_t rest = 0;
    uint32_t length = path.m_p ? path.GetLength() : 0;
    HRESULT hr = Walk(storage, path.m_p, length, create, flags, ctx, reached, &rest);
    if (FAILED(hr))
        return hr;
    SetStorage(reached);
    SetPath(length, static_cast<int32_t>(rest));
    return S_OK;
}

// Fills the frame before anything can fail, so PopChild is due after a failure too; otherwise the
// saved references would be lost. For path "a" and child "b" the new length is 1 + 1 + 1 = 3 and
// the name starts at 2. At the root no separator is added, so "b" starts at 0.
HRESULT Elem::PushChild(const wchar_t* childName, uint32_t childKind, IYxPropStg* stg, ElemFrame* frame)
{
    uint32_t length = path.m_p ? path.GetLength() : 0;
    *frame =
        ElemFrame{storage,   object,        kind, length, name ? static_cast<int32_t>(name - pathText.GetBuffer()) : -1,
                  takesPart, deleteByParent};
    // The saved references move into the frame.
    storage = nullptr;
    object = nullptr;
    SetStorage(stg);
    kind = childKind;
    // A child starts out taking part, even when the filter has switched its parent off.
    takesPart = 1;
    deleteByParent = 0;
    HRESULT hr = S_OK;
    uint32_t n = childName ? static_cast<uint32_t>(wcslen(childName)) : 0;
    if (n)
    {
        if (length)
            hr = pathText.AssignPart(L"\\", 1, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = pathText.AssignPart(childName, n, YX_STROP_ADD);
    }
    if (FAILED(hr))
    {
        // Cuts off a separator that was appended before the name failed.
        pathText.SetLength(length);
        SetPath(length, -1);
        return hr;
    }
    uint32_t newLength = n ? length + (length ? 1 : 0) + n : length;
    SetPath(newLength, n ? static_cast<int32_t>(newLength - n) : -1);
    return S_OK;
}

// The child's references are released first; the saved ones then come back by plain assignment,
// because the frame already owns them. The name is restored from an offset, since appending the
// child's name may have moved the buffer.
void Elem::PopChild(ElemFrame* frame)
{
    SetStorage(nullptr);
    SetObject(nullptr);
    storage = frame->storage;
    object = frame->object;
    kind = frame->kind;
    takesPart = frame->takesPart;
    deleteByParent = frame->deleteByParent;
    if (frame->pathLength)
        pathText.SetLength(frame->pathLength);
    else
        pathText.Free();
    SetPath(frame->pathLength, frame->nameOffset);
    frame->storage = nullptr;
    frame->object = nullptr;
}

// A result such as S_FALSE goes back unchanged. takesPart is only ever cleared here; Init and
// PushChild set it again for the next element.
HRESULT Elem::FilterCheck(IYxStgOpCb* cb)
{
    if (!cb || IsIdentityPath(path.m_p, path.m_p ? path.GetLength() : 0))
        return S_OK;
    HRESULT hr = cb->FilterElement(this);
    if (hr == YX_S_CONTENTS_ONLY)
    {
        takesPart = 0;
        return S_OK;
    }
    return hr;
}

// Asks the object for one property, the identity, by passing a bag with just that member. An
// object that refuses or returns empty text is no error: the name is used instead, and without a
// name out stays empty with S_OK. Failing to build the bag is an error.
HRESULT Elem::Identity(YxStrW& out)
{
    out.Free();
    HRESULT hr = S_OK;
    if (object)
    {
        YxP<IYxPrm> bag;
        hr = YxPrmCreate(bag.GetAddressOf());
        YX_VAL* member =
            SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_END, YxPrmNumName(YX_STGPROP_IDENTITY), &hr) : nullptr;
        if (member)
        {
            member->ChangeKind(YX_VALKIND_STRA_REF);
            YxP<IYxDisp> disp;
            if (SUCCEEDED(disp.Query(bag)) &&
                SUCCEEDED(ObjProperties(object, kind, disp, YX_VALOP_SHARE | YX_VALOP_KEEPREF, nullptr)))
            {
                // Looked up again by name, since the provider has had the bag in its hands
                // meanwhile.
                member = bag->GetAt(bag->FindByName(YxPrmNumName(YX_STGPROP_IDENTITY)), nullptr);
                YxStrPieceA text = member ? member->GetStrPieceA() : YxStrPieceA(nullptr, 0);
                if (text.m_p && text.GetLength())
                {
                    hr = out.AssignPart(kIdPrefix, kIdPrefixLength);
                    if (SUCCEEDED(hr))
                        hr = out.AssignA(text.m_p, text.GetLength(), YX_STROP_ADD);
                    return hr;
                }
            }
        }
        if (FAILED(hr))
            return hr;
    }
    return name ? out.AssignPart(name) : S_OK;
}

// --- element objects -------------------------------------------------------------------------

IYxPropStg* AsStg(IUnknown* obj)
{
    YxP<IYxPropStg> stg;
    if (!obj || FAILED(stg.Query(obj)))
        return nullptr;
    return stg.Get();  // the caller's object keeps it alive
}

// A kind other than YX_STGELEM_STG is treated as a property, so kind has to match the object;
// otherwise the query fails and its error is returned.
HRESULT ObjValue(IUnknown* obj, uint32_t kind, YX_VAL* val, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    if (kind == YX_STGELEM_STG)
    {
        YxP<IYxPropStg> stg;
        HRESULT hr = stg.Query(obj);
        return FAILED(hr) ? hr : stg->Value(val, op, YX_VALLEVEL_ALL, ctx);
    }
    YxP<IYxPropStgProp> prop;
    HRESULT hr = prop.Query(obj);
    return FAILED(hr) ? hr : prop->Value(val, op, YX_VALLEVEL_ALL, ctx);
}

HRESULT ObjProperties(IUnknown* obj, uint32_t kind, IYxDisp* bag, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    if (kind == YX_STGELEM_STG)
    {
        YxP<IYxPropStg> stg;
        HRESULT hr = stg.Query(obj);
        return FAILED(hr) ? hr : stg->Properties(bag, op, YX_VALLEVEL_ALL, ctx);
    }
    YxP<IYxPropStgProp> prop;
    HRESULT hr = prop.Query(obj);
    return FAILED(hr) ? hr : prop->Properties(bag, op, YX_VALLEVEL_ALL, ctx);
}

// Either of the two capabilities is enough; a null storage is no array.
bool IsArrayStg(IYxPropStg* stg) { return stg && (stg->GetCaps() & (YX_STGCAPS_INDEXED | YX_STGCAPS_KEYED)); }

}  // namespace YxStgMgr

using namespace YxStgMgr;

HRESULT STDMETHODCALLTYPE YxPropStgMgrApi::OpenByPath(IYxPropStg* stg, const wchar_t* path, IUnknown* object,
                                                      IYxDisp* bag, uint32_t kind, uint32_t flags, YX_STGCOPY_CTX* ctx)
{
    if (!stg)
        return E_INVALIDARG;
    YxStrW normal;
    HRESULT hr = NormalizePath(path, normal);
    if (FAILED(hr))
        return hr;
    uint32_t length = normal.GetLength();
    YxP<IYxPropStg> reached;
    uint32_t rest = 0;
    hr = Walk(stg, normal.GetBuffer(), length, (flags & YX_STGOPEN_CREATE) != 0, flags, ctx, reached, &rest);
    if (FAILED(hr))
        return hr;
    // rest equals length when nothing is left, as for an empty path or after walking "a\" (length
    // 2, rest 2). The reached storage is then asked for the empty name, and the buffer, which may
    // be null, is not touched.
    const wchar_t* remaining = rest < length ? normal.GetBuffer() + rest : L"";
    return reached->OpenElement(remaining, kind, object, bag, flags);
}
