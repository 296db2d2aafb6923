// What both zip storages share: the tree of folder and file nodes built from
// the entry names, the archive object's common fields and operations, and
// the storage, element and enumerator objects that run with the same code in
// either storage.
#pragma once

#include "YxGenI/ArcZip.h"
#include "YxGenI/ArrData.h"
#include "YxGenI/Disp.h"
#include "zip/MiniZip.h"

// Node flags.
#define YX_ARCZIP_NODE_ENCRYPTED 0x1u
#define YX_ARCZIP_NODE_NOCASE 0x2u

// Names nested deeper than this many folders are refused: walks, paths and
// the release of a tree recurse per level.
#define YX_ARCZIP_MAX_DEPTH 256u

class YxArcZipFolderNode;
class YxArcZipFileNode;

// A node: one path component. A parent holds its children; a child points
// to its parent without a reference.
class YxArcZipNode : public YxOad
{
public:
    YxStrW name;
    int64_t entry = -1;  // the entry position of the node's own record; -1: none
    uint8_t host = 0;
    YX_ARCZIP_ENTRY_ATTR attr = {};
    uint32_t flags = 0;
    YxArcZipFolderNode* parent = nullptr;

    // Appends the node's path as an entry name ("a/b/" for a folder, "a/b/c"
    // for a file); with a name, the path the node would have under it.
    HRESULT GetPath(YxStrW& out, const wchar_t* newName = nullptr, uint32_t length = YX_SZ) const;
    virtual bool IsFolder() const = 0;
    // YX_E_ALREADY_EXISTS when the parent has a node of this kind so named.
    HRESULT Rename(const wchar_t* newName, uint32_t length);
    // Folders above the node (0 for a child of the root).
    uint32_t Depth() const;
};

class YxArcZipFileNode : public YxArcZipNode
{
public:
    uint64_t size = 0;  // uncompressed
    int32_t method = -1;
    bool IsFolder() const override { return false; }
};

// A walk's steps; true removes the visited node from its parent.
class YxArcZipVisitor
{
public:
    virtual bool OnFile(YxArcZipFileNode*) { return false; }
    virtual bool OnFolder(YxArcZipFolderNode*) { return false; }

protected:
    ~YxArcZipVisitor() {}
};

class YxArcZipFolderNode : public YxArcZipNode
{
public:
    YxArcZipFolderNode();
    bool IsFolder() const override { return true; }

    // Found: the node (hr YX_S_ALREADY_EXISTS when create was asked, else
    // S_OK). Missing: null and YX_E_NOT_FOUND, or with create a new node.
    YxArcZipFolderNode* FindFolder(HRESULT* hr, const wchar_t* name, uint32_t length, bool create);
    YxArcZipFileNode* FindFile(HRESULT* hr, const wchar_t* name, uint32_t length, bool create);
    // The child leaves this folder (YX_E_NOT_FOUND when it is not one of them).
    HRESULT Remove(YxArcZipNode* child);
    // A node made elsewhere enters the folder at its sorted place.
    HRESULT Insert(YxArcZipNode* child);

    uint32_t FolderCount() const { return m_folders.GetCount(); }
    uint32_t FileCount() const { return m_files.GetCount(); }
    // Folders first, then files; null past the end.
    YxArcZipNode* ChildAt(uint32_t index) const;

    // Depth first: each child folder (recursively), each file, then the folder.
    void Walk(YxArcZipVisitor& visitor);
    // Every node below loses its children, name, entry and parent.
    void DetachAll();

private:
    template <class N>
    static bool Search(const YxArrDataT<YxP<N>>& list, const wchar_t* name, uint32_t length, uint32_t* index);
    template <class N>
    N* Find(YxArrDataT<YxP<N>>& list, HRESULT* hr, const wchar_t* name, uint32_t length, bool create);

    YxArrDataT<YxP<YxArcZipFolderNode>> m_folders;
    YxArrDataT<YxP<YxArcZipFileNode>> m_files;
};

// True when the entry name (decoded, "/"-separated, folders end in "/") may
// become nodes: not empty, not absolute, no ":" or NUL, no component (split
// at "/" and "\") that is empty, "." or "..", at most 256 folders deep.
bool YxArcZipSafeName(const wchar_t* name, uint32_t length);
// A name a caller gives one element: a safe name without "/".
bool YxArcZipSafeComponent(const wchar_t* name);

class YxArcZipFolderStg;

// --- the archive object ----------------------------------------------------------------------
// The root object of either storage. Its storage slots 3-12 are its root
// folder's; both storages fill in the parts that differ.
class YxArcZipBase : public ObjApiImplBase, public IYxArcZip
{
public:
    YxArcZipBase();
    ~YxArcZipBase() override;

    // Creation: level 5, no default method, and the stream attached when given.
    HRESULT InitApi(IYxStm* stream, uint32_t flags);

    virtual YxMiniZip* Zip() = 0;
    virtual YxObjEp* StgClass() = 0;
    virtual YxObjEp* EnumClass() = 0;
    virtual YxObjEp* PropClass() = 0;
    virtual YxObjEp* StmClass() = 0;
    // The property step of OpenElement with YX_STGOPEN_SETPROPS.
    virtual HRESULT SetNodeProps(YxArcZipNode* node, bool isFolder, IYxDisp* bag) = 0;
    // Properties of a storage or element with an operation other than GET.
    virtual HRESULT SetProps(YxArcZipNode* node, bool isFolder, IYxDisp* bag) = 0;
    // A value operation other than GET on an element.
    virtual HRESULT ValueOpRefused() = 0;
    virtual HRESULT StgMoveCopy(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, const wchar_t* newName,
                                IYxDisp* bag, uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                YX_STGCOPY_CTX* ctx) = 0;
    // A new element stream bound to the node.
    virtual HRESULT NewStream(YxArcZipFileNode* node, IYxSeqStm** out) = 0;

    uint32_t AttachFlags() const { return m_attachFlags; }
    bool Writable() const { return (m_attachFlags & YX_STGOPEN_READWRITE) != 0; }
    YxArcZipFolderNode* Root() const { return m_root.Get(); }
    uint32_t Level() const { return m_level; }
    int32_t DefaultMethod() const { return m_method; }

    // The shared algorithms.
    HRESULT AttachTree(IYxStm* stream, uint32_t flags);
    HRESULT GetProps(YxArcZipNode* node, IYxDisp* bag);
    HRESULT OpenElementIn(YxArcZipFolderNode* folder, const wchar_t* name, uint32_t kind, IUnknown* object,
                          IYxDisp* bag, uint32_t flags);
    HRESULT OpenParentOf(YxArcZipNode* node, IUnknown* object);
    HRESULT OpenChild(YxArcZipNode* child, IUnknown* object, IYxDisp* bag, uint32_t flags);
    // Binds a caller's object of the storage's class to a node.
    HRESULT BindObject(IUnknown* object, YxArcZipNode* node);
    // The folder a storage of this archive (root or sub-storage) stands for;
    // null for a storage of another archive or provider.
    YxArcZipFolderNode* FolderOf(IUnknown* stg);

    // IYxPropStg (the root folder's)
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return StgClass(); }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return EnumClass(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return PropClass(); }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override;
    ULONGLONG STDMETHODCALLTYPE GetCaps() override;
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                       uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                       YX_STGCOPY_CTX* ctx) override;
    // IYxArcZip
    HRESULT STDMETHODCALLTYPE SetCompression(uint32_t level, int32_t method) override;
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }

protected:
    void ClearTree();

    uint32_t m_attachFlags = 0;
    uint32_t m_level = 5;
    int32_t m_method = -1;
    YxP<YxArcZipFolderNode> m_root;
};

// The archive object behind an interface of a zip storage; null for others.
YxArcZipBase* YxArcZipFromUnk(IUnknown* obj);

// --- the objects that stand for elements -------------------------------------------------------
// Each is bound to the archive object and a node, and keeps both alive.
class YxArcZipBound
{
public:
    void BindTo(YxArcZipBase* arc, YxArcZipNode* node);
    YxArcZipBase* Arc() const { return m_arc; }
    YxArcZipNode* Node() const { return m_node.Get(); }
    bool Bound() const { return m_arc && m_node; }

protected:
    ~YxArcZipBound() {}
    // Reads (GET) or sets the bound node's properties.
    HRESULT NodeProperties(IYxDisp* bag, YX_VALOP op, bool isFolder);

    YxP<IYxArcZip> m_arcRef;
    YxArcZipBase* m_arc = nullptr;
    YxP<YxArcZipNode> m_node;
};

// A folder storage; the concrete classes add only their class identity.
class YxArcZipFolderStg : public ObjImplBase, public IYxPropStg, public YxArcZipBound
{
public:
    YxArcZipFolderNode* Folder() const { return static_cast<YxArcZipFolderNode*>(m_node.Get()); }

    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return m_arc ? m_arc->StgClass() : nullptr; }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return m_arc ? m_arc->EnumClass() : nullptr; }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return m_arc ? m_arc->PropClass() : nullptr; }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override;
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return m_arc ? m_arc->GetCaps() : 0; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                       uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                       YX_STGCOPY_CTX* ctx) override;
    // Only the root commits.
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }
};

// A file element: its value is the entry's stream, handed out once and kept.
class YxArcZipElement : public ObjImplBase, public IYxPropStgProp, public YxArcZipBound
{
public:
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;

private:
    YxP<IYxSeqStm> m_stream;
};

// Walks one folder: its child folders first, then its files.
class YxArcZipEnumBase : public ObjImplBase, public IYxPropStgEnum
{
public:
    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    YxArcZipNode* Current() const;

    YxP<IYxArcZip> m_arcRef;
    YxArcZipBase* m_arc = nullptr;
    YxP<YxArcZipFolderNode> m_folder;
    int64_t m_index = -1;
    YxP<YxArcZipNode> m_current;  // keeps the name handed out valid until the next call
};
