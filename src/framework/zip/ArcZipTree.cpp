// The entry tree and what both zip storages share.
#include "zip/ArcZipTree.h"

#include "YxGenI/Prm.h"
#include "YxGenI/ValCopy.h"

namespace {

// Seconds between the start of 1601, where Windows FILETIME counts from, and the start of 1970,
// where Unix time counts from.
constexpr int64_t kFileTimeUnixDiff = 11644473600LL;

// YX_SZ asks for the length to be measured up to the terminator. With any other length the text is
// taken as given and needs no terminator, which lets AttachTree pass slices of a longer path.
uint32_t LengthOf(const wchar_t* name, uint32_t length) { return length == YX_SZ ? YxStrLenW(name) : length; }

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace

// --- names ----------------------------------------------------------------------------------

bool YxArcZipSafeName(const wchar_t* name, uint32_t length)
{
    // A leading separator would make the name absolute, so it is refused along with null and empty
    // names.
    if (!name || length == 0 || IsSep(name[0]))
        return false;
    // A folder's final "/" ends its name; a final "\" would leave an empty component.
    uint32_t end = name[length - 1] == L'/' ? length - 1 : length;
    if (end == 0)
        return false;
    uint32_t folders = 0, start = 0;
    // The loop runs up to and including end, so the last component goes through the same checks as
    // the others. For "a/../b" the separator at index 4 closes the component that starts at 2, n
    // is 2, and the ".." is refused.
    for (uint32_t i = 0; i <= end; ++i)
    {
        // A colon could name a drive or an alternate data stream on Windows. An embedded null
        // would make code that reads up to the terminator see a shorter name than the one checked
        // here.
        if (i < end && (name[i] == L':' || name[i] == 0))
            return false;
        if (i < end && !IsSep(name[i]))
            continue;
        uint32_t n = i - start;
        // An empty component comes from doubled separators, as in "a//b". Both slashes end a
        // component here, so ".." is found between backslashes too.
        if (n == 0 || (n == 1 && name[start] == L'.') || (n == 2 && name[start] == L'.' && name[start + 1] == L'.'))
            return false;
        // Only "/" counts as a folder step, because AttachTree splits names at "/" alone. A
        // backslash stays inside a component and adds no level to the tree.
        if (i < end && name[i] == L'/')
            ++folders;
        start = i + 1;
    }
    // The loop stops short of counting the final "/", so it is added here: "a/b/" gets one folder
    // from the loop and one from this line, two in all.
    if (end < length)
        ++folders;
    // A file's own component is no folder; the walk's depth counts folders only.
    return folders <= YX_ARCZIP_MAX_DEPTH;
}

// Checks the name of one element rather than a path: any "/" is refused, even a final one. A
// backslash may stay if the pieces around it pass, so "a\b" is accepted as one component while
// "..\b" is not.
bool YxArcZipSafeComponent(const wchar_t* name)
{
    if (!name)
        return false;
    uint32_t n = YxStrLenW(name);
    for (uint32_t i = 0; i < n; ++i)
        if (name[i] == L'/')
            return false;
    return YxArcZipSafeName(name, n);
}

// --- nodes -----------------------------------------------------------------------------------

uint32_t YxArcZipNode::Depth() const
{
    uint32_t d = 0;
    // The root is not counted, so the root and its direct children both give 0. For "a/b/c.txt"
    // the file node gives 2. Callers that must tell the root from its children have to test parent
    // themselves.
    for (const YxArcZipFolderNode* p = parent; p && p->parent; p = p->parent)
        ++d;
    return d;
}

// Appends the full entry name to out without clearing it first. A newName takes the place of the
// node's own last component while the parents stay: folder "a/b" with newName "c" gives "a/c/".
HRESULT YxArcZipNode::GetPath(YxStrW& out, const wchar_t* newName, uint32_t length) const
{
    // Iterative: a path is as deep as the tree.
    const YxArcZipNode* chain[YX_ARCZIP_MAX_DEPTH + 2];
    uint32_t count = 0;
    for (const YxArcZipNode* p = parent; p && p->parent; p = p->parent)
    {
        // Tested before the write, so a chain deeper than the array is reported instead of running
        // past its end.
        if (count == YX_ARCZIP_MAX_DEPTH + 1)
            return YX_E_SIZE_LIMIT;
        chain[count++] = p;
    }
    HRESULT hr = S_OK;
    // The chain was collected from the innermost folder outwards, so it is emptied from the back
    // to write the outermost folder first.
    while (count > 0)
    {
        const YxArcZipNode* p = chain[--count];
        out.AppendPieceHr(hr, YxStrPieceW(p->name.GetBuffer() ? p->name.GetBuffer() : L"", p->name.GetLength()));
        out.AppendPieceHr(hr, YxStrPieceW(L"/", 1));
    }
    // The root contributes nothing, not even a separator.
    if (!parent && !newName)
        return hr;
    if (newName)
        out.AppendPieceHr(hr, YxStrPieceW(newName, LengthOf(newName, length)));
    else
        out.AppendPieceHr(hr, YxStrPieceW(name.GetBuffer() ? name.GetBuffer() : L"", name.GetLength()));
    // The final "/" marks a folder in a zip entry name, and it is added to a newName as well.
    if (IsFolder())
        out.AppendPieceHr(hr, YxStrPieceW(L"/", 1));
    return hr;
}

// Renames the node in the tree and moves it to its new place in the sorted list. The name must not
// change while the node is in the list, since the binary search relies on the order of the names;
// hence remove, rename, insert. A node without a parent only gets the new name.
HRESULT YxArcZipNode::Rename(const wchar_t* newName, uint32_t length)
{
    if (!newName)
        return E_INVALIDARG;
    length = LengthOf(newName, length);
    YxArcZipFolderNode* p = parent;
    if (p)
    {
        HRESULT hr = S_OK;
        // Only nodes of the same kind can clash: folders and files are kept in separate lists, so
        // a folder and a file may share a name.
        YxArcZipNode* other = IsFolder() ? static_cast<YxArcZipNode*>(p->FindFolder(&hr, newName, length, false))
                                         : static_cast<YxArcZipNode*>(p->FindFile(&hr, newName, length, false));
        // The node itself under another letter case is no other node.
        if (other && other != this)
            return YX_E_ALREADY_EXISTS;
    }
    // The copy is made while the node is still in its list, so running out of memory here leaves
    // the tree as it was.
    YxStrW fresh;
    HRESULT hr = fresh.AssignPart(newName, length);
    if (FAILED(hr))
        return hr;
    if (!p)
    {
        name = std::move(fresh);
        return S_OK;
    }
    // Remove drops the list's reference, which may be the last one. This one keeps the node alive
    // until Insert has stored it again.
    YxP<YxArcZipNode> keep(this, true);
    hr = p->Remove(this);
    if (FAILED(hr))
        return hr;
    YxStrW old = std::move(name);
    name = std::move(fresh);
    hr = p->Insert(this);
    if (FAILED(hr))
    {
        // Puts the node back under its old name. The caller still gets the error of the first
        // Insert.
        name = std::move(old);
        p->Insert(this);
    }
    return hr;
}

// 0x10 is the DOS directory attribute, so a folder made without an archive entry already carries
// it.
YxArcZipFolderNode::YxArcZipFolderNode() { attr.attributes = 0x10; }

// Binary search over a list sorted by name. On a match index is the position found, otherwise the
// position where the name has to be inserted to keep the order. Looking for "b" in "a", "c"
// compares with "c", then with "a", and ends with index 1.
template <class N>
bool YxArcZipFolderNode::Search(const YxArrDataT<YxP<N>>& list, const wchar_t* name, uint32_t length, uint32_t* index)
{
    uint32_t lo = 0, hi = list.GetCount();
    while (lo < hi)
    {
        uint32_t mid = lo + (hi - lo) / 2;
        const N* c = list[mid].Get();
        // Case handling is read from the child being compared, not from the folder. A new node
        // must therefore get its flag before the next lookup among its siblings.
        UINT cmpFlags = (c->flags & YX_ARCZIP_NODE_NOCASE) ? YX_STRCMP_NOCASE : 0;
        int r = YxStrCmpW(c->name.GetBuffer(), name, cmpFlags, c->name.GetLength(), length);
        if (r == 0)
        {
            *index = mid;
            return true;
        }
        if (r < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *index = lo;
    return false;
}

// Looks a child up and, if asked, creates it in its sorted place. With create set, an existing
// child is returned with the success code YX_S_ALREADY_EXISTS, so callers can tell it from a new
// one. The returned pointer carries no reference of its own; the list holds the node.
template <class N>
N* YxArcZipFolderNode::Find(YxArrDataT<YxP<N>>& list, HRESULT* hr, const wchar_t* name, uint32_t length, bool create)
{
    // Lets the rest of the method write through hr even when the caller passes none.
    HRESULT dummy;
    if (!hr)
        hr = &dummy;
    if (!name)
    {
        *hr = E_INVALIDARG;
        return nullptr;
    }
    length = LengthOf(name, length);
    uint32_t index = 0;
    if (Search(list, name, length, &index))
    {
        *hr = create ? YX_S_ALREADY_EXISTS : S_OK;
        return list[index].Get();
    }
    if (!create)
    {
        *hr = YX_E_NOT_FOUND;
        return nullptr;
    }
    YxP<N> node;
    node.Attach(YxHeapNew<N>());
    if (!node)
    {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    *hr = node->name.AssignPart(name, length);
    if (FAILED(*hr))
        return nullptr;
    node->parent = this;
    YxP<N>* slot = list.InsertAt(index, hr);
    if (!slot)
    {
        // A null result must come with a failure code, because callers return this hr when they
        // get no node.
        if (SUCCEEDED(*hr))
            *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    *slot = node;
    *hr = S_OK;
    return node.Get();
}

YxArcZipFolderNode* YxArcZipFolderNode::FindFolder(HRESULT* hr, const wchar_t* name, uint32_t length, bool create)
{
    return Find(m_folders, hr, name, length, create);
}

YxArcZipFileNode* YxArcZipFolderNode::FindFile(HRESULT* hr, const wchar_t* name, uint32_t length, bool create)
{
    return Find(m_files, hr, name, length, create);
}

// Takes the child out of its list and clears its parent. The list's reference goes with it, so a
// caller that still needs the node must hold one of its own, as Rename does.
HRESULT YxArcZipFolderNode::Remove(YxArcZipNode* child)
{
    if (!child)
        return E_INVALIDARG;
    auto drop = [&](auto& list) -> HRESULT {
        uint32_t index = 0;
        // A match by name is not enough: the slot must hold this very node, or a sibling would be
        // removed in its place.
        if (!Search(list, child->name.GetBuffer(), child->name.GetLength(), &index) || list[index].Get() != child)
        {
            // Not where its name sorts (say, compared without case): by identity.
            index = list.GetCount();
            for (uint32_t i = 0; i < list.GetCount(); ++i)
                if (list[i].Get() == child)
                    index = i;
            if (index == list.GetCount())
                return YX_E_NOT_FOUND;
        }
        // Cleared before RemoveAt, which may release the last reference and free the child.
        child->parent = nullptr;
        return list.RemoveAt(index);
    };
    return child->IsFolder() ? drop(m_folders) : drop(m_files);
}

// Stores the child at its sorted place and takes a reference. A sibling of the same kind and name
// makes it fail with the child's parent unchanged. The child is not taken out of another folder
// first; that is up to the caller.
HRESULT YxArcZipFolderNode::Insert(YxArcZipNode* child)
{
    if (!child)
        return E_INVALIDARG;
    // The child arrives as the base type, while each list holds its concrete type, so the cast
    // pointer is passed beside the list it belongs to.
    auto put = [&](auto& list, auto* typed) -> HRESULT {
        uint32_t index = 0;
        if (Search(list, child->name.GetBuffer(), child->name.GetLength(), &index))
            return YX_E_ALREADY_EXISTS;
        HRESULT hr = S_OK;
        auto* slot = list.InsertAt(index, &hr);
        if (!slot)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        slot->Assign(typed);
        child->parent = this;
        return S_OK;
    };
    if (child->IsFolder())
        return put(m_folders, static_cast<YxArcZipFolderNode*>(child));
    return put(m_files, static_cast<YxArcZipFileNode*>(child));
}

// Presents both lists as one sequence, folders first. With 2 folders and 3 files, index 3 is the
// second file and index 5 gives null. The enumerator's GetKind depends on this order.
YxArcZipNode* YxArcZipFolderNode::ChildAt(uint32_t index) const
{
    if (index < m_folders.GetCount())
        return m_folders[index].Get();
    index -= m_folders.GetCount();
    return index < m_files.GetCount() ? m_files[index].Get() : nullptr;
}

// Visits the contents of a folder before the folder itself, and subfolders before files. A visitor
// that returns true has the node removed, so by the time OnFolder is called the folder's own
// children have already been dealt with.
void YxArcZipFolderNode::Walk(YxArcZipVisitor& visitor)
{
    for (uint32_t i = 0; i < m_folders.GetCount();)
    {
        // Holds the folder while the visitor runs, since the callback may change the list and drop
        // its reference.
        YxP<YxArcZipFolderNode> f = m_folders[i];
        f->Walk(visitor);
        // The position is checked again because the visitor may have moved or removed nodes
        // itself. After a removal i stays, as the next folder has moved into its slot.
        if (visitor.OnFolder(f) && i < m_folders.GetCount() && m_folders[i].Get() == f.Get())
        {
            f->parent = nullptr;
            m_folders.RemoveAt(i);
        }
        else
            ++i;
    }
    for (uint32_t i = 0; i < m_files.GetCount();)
    {
        YxP<YxArcZipFileNode> f = m_files[i];
        if (visitor.OnFile(f) && i < m_files.GetCount() && m_files[i].Get() == f.Get())
        {
            f->parent = nullptr;
            m_files.RemoveAt(i);
        }
        else
            ++i;
    }
}

// Empties the folder and everything below it. Nodes that outside objects still hold stay valid as
// memory but lose parent, name and entry.
void YxArcZipFolderNode::DetachAll()
{
    // Objects may still hold detached nodes: they must not point at entries
    // of whatever archive is attached next.
    for (uint32_t i = 0; i < m_folders.GetCount(); ++i)
    {
        YxArcZipFolderNode* f = m_folders[i].Get();
        f->DetachAll();
        f->parent = nullptr;
        f->name.Free();
        // A negative entry means that the node stands for no entry of the archive; OpenElementIn
        // tests for this.
        f->entry = -1;
    }
    for (uint32_t i = 0; i < m_files.GetCount(); ++i)
    {
        YxArcZipFileNode* f = m_files[i].Get();
        f->parent = nullptr;
        f->name.Free();
        f->entry = -1;
    }
    // The lists are emptied last, because the loops above work on plain pointers that the lists
    // keep alive.
    m_folders.SetCount(0);
    m_files.SetCount(0);
}

// --- the archive object ----------------------------------------------------------------------

YxArcZipBase::YxArcZipBase() { m_root.Attach(YxHeapNew<YxArcZipFolderNode>()); }

YxArcZipBase::~YxArcZipBase() { ClearTree(); }

// The root node is reset, not replaced, so objects bound to it still refer to the current root
// after another attach.
void YxArcZipBase::ClearTree()
{
    if (m_root)
    {
        m_root->DetachAll();
        m_root->entry = -1;
        m_root->attr = YX_ARCZIP_ENTRY_ATTR{0x10, 0, 0, 0, 0};
        m_root->host = 0;
    }
}

HRESULT YxArcZipBase::InitApi(IYxStm* stream, uint32_t flags)
{
    // The constructor cannot report that the root could not be allocated, so it is reported here.
    if (!m_root)
        return E_OUTOFMEMORY;
    m_level = 5;
    // -1 means that no method is chosen yet; AttachTree then takes the method of the first file it
    // reads.
    m_method = -1;
    m_attachFlags = 0;
    return stream ? Attach(stream, flags) : S_OK;
}

// Returns the implementation behind a COM object, or null if it is another implementation of the
// interface. The queried reference is released before returning, so the result is valid only while
// the caller's own reference to obj lasts.
YxArcZipBase* YxArcZipFromUnk(IUnknown* obj)
{
    if (!obj)
        return nullptr;
    IYxArcZip* arc = nullptr;
    if (FAILED(obj->QueryInterface(__uuidof(IYxArcZip), reinterpret_cast<void**>(&arc))) || !arc)
        return nullptr;
    YxArcZipBase* base = dynamic_cast<YxArcZipBase*>(arc);
    arc->Release();
    return base;
}

// Closes the current archive, empties the tree and rebuilds it from the directory of the new
// stream. Folders that appear only as part of a longer name get nodes too.
HRESULT YxArcZipBase::AttachTree(IYxStm* stream, uint32_t flags)
{
    // An archive whose directory cannot be written stays attached, tree and all.
    HRESULT hc = Zip()->Close();
    if (FAILED(hc))
        return hc;
    ClearTree();
    if (!stream)
        return E_INVALIDARG;
    m_attachFlags = flags;
    HRESULT hr = Zip()->Open(stream, (flags & YX_STGOPEN_READWRITE) != 0, true);
    if (FAILED(hr))
        return hr;
    uint32_t nocase = (flags & YX_STGOPEN_NOCASE) ? YX_ARCZIP_NODE_NOCASE : 0;
    // The body reuses hr for its lookups, which may leave YX_S_ALREADY_EXISTS in it. GoToNext
    // overwrites it before the test, also after a continue, so only the entry walk itself ends the
    // loop.
    for (hr = Zip()->GoToFirst(); hr == S_OK; hr = Zip()->GoToNext())
    {
        const yxzip::FileInfo* info = nullptr;
        hr = Zip()->GetEntryInfo(&info);
        if (FAILED(hr))
            return hr;
        YxStrW full;
        // The entry's own flag says whether its name is UTF-8; otherwise it is read in the
        // system's OEM code page.
        UINT cp = (info->flag & yxzip::kFlagUtf8) ? CP_UTF8 : CP_OEMCP;
        if (info->name.size() > 0xFFFF)
            continue;
        hr = full.AssignA(info->name.data(), static_cast<UINT>(info->name.size()), YX_STROP_SET, cp);
        if (FAILED(hr))
            return hr;
        const wchar_t* text = full.GetBuffer();
        uint32_t len = full.GetLength();
        // A name that could step out of its folder never becomes a node: it
        // is not shown, opened or copied anywhere.
        if (!YxArcZipSafeName(text, len))
            continue;
        bool folderEntry = Zip()->IsDir() != 0;
        uint32_t end = text[len - 1] == L'/' ? len - 1 : len;
        YxArcZipFolderNode* folder = m_root;
        YxArcZipNode* node = nullptr;
        uint32_t start = 0;
        // Each "/" closes one component, and reaching end closes the last. For "docs/a.txt", i = 4
        // finds or creates folder "docs" and sets start to 5; i = 10 is end and creates file
        // "a.txt" in it.
        for (uint32_t i = 0; i <= end; ++i)
        {
            if (i < end && text[i] != L'/')
                continue;
            bool last = i == end;
            if (last && !folderEntry)
            {
                // A second entry of the same name gets the existing node back, and the assignments
                // below overwrite it, so the later entry in the directory wins.
                YxArcZipFileNode* file = folder->FindFile(&hr, text + start, i - start, true);
                if (!file)
                    return hr;
                file->size = info->uncompressedSize;
                // The bit is replaced rather than added, because the node may come from an earlier
                // entry of the same name.
                file->flags = (file->flags & ~YX_ARCZIP_NODE_ENCRYPTED) |
                              ((info->flag & yxzip::kFlagEncrypted) ? YX_ARCZIP_NODE_ENCRYPTED : 0);
                file->method = info->compressionMethod;
                if (m_method == -1)
                    m_method = info->compressionMethod;
                node = file;
                break;
            }
            // Every component of a folder entry is a folder, also its last
            // one when the name does not end in "/" (folder attributes).
            folder = folder->FindFolder(&hr, text + start, i - start, true);
            if (!folder)
                return hr;
            // Set on every folder along the path, since only the last node reaches the assignments
            // after the loop.
            folder->flags = (folder->flags & ~YX_ARCZIP_NODE_NOCASE) | nocase;
            node = folder;
            start = i + 1;
        }
        if (!node)
            continue;
        node->entry = Zip()->GetEntryPos();
        // What the external attributes mean depends on the system that wrote the entry, so its
        // host is kept beside the raw value for GetProps to convert.
        node->host = info->Host();
        node->attr.attributes = info->externalAttributes;
        node->attr.modified = info->modified;
        node->attr.accessed = info->accessed;
        node->attr.created = info->created;
        node->flags = (node->flags & ~YX_ARCZIP_NODE_NOCASE) | nocase;
    }
    // Running out of entries is the normal end and becomes S_OK; a failure to advance is passed
    // on.
    return hr == YX_S_ENUM_END ? S_OK : hr;
}

// Fills in those properties the caller has put into the bag and ignores the absent ones. A
// property that cannot be delivered gets an error value of its own, while the call still succeeds,
// so callers must look at the values as well.
HRESULT YxArcZipBase::GetProps(YxArcZipNode* node, IYxDisp* bag)
{
    if (!bag)
        return E_INVALIDARG;
    if (!node)
        return YX_E_INVALID_STATE;
    YxP<IYxPrm> prm;
    HRESULT hr = prm.Query(bag);
    if (FAILED(hr))
        return hr;
    for (uint32_t id = YX_STGPROP_ATTRIBUTES; id <= YX_STGPROP_ACCESSED; ++id)
    {
        uint32_t index = prm->FindByName(YxPrmNumName(id));
        if (index == YX_PRM_NO_INDEX)
            continue;
        YX_VAL* v = prm->GetAt(index, nullptr);
        if (!v)
            continue;
        uint32_t want = id == YX_STGPROP_ATTRIBUTES ? YX_VALKIND_U64 : YX_VALKIND_TIME;
        // An empty value takes the kind delivered here; a value of another kind is turned into an
        // error instead of being converted.
        if (v->kind == YX_VALKIND_EMPTY)
            v->ResetToKind(want);
        if (v->kind != want)
        {
            v->ResetToKind(YX_VALKIND_ERROR);
            v->data.hr = E_INVALIDARG;
            continue;
        }
        if (id == YX_STGPROP_ATTRIBUTES)
        {
            uint32_t dos = 0;
            HRESULT hc = YxMiniZipHr(yxzip::ConvertAttributes(node->host, node->attr.attributes, 0, &dos), nullptr);
            if (FAILED(hc))
            {
                v->ResetToKind(YX_VALKIND_ERROR);
                v->data.hr = hc;
                continue;
            }
            static const struct
            {
                uint64_t asked;
                uint32_t has;
            } kBits[] = {{YX_STGATTR_READONLY, 0x01},
                         {YX_STGATTR_HIDDEN, 0x02},
                         {YX_STGATTR_SYSTEM, 0x04},
                         {YX_STGATTR_ARCHIVE, 0x20}};
            // The incoming value is a mask of the attributes asked about, and those the node lacks
            // are cleared. With read-only and hidden asked and dos = 0x21, bit 0x02 is missing, so
            // hidden is cleared and read-only stays.
            uint64_t asked = v->data.u64;
            for (const auto& b : kBits)
                if (!(dos & b.has))
                    asked &= ~b.asked;
            // Encryption is no DOS attribute; it comes from the node flag that AttachTree took
            // from the entry.
            if (!(node->flags & YX_ARCZIP_NODE_ENCRYPTED))
                asked &= ~static_cast<uint64_t>(YX_STGATTR_ENCRYPTED);
            v->data.u64 = asked;
            continue;
        }
        int64_t t = id == YX_STGPROP_CREATED    ? node->attr.created
                    : id == YX_STGPROP_MODIFIED ? node->attr.modified
                                                : node->attr.accessed;
        // Zero counts as no time and leaves the value without one. The bounds keep the sum from
        // going negative and the product within 64 signed bits. The result is in units of 100 ns:
        // t = 1 gives 11644473601 * 10000000 = 116444736010000000.
        if (t != 0 && t >= -kFileTimeUnixDiff && t <= INT64_MAX / 10000000 - kFileTimeUnixDiff)
        {
            v->data.u64 = static_cast<uint64_t>(t + kFileTimeUnixDiff) * 10000000u;
            v->flags |= YX_VAL_F_PREC_S;
        }
    }
    return S_OK;
}

// Connects the caller's object to a node: folders need a folder storage, files an element. The
// node must not be null.
HRESULT YxArcZipBase::BindObject(IUnknown* object, YxArcZipNode* node)
{
    if (node->IsFolder())
    {
        IYxPropStg* stg = nullptr;
        HRESULT hr = YxQueryUnk(object, __uuidof(IYxPropStg), 0, reinterpret_cast<void**>(&stg));
        if (FAILED(hr))
            return hr;
        YxArcZipFolderStg* own = dynamic_cast<YxArcZipFolderStg*>(stg);
        // The cast proves the C++ type, which both zip storages share; the class info proves that
        // the object belongs to the same storage as this archive.
        if (!own || own->GetClassInfoItf() != StgClass()->GetClassInfoItf())
            hr = CLASS_E_CLASSNOTAVAILABLE;
        else
            own->BindTo(this, node);
        stg->Release();
        return hr;
    }
    IYxPropStgProp* prop = nullptr;
    HRESULT hr = YxQueryUnk(object, __uuidof(IYxPropStgProp), 0, reinterpret_cast<void**>(&prop));
    if (FAILED(hr))
        return hr;
    YxArcZipElement* own = dynamic_cast<YxArcZipElement*>(prop);
    if (!own || own->GetClassInfoItf() != PropClass()->GetClassInfoItf())
        hr = CLASS_E_CLASSNOTAVAILABLE;
    else
        own->BindTo(this, node);
    prop->Release();
    return hr;
}

// Serves a node that is already known, such as the enumerator's current one. The property step
// comes first and its failure prevents binding. If both property flags are set, setting wins.
// Without an object only the property step is done.
HRESULT YxArcZipBase::OpenChild(YxArcZipNode* child, IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    HRESULT hr = S_OK;
    if (bag)
    {
        if (flags & YX_STGOPEN_SETPROPS)
            hr = SetNodeProps(child, child->IsFolder(), bag);
        else if (flags & YX_STGOPEN_GETPROPS)
            hr = GetProps(child, bag);
        if (FAILED(hr))
            return hr;
    }
    if (!object)
        return hr;
    return BindObject(object, child);
}

// Opens a child of folder or creates it. A node created here exists in the tree at once, with no
// archive entry behind it yet.
HRESULT YxArcZipBase::OpenElementIn(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, IUnknown* object,
                                    IYxDisp* bag, uint32_t flags)
{
    if (!name)
        return E_INVALIDARG;
    if (!folder)
        return YX_E_INVALID_STATE;
    if ((flags & (YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE)) && !Writable())
        return E_ACCESSDENIED;
    bool create = (flags & YX_STGOPEN_CREATE) != 0;
    uint32_t length = YxStrLenW(name);
    HRESULT hr = S_OK;
    // The first lookup never creates, so the name and depth checks below apply only to a name that
    // is really new.
    YxArcZipNode* node = kind == YX_STGELEM_STG
                             ? static_cast<YxArcZipNode*>(folder->FindFolder(&hr, name, length, false))
                             : static_cast<YxArcZipNode*>(folder->FindFile(&hr, name, length, false));
    if (node)
    {
        hr = create ? YX_S_ALREADY_EXISTS : S_OK;
    }
    else
    {
        if (!create)
            return hr;
        // What the element is called becomes an entry name: it must not
        // leave its folder, nor hold a folder of its own.
        if (!YxArcZipSafeComponent(name))
            return E_INVALIDARG;
        // Depth() is 0 for the root as well as for its children, so the root is handled apart. A
        // new folder in the root is level 1; one inside "a" is 0 + 2 = level 2.
        if (kind == YX_STGELEM_STG && (folder->parent ? folder->Depth() + 2 : 1) > YX_ARCZIP_MAX_DEPTH)
            return YX_E_SIZE_LIMIT;
        node = kind == YX_STGELEM_STG ? static_cast<YxArcZipNode*>(folder->FindFolder(&hr, name, length, true))
                                      : static_cast<YxArcZipNode*>(folder->FindFile(&hr, name, length, true));
        if (!node)
            return hr;
    }
    // A node without an archive entry did not get its case flag from AttachTree, so it is taken
    // from the attach flags here.
    if (node->entry < 0)
        node->flags =
            (node->flags & ~YX_ARCZIP_NODE_NOCASE) | ((m_attachFlags & YX_STGOPEN_NOCASE) ? YX_ARCZIP_NODE_NOCASE : 0);
    // Refused before the property step: a failed open changes nothing.
    if (hr == YX_S_ALREADY_EXISTS && (flags & YX_STGOPEN_MODE_MASK) == YX_STGOPEN_CREATE)
        return YX_E_ALREADY_EXISTS;
    // Holds the node until it is bound, whatever the property step does to the tree.
    YxP<YxArcZipNode> keep(node, true);
    if (bag)
    {
        HRESULT hp = S_OK;
        if (flags & YX_STGOPEN_SETPROPS)
            hp = SetNodeProps(node, node->IsFolder(), bag);
        else if (flags & YX_STGOPEN_GETPROPS)
            hp = GetProps(node, bag);
        if (FAILED(hp))
            return hp;
        // The result of the property step replaces the earlier code, so YX_S_ALREADY_EXISTS
        // reaches the caller only when no properties were asked for and no object is bound.
        if (flags & (YX_STGOPEN_SETPROPS | YX_STGOPEN_GETPROPS))
            hr = hp;
    }
    if (!object)
        return hr;
    return BindObject(object, node);
}

// The root has no parent: S_FALSE is returned and the object is left as it was.
HRESULT YxArcZipBase::OpenParentOf(YxArcZipNode* node, IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    if (!node || !node->parent)
        return S_FALSE;
    return BindObject(object, node->parent);
}

// Finds the folder node behind a storage object, provided it belongs to this archive. The archive
// object itself stands for the root. Anything else, including a folder of another archive, gives
// null.
YxArcZipFolderNode* YxArcZipBase::FolderOf(IUnknown* stg)
{
    if (!stg)
        return nullptr;
    if (YxArcZipFromUnk(stg) == this)
        return m_root;
    IYxPropStg* p = nullptr;
    if (FAILED(stg->QueryInterface(__uuidof(IYxPropStg), reinterpret_cast<void**>(&p))) || !p)
        return nullptr;
    YxArcZipFolderStg* own = dynamic_cast<YxArcZipFolderStg*>(p);
    YxArcZipFolderNode* folder = own && own->Arc() == this ? own->Folder() : nullptr;
    p->Release();
    return folder;
}

bool YxArcZipBase::IsSame(IUnknown* other) { return YxArcZipFromUnk(other) == this; }

HRESULT YxArcZipBase::Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) { return YX_E_UNSUPPORTED; }

HRESULT YxArcZipBase::Properties(IYxDisp* bag, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    if (!bag)
        return E_INVALIDARG;
    // Every operation other than reading goes to SetProps, which decides what it accepts.
    if (YxValOpCode(op) == YX_OBJOP_GET)
        return GetProps(m_root, bag);
    return SetProps(m_root, true, bag);
}

HRESULT YxArcZipBase::OpenParent(IUnknown* object) { return OpenParentOf(m_root, object); }

ULONGLONG YxArcZipBase::GetCaps()
{
    return 0x0000007F00000000ull | ((m_attachFlags & YX_STGOPEN_NOCASE) ? YX_STGCAPS_NOCASE : 0);
}

HRESULT YxArcZipBase::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    return OpenElementIn(m_root, name, kind, object, bag, flags);
}

HRESULT YxArcZipBase::MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag, uint32_t flags,
                               BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX* ctx)
{
    return StgMoveCopy(m_root, name, kind, newName, bag, flags, keepSource, target, ctx);
}

// A method other than -1 set here is kept by a later AttachTree; with -1 the next archive read
// supplies it. InitApi puts both values back to their defaults.
HRESULT YxArcZipBase::SetCompression(uint32_t level, int32_t method)
{
    m_level = level;
    m_method = method;
    return S_OK;
}

// --- bound objects ----------------------------------------------------------------------------

void YxArcZipBound::BindTo(YxArcZipBase* arc, YxArcZipNode* node)
{
    // The counted reference keeps the archive alive as long as the object is bound; m_arc is the
    // same object as a plain pointer to the implementation. A null arc unbinds.
    m_arcRef.Assign(arc ? static_cast<IYxArcZip*>(arc) : nullptr);
    m_arc = arc;
    m_node.Assign(node);
}

HRESULT YxArcZipBound::NodeProperties(IYxDisp* bag, YX_VALOP op, bool isFolder)
{
    if (!bag)
        return E_INVALIDARG;
    if (!Bound())
        return YX_E_INVALID_STATE;
    if (YxValOpCode(op) == YX_OBJOP_GET)
        return m_arc->GetProps(Node(), bag);
    return m_arc->SetProps(Node(), isFolder, bag);
}

namespace {

// True when other is an object of the same class as self, bound to the same node.
template <class Itf, class Obj>
bool SameNode(Obj* self, IUnknown* other)
{
    if (!other)
        return false;
    Itf* p = nullptr;
    if (FAILED(other->QueryInterface(__uuidof(Itf), reinterpret_cast<void**>(&p))) || !p)
        return false;
    Obj* o = dynamic_cast<Obj*>(p);
    // Objects are compared by node, so two objects opened separately on the same entry count as
    // the same.
    bool same = o && o->GetClassInfoItf() == self->GetClassInfoItf() && o->Node() == self->Node();
    p->Release();
    return same;
}

}  // namespace

bool YxArcZipFolderStg::IsSame(IUnknown* other) { return SameNode<IYxPropStg>(this, other); }

HRESULT YxArcZipFolderStg::Properties(IYxDisp* bag, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    return NodeProperties(bag, op, true);
}

HRESULT YxArcZipFolderStg::OpenParent(IUnknown* object)
{
    // A missing object is reported as a bad argument even when the storage is unbound, as
    // OpenParentOf does for a bound one.
    if (!Bound())
        return object ? YX_E_INVALID_STATE : E_INVALIDARG;
    return m_arc->OpenParentOf(Node(), object);
}

HRESULT YxArcZipFolderStg::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                       uint32_t flags)
{
    if (!Bound())
        return YX_E_INVALID_STATE;
    return m_arc->OpenElementIn(Folder(), name, kind, object, bag, flags);
}

HRESULT YxArcZipFolderStg::MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                    uint32_t flags, BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX* ctx)
{
    if (!Bound())
        return YX_E_INVALID_STATE;
    return m_arc->StgMoveCopy(Folder(), name, kind, newName, bag, flags, keepSource, target, ctx);
}

bool YxArcZipElement::IsSame(IUnknown* other) { return SameNode<IYxPropStgProp>(this, other); }

// Delivers the file's content as a stream. The level bits select what is filled in: kind, flags
// and data are handled independently, and only the data part needs a bound element.
HRESULT YxArcZipElement::Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX*)
{
    if (!val)
        return E_INVALIDARG;
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return m_arc ? m_arc->ValueOpRefused() : E_ACCESSDENIED;
    if (val->kind != YX_VALKIND_EMPTY && val->kind != YX_VALKIND_STM)
        return E_NOTIMPL;
    if (level & YX_VALLEVEL_KIND)
        val->ChangeKind(YX_VALKIND_STM);
    if (level & YX_VALLEVEL_FLAGS)
        val->flags = 0;
    if (level & YX_VALLEVEL_DATA)
    {
        if (!Bound())
            return YX_E_INVALID_STATE;
        // BindObject sends folders to the other class, so the node of an element is a file and the
        // cast holds.
        YxArcZipFileNode* file = static_cast<YxArcZipFileNode*>(Node());
        if (file->flags & YX_ARCZIP_NODE_ENCRYPTED)
            return E_ACCESSDENIED;
        // Created on the first request and kept, so later requests to this element hand out the
        // same stream object.
        if (!m_stream)
        {
            HRESULT hr = m_arc->NewStream(file, m_stream.GetAddressOf());
            if (FAILED(hr))
                return hr;
        }
        // The value holds its own reference.
        if (val->kind != YX_VALKIND_STM)
            val->ChangeKind(YX_VALKIND_STM);
        else if (val->data.unk)
            YxValReleaseData(val->kind, &val->data);
        val->data.unk = m_stream.Get();
        m_stream->AddRef();
    }
    return S_OK;
}

HRESULT YxArcZipElement::Properties(IYxDisp* bag, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    return NodeProperties(bag, op, false);
}

// --- the enumerator ---------------------------------------------------------------------------

HRESULT YxArcZipEnumBase::Attach(IUnknown* storage)
{
    // The old binding is dropped before the new storage is examined, so after a failed Attach the
    // enumerator is unbound and Next returns YX_E_INVALID_STATE.
    m_arcRef.Release();
    m_arc = nullptr;
    m_folder.Release();
    m_current.Release();
    m_index = -1;
    YxArcZipBase* arc = YxArcZipFromUnk(storage);
    YxArcZipFolderNode* folder = nullptr;
    // The archive object enumerates its root; a bound folder storage enumerates its own folder.
    if (arc)
        folder = arc->Root();
    else if (storage)
    {
        IYxPropStg* p = nullptr;
        if (SUCCEEDED(storage->QueryInterface(__uuidof(IYxPropStg), reinterpret_cast<void**>(&p))) && p)
        {
            YxArcZipFolderStg* own = dynamic_cast<YxArcZipFolderStg*>(p);
            if (own && own->Bound())
            {
                arc = own->Arc();
                folder = own->Folder();
            }
            p->Release();
        }
    }
    // Only a storage of the provider this enumerator belongs to.
    if (!arc || !folder || arc->EnumClass()->GetClassInfoItf() != GetClassInfoItf())
        return E_INVALIDARG;
    m_arcRef.Assign(static_cast<IYxArcZip*>(arc));
    m_arc = arc;
    m_folder.Assign(folder);
    return S_OK;
}

// Goes back to the position before the first element, so Next has to be called before anything can
// be read.
HRESULT YxArcZipEnumBase::Reset()
{
    m_index = -1;
    m_current.Release();
    return S_OK;
}

HRESULT YxArcZipEnumBase::Next()
{
    if (!m_folder)
        return YX_E_INVALID_STATE;
    // The count is read anew on each call, so children added or removed meanwhile are taken into
    // account. With one folder and one file, m_index goes 0, 1, then 2, which is the end; further
    // calls stay there.
    int64_t count = static_cast<int64_t>(m_folder->FolderCount()) + m_folder->FileCount();
    if (m_index < count)
        ++m_index;
    return m_index < count ? S_OK : YX_S_ENUM_END;
}

YxArcZipNode* YxArcZipEnumBase::Current() const
{
    if (!m_folder || m_index < 0)
        return nullptr;
    // At the end position the index equals the number of children, for which ChildAt returns null.
    return m_folder->ChildAt(static_cast<uint32_t>(m_index));
}

const wchar_t* YxArcZipEnumBase::GetName(HRESULT* hr)
{
    if (hr)
        *hr = m_folder ? S_OK : YX_E_INVALID_STATE;
    YxArcZipNode* c = Current();
    // Holds the node so that the returned text is not freed with it if the node leaves the tree.
    // The next GetName, Reset or Attach gives this reference up.
    m_current.Assign(c);
    if (!c)
        return nullptr;
    return c->name.GetBuffer() ? c->name.GetBuffer() : L"";
}

uint32_t YxArcZipEnumBase::GetKind(HRESULT* hr)
{
    if (hr)
        *hr = m_folder ? S_OK : YX_E_INVALID_STATE;
    // Folders come first in ChildAt's order, so the index alone tells the kind. Before the first
    // element and past the last one the answer is YX_STGELEM_LEAF, so the kind does not show
    // whether there is a current element.
    return m_folder && m_index >= 0 && m_index < static_cast<int64_t>(m_folder->FolderCount()) ? YX_STGELEM_STG
                                                                                               : YX_STGELEM_LEAF;
}

HRESULT YxArcZipEnumBase::OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    if (!m_folder)
        return YX_E_INVALID_STATE;
    YxArcZipNode* c = Current();
    if (!c)
        return E_FAIL;
    // Keeps the node alive through the property and binding steps, even if it leaves the folder
    // meanwhile.
    YxP<YxArcZipNode> keep(c, true);
    return m_arc->OpenChild(c, object, bag, flags);
}
