// The read-write zip storage and its entry stream.
#include "zip/ArcZipTree.h"
#include "zip/MiniZipWriter.h"

#include "YxGenI/Prm.h"

// Offers a zip archive as a read-write storage, with a tree of nodes that point at the archive's
// records by index. A stream's first Write appends a new entry and raises the archive's busy flag;
// its Commit closes the entry, points the node at it and then deletes the old record. While the
// flag is up, new streams, property changes, moves, deletes and the archive's own Commit and
// Attach are refused with YX_E_ENTRY_WRITING. Removed records are reported to OnRemoved, which
// renumbers the nodes, so a node must hold its right index before any record is deleted.
const CLSID CLSID_YxArcZip = {0x8FB11560, 0x6036, 0x4276, {0x96, 0xB7, 0xCD, 0xDD, 0x9B, 0x74, 0x2B, 0x7B}};
const CLSID CLSID_YxArcZipStg = {0x60C7814F, 0x9599, 0x4D3B, {0x9F, 0x83, 0x37, 0x8C, 0x67, 0x53, 0x0E, 0x9A}};
const CLSID CLSID_YxArcZipProp = {0xD75624B4, 0x46DD, 0x456E, {0xA0, 0x66, 0x25, 0xC1, 0x4C, 0x92, 0x7A, 0xF8}};

namespace {

typedef IYxEntryPointT<IYxSeqStm> IEntryPoint_ArcZipStm;

constexpr int64_t kFileTimeUnixDiff = 11644473600LL;

// Entry stream flags.
constexpr uint32_t kReading = 0x08;
// Goes up and down together with the archive's kBusy. It is never set along with kReading: Write
// closes the read state first, and Read refuses while a write is open.
constexpr uint32_t kWriting = 0x20;

// The archive's flag word: an entry stream is writing.
constexpr uint32_t kBusy = 0x01;

// The file time counts 100 ns ticks from 1601. Dividing by 10000000 gives seconds, and the
// subtraction moves the origin to 1970, so 116444736010000000 ticks become 1.
int64_t NowUnix() { return static_cast<int64_t>(YxGetCurrentFileTime(YX_TZ_UTC) / 10000000u) - kFileTimeUnixDiff; }

// The setting is an index into the table: 2 gives 5, and 6 or more falls back to 0.
uint16_t WriterLevel(uint32_t setting)
{
    static const uint16_t kLevels[] = {0, 2, 5, 6, 7, 9};
    return setting < sizeof(kLevels) / sizeof(kLevels[0]) ? kLevels[setting] : 0;
}

// With a null newName this is the node's present path; otherwise newName stands in for the node's
// own name. The tree itself is not changed, so both the old and the new path can be had before a
// rename.
HRESULT PathUtf8(const YxArcZipNode* node, const wchar_t* newName, YxStrA& out)
{
    YxStrW path;
    HRESULT hr = node->GetPath(path, newName);
    if (FAILED(hr))
        return hr;
    return out.AssignW(path.GetBuffer() ? path.GetBuffer() : L"", path.GetLength());
}

// Overwrites the caller's value in the bag with the error, so that the caller can see which
// property was refused.
void ErrorValue(YX_VAL* v, HRESULT hr)
{
    v->ResetToKind(YX_VALKIND_ERROR);
    v->data.hr = hr;
}

}  // namespace

class YxArcZipStg : public YxArcZipFolderStg
{
    YX_DECLARE_CLASS(YxArcZipStg)

public:
    using YxItfs = YxItfList<IYxPropStg>;
};
typedef YxStgClassApi<YxArcZipStg, IID_IYxStgEntryPoint> YxArcZipStgApi;
YX_DEFINE_CLASS_API(YxArcZipStg, CLSID_YxArcZipStg, 0, L"Zip folder", IYxStgEntryPoint, YxArcZipStgApi)

class YxArcZipProp : public YxArcZipElement
{
    YX_DECLARE_CLASS(YxArcZipProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp>;
};
typedef YxStgClassApi<YxArcZipProp, IID_IYxPropEntryPoint> YxArcZipPropApi;
YX_DEFINE_CLASS_API(YxArcZipProp, CLSID_YxArcZipProp, 0, L"Zip file", IYxPropEntryPoint, YxArcZipPropApi)

class YxArcZipEnum : public YxArcZipEnumBase
{
    YX_DECLARE_CLASS(YxArcZipEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;
};
typedef YxStgClassApi<YxArcZipEnum, IID_IYxEnumEntryPoint> YxArcZipEnumApi;
YX_DEFINE_CLASS_API(YxArcZipEnum, YX_CLSID_NULL, 0, L"Zip enumerator", IYxEnumEntryPoint, YxArcZipEnumApi)

class YxArcZipStm;

// Owns the writer and the flag that lets only one entry be written at a time. Changes go to the
// zip records first and to the nodes afterwards, so that a refused record change leaves the names
// in the tree as they were.
class YxArcZip : public YxArcZipBase
{
    YX_DECLARE_CLASS(YxArcZip)

public:
    using YxItfs = YxItfList<IYxArcZip, IYxPropStg>;

    YxArcZip() { m_zip.SetRemovedHandler(&YxArcZip::OnRemoved, this); }
    // Unhooked before m_zip is destroyed, so that nothing it does on its way out calls into an
    // archive already being torn down.
    ~YxArcZip() override { m_zip.SetRemovedHandler(nullptr, nullptr); }

    YxMiniZip* Zip() override { return &m_zip; }
    // The same object as Zip(), seen with its writing calls.
    YxMiniZipWriter* Writer() { return &m_zip; }
    YxObjEp* StgClass() override { return YxArcZipStg::YxGetClassObject(); }
    YxObjEp* EnumClass() override { return YxArcZipEnum::YxGetClassObject(); }
    YxObjEp* PropClass() override { return YxArcZipProp::YxGetClassObject(); }
    YxObjEp* StmClass() override;
    HRESULT SetNodeProps(YxArcZipNode* node, bool isFolder, IYxDisp* bag) override;
    HRESULT SetProps(YxArcZipNode* node, bool isFolder, IYxDisp* bag) override
    {
        if (m_busy & kBusy)
            return YX_E_ENTRY_WRITING;
        return SetNodeProps(node, isFolder, bag);
    }
    HRESULT ValueOpRefused() override { return E_NOTIMPL; }
    HRESULT StgMoveCopy(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, const wchar_t* newName,
                        IYxDisp* bag, uint32_t flags, BYTE keepSource, IYxPropStg* target,
                        YX_STGCOPY_CTX* ctx) override;
    HRESULT NewStream(YxArcZipFileNode* node, IYxSeqStm** out) override;

    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override
    {
        // The entry being written has no end yet; its stream must commit or abort it before the
        // archive can be finalized.
        if (m_busy & kBusy)
            return YX_E_ENTRY_WRITING;
        return m_zip.Finalize();
    }
    HRESULT STDMETHODCALLTYPE Attach(IYxStm* stream, uint32_t flags) override
    {
        if (m_busy & kBusy)
            return YX_E_ENTRY_WRITING;
        return AttachTree(stream, flags);
    }

    bool Busy() const { return (m_busy & kBusy) != 0; }
    void SetBusy(bool on) { m_busy = on ? (m_busy | kBusy) : (m_busy & ~kBusy); }

private:
    // Entries behind a removed one moved down by one; a dropped entry's node goes.
    static void OnRemoved(void* ctx, uint64_t index, bool dropped);
    HRESULT ComputeAttr(YX_ARCZIP_ENTRY_ATTR* record, uint8_t* host, YxArcZipNode* node, bool isFolder, IYxDisp* bag);
    // Every record under a renamed folder takes the folder's new path; a
    // failure part way renames those done back.
    HRESULT RenameRecordsUnder(YxArcZipFolderNode* folder, const YxStrA& oldPath, const YxStrA& newPath);
    HRESULT FindChild(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, YxArcZipNode** node);

    YxMiniZipWriter m_zip;
    // Holds kBusy from a stream's first successful AddEntry until that stream's Commit or Abort.
    uint32_t m_busy = 0;
};
YX_DEFINE_CLASS(YxArcZip, CLSID_YxArcZip, 0, L"Zip archive", IEntryPoint_YxArcZip)

// --- the entry stream ------------------------------------------------------------------------

class YxArcZipStm : public ObjImplBase, public IYxSeqStm
{
    YX_DECLARE_CLASS(YxArcZipStm)

public:
    using YxItfs = YxItfList<>;
    static YX_QI_SPEC YxQiExtra() { return YxDetail::StmQiExtra<YxArcZipStm, IYxSeqStm>(); }

    // Letting go of the stream commits a pending write, so data is kept even if the caller never
    // called Commit. A failed Commit leaves kWriting set, and Abort then clears it along with the
    // busy flag.
    ~YxArcZipStm() override
    {
        if (!m_arc)
            return;
        // An entry whose end cannot be written is dropped; the old one stays.
        if ((m_flags & kWriting) && FAILED(Commit(0)))
            Abort();
        if (m_flags & kReading)
            m_arc->Zip()->CloseEntry(&m_state);
    }

    HRESULT Attach(YxArcZip* arc, YxArcZipFileNode* node)
    {
        if (arc->Busy())
            return YX_E_ENTRY_WRITING;
        // The reference keeps the archive alive for as long as the stream; m_arc is the same
        // object under its own type and holds no reference.
        m_arcRef.Assign(static_cast<IYxArcZip*>(arc));
        m_arc = arc;
        m_node.Assign(node);
        m_flags = 0;
        return S_OK;
    }

    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        if (done)
            *done = 0;
        if (!m_arc)
            return YX_E_INVALID_STATE;
        // What is being written cannot be read back. After Commit the flag is down and the node
        // has the new index, so the next Read opens the new entry from its start.
        if (m_flags & kWriting)
            return YX_E_UNSUPPORTED;
        // An element created but never written holds nothing.
        if (!(m_flags & kReading) && m_node->entry < 0)
            return S_OK;
        // Opened only now, with the index the node has at this moment, so any renumbering between
        // binding and the first read is taken into account.
        if (!(m_flags & kReading))
        {
            HRESULT hr = m_arc->Zip()->OpenEntry(&m_state, m_node->entry, nullptr, false);
            if (FAILED(hr))
                return hr;
            m_flags |= kReading;
        }
        // A local count, because the caller may pass no counter and its ULONG is a different type
        // from uint32_t.
        uint32_t n = 0;
        HRESULT hr = m_arc->Zip()->ReadEntry(&m_state, buffer, count, &n);
        if (done)
            *done = n;
        return hr;
    }

    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override;
    STDMETHODIMP SetSize(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONGLONG) GetSize() override
    {
        // The node keeps the old entry's size until Commit, which would be wrong for the one being
        // written.
        if (!m_node || (m_flags & kWriting))
            return YX_STM_SIZE_UNKNOWN;
        return m_node->size;
    }
    STDMETHODIMP Rewind() override
    {
        if (m_flags & kWriting)
            return E_NOTIMPL;
        // Nothing has been opened yet, so the stream already stands at its start.
        if (!(m_flags & kReading))
            return S_FALSE;
        return m_arc->Zip()->SeekEntry(&m_state, 0, 0, nullptr);
    }
    STDMETHODIMP Clone(IYxStmAttached** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD flags) override;

private:
    // Call only while kWriting is set. The node's index, size and method change only in Commit, so
    // dropping the unfinished entry leaves the old content in place.
    void Abort()
    {
        m_arc->Writer()->AbortEntryWrite();
        m_flags &= ~kWriting;
        m_arc->SetBusy(false);
    }

    YxP<IYxArcZip> m_arcRef;
    YxArcZip* m_arc = nullptr;
    YxP<YxArcZipFileNode> m_node;
    uint32_t m_flags = 0;
    int32_t m_method = -1;
    // The index of the entry being written. It waits here and not in the node, which must point at
    // the old record until Commit.
    uint64_t m_newIndex = 0;
    // Holds an open entry only while kReading is set.
    YxMiniZipEntryState m_state;
};
YX_DEFINE_CLASS(YxArcZipStm, YX_CLSID_NULL, 0, L"Zip entry stream", IEntryPoint_ArcZipStm)

STDMETHODIMP YxArcZipStm::Write(const void* buffer, ULONG count, ULONG* done)
{
    if (done)
        *done = 0;
    if (!m_arc)
        return YX_E_INVALID_STATE;
    YxMiniZipWriter* zip = m_arc->Writer();
    // Runs on the first write of an entry. The steps that can fail come before kWriting and the
    // busy flag are raised, so an early return leaves neither of them set.
    if (!(m_flags & kWriting))
    {
        // A file deleted or moved away since: writing must not bring it back.
        if (!m_node->parent)
            return YX_E_INVALID_STATE;
        // Another stream of the archive is writing (this one was bound before it began).
        if (m_arc->Busy())
            return YX_E_ENTRY_WRITING;
        if (m_flags & kReading)
        {
            m_arc->Zip()->CloseEntry(&m_state);
            m_flags &= ~kReading;
        }
        // The node's own method wins, then the archive's default, then deflate; -1 means no choice
        // was made. With the node at -1 and the default at 0, the entry gets 0.
        int32_t method = m_node->method;
        if (method == -1)
            method = m_arc->DefaultMethod();
        if (method == -1)
            method = yxzip::kMethodDeflate;
        YxStrA name;
        HRESULT hr = PathUtf8(m_node, nullptr, name);
        if (FAILED(hr))
            return hr;
        // The old record goes only once the new entry is complete (Commit):
        // until then a failure keeps the old content. Its span is learnt now,
        // so that deleting it then reads nothing.
        if (m_node->entry >= 0)
        {
            hr = zip->MeasureEntry(static_cast<uint64_t>(m_node->entry));
            if (FAILED(hr))
                return hr;
        }
        uint64_t index = 0;
        // From here to Commit the archive can hold two records of the same name, the old one and
        // this one.
        hr = zip->AddEntry(&index, name.GetBuffer() ? name.GetBuffer() : "", &m_node->attr,
                           static_cast<uint16_t>(method), WriterLevel(m_arc->Level()), nullptr, false);
        if (FAILED(hr))
            return hr;
        m_newIndex = index;
        m_method = method;
        m_flags |= kWriting;
        m_arc->SetBusy(true);
    }
    uint32_t n = 0;
    HRESULT hr = zip->WriteEntry(buffer, count, &n);
    // One failed write gives up the whole entry, including the bytes of earlier calls. A later
    // Write starts a new entry.
    if (FAILED(hr))
    {
        Abort();
        return hr;
    }
    if (done)
        *done = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP YxArcZipStm::Commit(DWORD flags)
{
    // Commit does nothing when no write is open, so it can be repeated. With nonzero flags the
    // entry stays open for more writes.
    if (flags != 0 || !(m_flags & kWriting))
        return S_OK;
    YxMiniZipWriter* zip = m_arc->Writer();
    uint64_t size = 0;
    HRESULT hr = zip->CloseEntryWrite(&size);
    // Both flags stay up here, so the destructor can still try again or abort.
    if (FAILED(hr))
        return hr;
    int64_t old = m_node->entry;
    // The node takes the new entry before the old one goes, so that the
    // renumbering of the delete lowers it with the others.
    m_node->entry = static_cast<int64_t>(m_newIndex);
    m_node->size = size;
    m_node->method = m_method;
    m_flags &= ~kWriting;
    m_arc->SetBusy(false);
    if (old >= 0)
        zip->ModifyEntry(static_cast<uint64_t>(old), YX_MINIZIP_DELETE, nullptr);
    return S_OK;
}

// --- the archive ------------------------------------------------------------------------------

YxObjEp* YxArcZip::StmClass() { return YxArcZipStm::YxGetClassObject(); }

HRESULT YxArcZip::NewStream(YxArcZipFileNode* node, IYxSeqStm** out)
{
    if (Busy())
        return YX_E_ENTRY_WRITING;
    YxP<IYxSeqStm> stm;
    HRESULT hr = YxCreateByEntryPoint<YxArcZipStm, IEntryPoint_ArcZipStm>(YX_CLSID_NULL, stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The entry point has just made this very class, so the cast holds. If Attach refuses, stm
    // releases the new stream, whose destructor does nothing because m_arc is still null.
    hr = static_cast<YxArcZipStm*>(stm.Get())->Attach(this, node);
    if (FAILED(hr))
        return hr;
    *out = stm.Detach();
    return S_OK;
}

// Brings the whole tree in line after the writer has taken out the record at index. It can run in
// the middle of any ModifyEntry call, so callers must read a node's entry again afterwards and
// hold a reference to a node they still need.
void YxArcZip::OnRemoved(void* ctx, uint64_t index, bool dropped)
{
    class Renumber : public YxArcZipVisitor
    {
    public:
        int64_t removed;
        bool dropped;
        bool Visit(YxArcZipNode* n)
        {
            if (n->entry == removed)
            {
                // -1 marks a node without a record. A folder stays in the tree even so, since it
                // can have children and needs no record of its own.
                n->entry = -1;
                // A file whose entry is gone has nothing left to show.
                return dropped && !n->IsFolder();
            }
            // With 3 removed, 5 becomes 4 and 2 stays. Nodes at -1 are never above a removed
            // index, so they are left alone.
            if (n->entry > removed)
                --n->entry;
            return false;
        }
        bool OnFile(YxArcZipFileNode* f) override { return Visit(f); }
        bool OnFolder(YxArcZipFolderNode* f) override { return Visit(f); }
    } walk;
    YxArcZip* self = static_cast<YxArcZip*>(ctx);
    walk.removed = static_cast<int64_t>(index);
    walk.dropped = dropped;
    if (self->m_root)
    {
        self->m_root->Walk(walk);
        // The walk covers what lies below the root, so the root is visited by hand. It is a
        // folder, so the answer is false and can be ignored.
        walk.Visit(self->m_root);
    }
}

// Works out the new attributes in the caller's copies and leaves the node untouched, so that the
// caller can store them once the zip record has taken them. Times start as the present moment, and
// the bag then overrides them.
HRESULT YxArcZip::ComputeAttr(YX_ARCZIP_ENTRY_ATTR* record, uint8_t* host, YxArcZipNode* node, bool isFolder,
                              IYxDisp* bag)
{
    *record = node->attr;
    *host = node->host;
    int64_t now = NowUnix();
    if (node->entry < 0)
    {
        *host = yxzip::kHostMsDos;
        // Without a record there is no creation time to carry over.
        record->created = now;
    }
    record->modified = now;
    record->accessed = now;
    HRESULT result = S_OK;
    if (bag)
    {
        YxP<IYxPrm> prm;
        HRESULT hr = prm.Query(bag);
        if (FAILED(hr))
            return hr;
        // Relies on the property ids from ATTRIBUTES to ACCESSED being consecutive.
        for (uint32_t id = YX_STGPROP_ATTRIBUTES; id <= YX_STGPROP_ACCESSED; ++id)
        {
            uint32_t index = prm->FindByName(YxPrmNumName(id));
            if (index == YX_PRM_NO_INDEX)
                continue;
            YX_VAL* v = prm->GetAt(index, nullptr);
            if (!v)
                continue;
            uint32_t want = id == YX_STGPROP_ATTRIBUTES ? YX_VALKIND_U64 : YX_VALKIND_TIME;
            if (v->kind != want)
            {
                // The loop goes on after a bad value so that each one gets marked in the bag; the
                // first error is the one returned.
                ErrorValue(v, E_INVALIDARG);
                if (SUCCEEDED(result))
                    result = E_INVALIDARG;
                continue;
            }
            if (id == YX_STGPROP_ATTRIBUTES)
            {
                uint32_t dos = 0;
                // The attributes go from the host's form to DOS bits, are changed there, and go
                // back to the host's form.
                HRESULT hc = YxMiniZipHr(yxzip::ConvertAttributes(*host, record->attributes, 0, &dos), nullptr);
                if (SUCCEEDED(hc))
                {
                    // 0x27 covers the four bits the caller can set: 0x01, 0x02, 0x04 and 0x20.
                    // Starting from 0x21 with only hidden asked for, the mask leaves 0 and the
                    // result is 0x02, or 0x12 for a folder.
                    dos &= ~0x27u;
                    if (isFolder)
                        dos |= 0x10u;
                    uint64_t asked = v->data.u64;
                    if (asked & YX_STGATTR_READONLY)
                        dos |= 0x01u;
                    if (asked & YX_STGATTR_HIDDEN)
                        dos |= 0x02u;
                    if (asked & YX_STGATTR_SYSTEM)
                        dos |= 0x04u;
                    if (asked & YX_STGATTR_ARCHIVE)
                        dos |= 0x20u;
                    uint32_t back = 0;
                    hc = YxMiniZipHr(yxzip::ConvertAttributes(0, dos, *host, &back), nullptr);
                    if (SUCCEEDED(hc))
                        record->attributes = back;
                }
                if (FAILED(hc))
                {
                    ErrorValue(v, hc);
                    if (SUCCEEDED(result))
                        result = hc;
                }
                continue;
            }
            uint64_t ft = v->data.u64;
            // A zero time stays zero instead of becoming a large negative number.
            int64_t t = ft ? static_cast<int64_t>(ft / 10000000u) - kFileTimeUnixDiff : 0;
            if (id == YX_STGPROP_CREATED)
                record->created = t;
            else if (id == YX_STGPROP_MODIFIED)
                record->modified = t;
            else
                record->accessed = t;
        }
    }
    if (record->accessed == 0)
        record->accessed = record->modified;
    return result;
}

// Gives the records below the folder their new names by swapping the leading oldPath for newPath.
// The nodes must still carry the old names, because both the loop and the way back build the old
// paths from the tree; callers therefore rename the folder node last.
HRESULT YxArcZip::RenameRecordsUnder(YxArcZipFolderNode* folder, const YxStrA& oldPath, const YxStrA& newPath)
{
    struct Done
    {
        YxP<YxArcZipNode> node;
        YxStrA oldName;
    };
    // The records below, collected first: renaming moves entries in the file
    // but never changes their indexes, except by dropping one.
    class Collect : public YxArcZipVisitor
    {
    public:
        // The references keep nodes alive even if a rename drops a record and its node leaves the
        // tree.
        YxArrDataT<YxP<YxArcZipNode>> nodes;
        HRESULT hr = S_OK;
        void Take(YxArcZipNode* n)
        {
            if (n->entry < 0 || FAILED(hr))
                return;
            YxP<YxArcZipNode>* slot = nodes.Add(&hr);
            if (slot)
                slot->Assign(n);
        }
        bool OnFile(YxArcZipFileNode* f) override
        {
            Take(f);
            return false;
        }
        bool OnFolder(YxArcZipFolderNode* f) override
        {
            Take(f);
            return false;
        }
    } collect;
    folder->Walk(collect);
    if (FAILED(collect.hr))
        return collect.hr;
    uint32_t oldLen = oldPath.GetLength();
    HRESULT hr = S_OK;
    uint32_t done = 0;
    for (; done < collect.nodes.GetCount(); ++done)
    {
        YxArcZipNode* n = collect.nodes[done].Get();
        // The record may have been dropped by an earlier round, after it was collected.
        if (n->entry < 0)
            continue;
        YxStrA path, renamed;
        hr = PathUtf8(n, nullptr, path);
        // The path must really begin with oldPath; this also keeps the length subtraction below
        // from wrapping.
        if (SUCCEEDED(hr) && (path.GetLength() < oldLen || memcmp(path.GetBuffer(), oldPath.GetBuffer(), oldLen)))
            hr = YX_E_INVALID_STATE;
        if (SUCCEEDED(hr))
            hr = renamed.Assign(newPath.GetBuffer(), newPath.GetLength());
        // With "old/" and "new/", the path "old/x.txt" gives the tail "x.txt" and so "new/x.txt".
        if (SUCCEEDED(hr))
            hr = renamed.Assign(path.GetBuffer() + oldLen, path.GetLength() - oldLen, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = m_zip.ModifyEntry(static_cast<uint64_t>(n->entry), renamed.GetBuffer(), nullptr);
        if (FAILED(hr))
            break;
    }
    if (SUCCEEDED(hr))
        return S_OK;
    // Back to the old names, as far as the file lets us.
    for (uint32_t i = 0; i < done; ++i)
    {
        // Only the entries before the failing one were renamed: a failure at 3 puts back 0 to 2.
        // The tree still has the old names, so PathUtf8 yields them.
        YxArcZipNode* n = collect.nodes[i].Get();
        YxStrA path;
        if (n->entry >= 0 && SUCCEEDED(PathUtf8(n, nullptr, path)))
            m_zip.ModifyEntry(static_cast<uint64_t>(n->entry), path.GetBuffer(), nullptr);
    }
    return hr;
}

// Writes attributes, times and a change of letter case to the node's record, creating the record
// if there is none. The node is updated last, after the archive has accepted the changes.
HRESULT YxArcZip::SetNodeProps(YxArcZipNode* node, bool isFolder, IYxDisp* bag)
{
    if (Busy())
        return YX_E_ENTRY_WRITING;
    if (!Writable())
        return E_ACCESSDENIED;
    YX_ARCZIP_ENTRY_ATTR record;
    uint8_t host = 0;
    HRESULT hr = ComputeAttr(&record, &host, node, isFolder, bag);
    if (FAILED(hr))
        return hr;

    // A name in the bag may change the letter case only; renames proper go
    // through MoveCopy.
    YxStrW newName;
    if (bag)
    {
        YxP<IYxPrm> prm;
        if (SUCCEEDED(prm.Query(bag)))
        {
            uint32_t index = prm->FindByName(YxPrmNumName(YX_STGPROP_NAME));
            YX_VAL* v = index == YX_PRM_NO_INDEX ? nullptr : prm->GetAt(index, nullptr);
            if (v)
            {
                YxStrPieceW piece;
                piece.m_p = nullptr;
                piece.m_len = 0;
                if (v->kind == YX_VALKIND_STRW || v->kind == YX_VALKIND_STRW_REF)
                    piece.SetFromVal(*v, true);
                else
                    return E_INVALIDARG;
                uint32_t n = piece.GetLength();
                // The node must compare without case and the names must match that way: "Readme"
                // to "README" passes, "Readme" to "Notes" does not. If the exact comparison below
                // finds no difference, newName stays empty and no rename follows.
                if (!(node->flags & YX_ARCZIP_NODE_NOCASE) ||
                    YxStrCmpW(piece.m_p, node->name.GetBuffer(), YX_STRCMP_NOCASE, n, node->name.GetLength()) != 0)
                    return E_INVALIDARG;
                if (YxStrCmpW(piece.m_p, node->name.GetBuffer(), 0, n, node->name.GetLength()) != 0)
                {
                    hr = newName.AssignPart(piece.m_p, n);
                    if (FAILED(hr))
                        return hr;
                }
            }
        }
    }
    // A null pointer means no rename from here on; newPath then equals oldPath.
    const wchar_t* rename = newName.GetBuffer();
    YxStrA oldPath, newPath;
    hr = PathUtf8(node, nullptr, oldPath);
    if (SUCCEEDED(hr))
        hr = PathUtf8(node, rename, newPath);
    if (FAILED(hr))
        return hr;

    if (node->entry < 0)
    {
        // A node without a record gets an empty one at the end of the archive.
        uint64_t index = 0;
        hr = m_zip.AddEntry(&index, newPath.GetBuffer(), &record, yxzip::kMethodDeflate, 9, nullptr, false);
        if (FAILED(hr))
            return hr;
        hr = m_zip.CloseEntryWrite(nullptr);
        if (FAILED(hr))
        {
            m_zip.AbortEntryWrite();
            return hr;
        }
        // Set only after the empty entry was closed, so a failure leaves the node without a
        // record.
        node->entry = static_cast<int64_t>(index);
    }
    else
    {
        // A null name leaves the record's name alone and changes only its attributes.
        hr = m_zip.ModifyEntry(static_cast<uint64_t>(node->entry), rename ? newPath.GetBuffer() : nullptr, &record);
        if (FAILED(hr))
            return hr;
    }
    if (rename && isFolder)
    {
        hr = RenameRecordsUnder(static_cast<YxArcZipFolderNode*>(node), oldPath, newPath);
        if (FAILED(hr))
        {
            if (node->entry >= 0)
                m_zip.ModifyEntry(static_cast<uint64_t>(node->entry), oldPath.GetBuffer(), nullptr);
            return hr;
        }
    }
    if (rename)
    {
        // Must come after the records below were renamed, since their old paths are built from
        // this name.
        hr = node->Rename(rename, YX_SZ);
        if (FAILED(hr))
            return hr;
    }
    node->attr = record;
    node->host = host;
    return S_OK;
}

// Looks up without creating. Callers test the node for null, and the result then says why there is
// none.
HRESULT YxArcZip::FindChild(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, YxArcZipNode** node)
{
    HRESULT hr = S_OK;
    uint32_t n = YxStrLenW(name);
    *node = kind == YX_STGELEM_STG ? static_cast<YxArcZipNode*>(folder->FindFolder(&hr, name, n, false))
                                   : static_cast<YxArcZipNode*>(folder->FindFile(&hr, name, n, false));
    return hr;
}

// Deletes, renames or moves one element. Neither a new name nor a target means delete; a target
// alone moves the element under its present name.
HRESULT YxArcZip::StgMoveCopy(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, const wchar_t* newName,
                              IYxDisp* bag, uint32_t flags, BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX* ctx)
{
    if (!name)
        return E_INVALIDARG;
    // Copies go element by element through the storage manager.
    if (keepSource)
        return E_NOTIMPL;
    if (Busy())
        return YX_E_ENTRY_WRITING;
    if (!Writable())
        return E_ACCESSDENIED;

    if (!newName && !target)
    {
        YxArcZipNode* node = nullptr;
        HRESULT hr = FindChild(folder, name, kind, &node);
        if (!node)
            return hr;
        if (node->IsFolder())
        {
            YxArcZipFolderNode* f = static_cast<YxArcZipFolderNode*>(node);
            if (f->FolderCount() + f->FileCount() > 0)
                return YX_E_DIR_NOT_EMPTY;
        }
        // The removal handler may take the node out of the tree during the delete, yet it is still
        // used below.
        YxP<YxArcZipNode> keep(node, true);
        if (node->entry >= 0)
        {
            // The removal handler renumbers the tree behind the deleted entry.
            hr = m_zip.ModifyEntry(static_cast<uint64_t>(node->entry), YX_MINIZIP_DELETE, nullptr);
            if (FAILED(hr))
                return hr;
        }
        node->entry = -1;
        // The parent is null if the handler has already removed the node.
        if (node->parent)
            node->parent->Remove(node);
        return S_OK;
    }

    // Rename or move. A target is a folder of this very archive: a node of
    // another tree must not take an index of this one.
    YxArcZipFolderNode* dest = target ? FolderOf(target) : folder;
    if (!dest)
        return E_NOTIMPL;
    // Folders can be renamed in place but not moved to another folder here.
    if (kind == YX_STGELEM_STG && dest != folder)
        return E_NOTIMPL;
    if (!newName)
        newName = name;
    if (!YxArcZipSafeComponent(newName))
        return E_INVALIDARG;
    YxArcZipNode* src = nullptr;
    HRESULT hr = FindChild(folder, name, kind, &src);
    if (!src)
        return hr;
    YxP<YxArcZipNode> keep(src, true);
    YxArcZipNode* existing = nullptr;
    FindChild(dest, newName, kind, &existing);
    bool replaced = false;
    // In an archive that ignores case, the new name may find the source itself; that is a change
    // of case and no clash.
    if (existing && existing != src)
    {
        if (!(flags & YX_STGOPEN_EXISTING))
            return YX_E_ALREADY_EXISTS;
        // The call without name and target deletes the element in the way, and refuses a folder
        // that is not empty. It may also lower src->entry, which is why that index is read only
        // afterwards.
        hr = StgMoveCopy(dest, newName, kind, nullptr, nullptr, YX_STGOPEN_MODE_MASK, 0, nullptr, ctx);
        if (FAILED(hr))
            return hr;
        replaced = true;
    }
    else if (!existing && !(flags & YX_STGOPEN_CREATE))
        return YX_E_NOT_FOUND;
    if (dest != folder && src->Depth() + 1 > YX_ARCZIP_MAX_DEPTH)
        return YX_E_SIZE_LIMIT;

    bool isFolder = src->IsFolder();
    YX_ARCZIP_ENTRY_ATTR record;
    uint8_t host = 0;
    hr = ComputeAttr(&record, &host, src, isFolder, bag);
    if (FAILED(hr))
        return hr;

    YxStrA oldPath, newPath;
    hr = PathUtf8(src, nullptr, oldPath);
    if (SUCCEEDED(hr))
    {
        if (dest == folder)
            hr = PathUtf8(src, newName, newPath);
        else
        {
            YxStrW p;
            hr = dest->GetPath(p);
            // The name is added without a separator, so the folder's path has to bring its own.
            if (SUCCEEDED(hr))
                hr = p.AssignPart(newName, YX_SZ, YX_STROP_ADD);
            if (SUCCEEDED(hr))
                hr = newPath.AssignW(p.GetBuffer() ? p.GetBuffer() : L"", p.GetLength());
        }
    }
    if (FAILED(hr))
        return hr;
    if (src->entry >= 0)
    {
        // The record keeps its index and takes the new path, so a move needs no new entry.
        hr = m_zip.ModifyEntry(static_cast<uint64_t>(src->entry), newPath.GetBuffer(), &record);
        if (FAILED(hr))
            return hr;
    }
    if (isFolder)
    {
        hr = RenameRecordsUnder(static_cast<YxArcZipFolderNode*>(src), oldPath, newPath);
        if (FAILED(hr))
        {
            if (src->entry >= 0)
                m_zip.ModifyEntry(static_cast<uint64_t>(src->entry), oldPath.GetBuffer(), nullptr);
            return hr;
        }
    }
    src->attr = record;
    src->host = host;
    if (dest == folder)
    {
        hr = src->Rename(newName, YX_SZ);
        if (FAILED(hr))
            return hr;
    }
    else
    {
        // The cast holds because folders with another destination were turned away above.
        YxArcZipFileNode* from = static_cast<YxArcZipFileNode*>(src);
        HRESULT hn = S_OK;
        YxArcZipFileNode* to = dest->FindFile(&hn, newName, YX_SZ, true);
        if (!to)
            return hn;
        to->entry = from->entry;
        to->host = from->host;
        to->attr = from->attr;
        to->flags = from->flags;
        to->size = from->size;
        to->method = from->method;
        // The index now belongs to the new node. A stream still bound to the old one finds neither
        // a record to read nor a parent, so its first Write is refused.
        from->entry = -1;
        folder->Remove(from);
    }
    // Still a success code; it tells the caller that an element was replaced.
    return replaced ? YX_S_ALREADY_EXISTS : S_OK;
}

YxObjEp* YxArcZipGetClassObject() { return YxArcZip::YxGetClassObject(); }

HRESULT YxArcZipCreate(IYxStm* stream, uint32_t flags, IYxArcZip** out)
{
    return YxCreateByEntryPoint<YxArcZip, IEntryPoint_YxArcZip>(CLSID_YxArcZip, out, stream, flags);
}
