// The read-only zip storage and its entry stream.
#include "zip/ArcZipTree.h"

// Offers a zip archive as a storage that can be read but not changed. The archive object supplies
// the classes for its folders, files, enumerators and streams, while the tree and most of the
// storage work come from the shared bases. A stream is bound to a file node and goes through the
// archive's single zip reader, opening its entry at the first Read. Calls that would change
// something answer with an error, mostly E_ACCESSDENIED, and Commit returns S_FALSE because there
// is nothing to write.
const CLSID CLSID_YxArcZipReader = {0x7967ED6D, 0x6136, 0x4BD8, {0xAC, 0x25, 0x46, 0x81, 0x5D, 0x1F, 0xC7, 0x49}};
const CLSID CLSID_YxArcZipReaderStg = {0x5F481CC7, 0x3936, 0x487D, {0x9F, 0x83, 0x78, 0xC8, 0x63, 0x23, 0x53, 0xDD}};
const CLSID CLSID_YxArcZipReaderProp = {0xB9520498, 0x1A01, 0x41A2, {0xBE, 0x3B, 0x66, 0x38, 0x3B, 0xC1, 0x42, 0x67}};

namespace {

typedef IYxEntryPointT<IYxSeqStm> IEntryPoint_ArcZipStm;

}  // namespace

class YxArcZipReaderStg : public YxArcZipFolderStg
{
    YX_DECLARE_CLASS(YxArcZipReaderStg)

public:
    using YxItfs = YxItfList<IYxPropStg>;
};
typedef YxStgClassApi<YxArcZipReaderStg, IID_IYxStgEntryPoint> YxArcZipReaderStgApi;
YX_DEFINE_CLASS_API(YxArcZipReaderStg, CLSID_YxArcZipReaderStg, 0, L"Read-only zip folder", IYxStgEntryPoint,
                    YxArcZipReaderStgApi)

class YxArcZipReaderProp : public YxArcZipElement
{
    YX_DECLARE_CLASS(YxArcZipReaderProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp>;
};
typedef YxStgClassApi<YxArcZipReaderProp, IID_IYxPropEntryPoint> YxArcZipReaderPropApi;
YX_DEFINE_CLASS_API(YxArcZipReaderProp, CLSID_YxArcZipReaderProp, 0, L"Read-only zip file", IYxPropEntryPoint,
                    YxArcZipReaderPropApi)

class YxArcZipReaderEnum : public YxArcZipEnumBase
{
    YX_DECLARE_CLASS(YxArcZipReaderEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;
};
typedef YxStgClassApi<YxArcZipReaderEnum, IID_IYxEnumEntryPoint> YxArcZipReaderEnumApi;
YX_DEFINE_CLASS_API(YxArcZipReaderEnum, YX_CLSID_NULL, 0, L"Read-only zip enumerator", IYxEnumEntryPoint,
                    YxArcZipReaderEnumApi)

// The entry's uncompressed bytes, opened on the first read.
class YxArcZipReaderStm : public ObjImplBase, public IYxSeqStm
{
    YX_DECLARE_CLASS(YxArcZipReaderStm)

public:
    using YxItfs = YxItfList<>;
    static YX_QI_SPEC YxQiExtra() { return YxDetail::StmQiExtra<YxArcZipReaderStm, IYxSeqStm>(); }

    // The entry is closed through the archive, which m_arcRef still keeps alive at this point.
    ~YxArcZipReaderStm() override
    {
        if (m_open && m_arc)
            m_arc->Zip()->CloseEntry(&m_state);
    }

    // Must be called before the first Read, which otherwise returns YX_E_INVALID_STATE. It only
    // binds the stream and cannot fail, as the entry is not opened here.
    void Attach(YxArcZipBase* arc, YxArcZipFileNode* node)
    {
        m_arcRef.Assign(static_cast<IYxArcZip*>(arc));
        m_arc = arc;
        m_node.Assign(node);
        m_open = false;
    }

    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        // Cleared first, so that the early error returns report zero bytes.
        if (done)
            *done = 0;
        if (!m_arc)
            return YX_E_INVALID_STATE;
        // m_open is set only after a successful open, so a failed one is tried again by the next
        // Read.
        if (!m_open)
        {
            HRESULT hr = m_arc->Zip()->OpenEntry(&m_state, m_node->entry, nullptr, false);
            if (FAILED(hr))
                return hr;
            m_open = true;
        }
        uint32_t n = 0;
        HRESULT hr = m_arc->Zip()->ReadEntry(&m_state, buffer, count, &n);
        if (done)
            *done = n;
        return hr;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG* done) override
    {
        if (done)
            *done = 0;
        return E_ACCESSDENIED;
    }
    STDMETHODIMP SetSize(ULONGLONG) override { return E_ACCESSDENIED; }
    // The size comes from the node, so it is known before the entry has been opened.
    STDMETHODIMP_(ULONGLONG) GetSize() override { return m_node ? m_node->size : YX_STM_SIZE_UNKNOWN; }
    STDMETHODIMP Rewind() override
    {
        // Before the first Read the stream is at its start anyway, and there is no open entry to
        // seek in.
        if (!m_open)
            return S_FALSE;
        return m_arc->Zip()->SeekEntry(&m_state, 0, 0, nullptr);
    }
    STDMETHODIMP Clone(IYxStmAttached** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return S_FALSE; }

private:
    YxP<IYxArcZip> m_arcRef;
    // The same object as m_arcRef, under the type that has Zip(); it holds no reference of its
    // own.
    YxArcZipBase* m_arc = nullptr;
    YxP<YxArcZipFileNode> m_node;
    bool m_open = false;
    // Holds an open entry only while m_open is true.
    YxMiniZipEntryState m_state;
};
YX_DEFINE_CLASS(YxArcZipReaderStm, YX_CLSID_NULL, 0, L"Read-only zip entry stream", IEntryPoint_ArcZipStm)

class YxArcZipReader : public YxArcZipBase
{
    YX_DECLARE_CLASS(YxArcZipReader)

public:
    using YxItfs = YxItfList<IYxArcZip, IYxPropStg>;

    YxMiniZip* Zip() override { return &m_zip; }
    YxObjEp* StgClass() override { return YxArcZipReaderStg::YxGetClassObject(); }
    YxObjEp* EnumClass() override { return YxArcZipReaderEnum::YxGetClassObject(); }
    YxObjEp* PropClass() override { return YxArcZipReaderProp::YxGetClassObject(); }
    YxObjEp* StmClass() override { return YxArcZipReaderStm::YxGetClassObject(); }
    HRESULT SetNodeProps(YxArcZipNode*, bool, IYxDisp*) override { return E_ACCESSDENIED; }
    HRESULT SetProps(YxArcZipNode*, bool, IYxDisp*) override { return E_NOTIMPL; }
    HRESULT ValueOpRefused() override { return E_ACCESSDENIED; }
    // Refuses moves, renames and deletes. Only a copy to a target outside this archive gets
    // E_NOTIMPL; a copy into one of its own folders would change the archive and is denied like
    // the rest.
    HRESULT StgMoveCopy(YxArcZipFolderNode*, const wchar_t*, uint32_t, const wchar_t*, IYxDisp*, uint32_t,
                        BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX*) override
    {
        // A copy out of the archive is left to the storage manager, element by element.
        if (keepSource && target && !FolderOf(target))
            return E_NOTIMPL;
        return E_ACCESSDENIED;
    }
    // Needs no check for a writer, unlike the read-write archive, so streams can be handed out at
    // any time.
    HRESULT NewStream(YxArcZipFileNode* node, IYxSeqStm** out) override
    {
        IYxSeqStm* stm = nullptr;
        HRESULT hr = YxCreateByEntryPoint<YxArcZipReaderStm, IEntryPoint_ArcZipStm>(YX_CLSID_NULL, &stm);
        if (FAILED(hr))
            return hr;
        // Nothing can fail between creation and hand-over, so the plain pointer passes its
        // reference straight to the caller.
        static_cast<YxArcZipReaderStm*>(stm)->Attach(this, node);
        *out = stm;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }
    // Attaching is allowed here because it reads a tree from the given stream and changes no
    // entry.
    HRESULT STDMETHODCALLTYPE Attach(IYxStm* stream, uint32_t flags) override { return AttachTree(stream, flags); }

private:
    // The plain reader, without the writing calls; the streams share it, each with its own entry
    // state.
    YxMiniZip m_zip;
};
YX_DEFINE_CLASS(YxArcZipReader, CLSID_YxArcZipReader, 0, L"Read-only zip archive", IEntryPoint_YxArcZip)

YxObjEp* YxArcZipReaderGetClassObject() { return YxArcZipReader::YxGetClassObject(); }

// Creates the archive and hands stream and flags to its entry point in one call; the outcome of
// both steps comes back as one result.
HRESULT YxArcZipReaderCreate(IYxStm* stream, uint32_t flags, IYxArcZip** out)
{
    return YxCreateByEntryPoint<YxArcZipReader, IEntryPoint_YxArcZip>(CLSID_YxArcZipReader, out, stream, flags);
}
