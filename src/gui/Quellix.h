// The GUI engine object: loads the program's XML layouts with everything they
// include (layouts, scripts, localisation files), compiles the scripts into
// chunks of the script engine and runs them, looks localised values up, and
// serves the script objects `ui` (the engine itself), `sys` and `locale`.
//
// Everything here belongs to the main thread.
#pragma once

#include "YxQuellix.h"

#include "YxGenI/ArrData.h"
#include "YxGenI/ClassObj.h"
#include "YxGenI/Disp.h"
#include "YxGenI/Ini.h"
#include "YxGenI/Locale.h"
#include "YxGenI/PropStgAccessor.h"
#include "YxGenI/Str.h"
#include "YxGenI/Trace.h"

#include "ScriptClasses.h"
#include "Images.h"
#include "script/LuaScript.h"

// Registers a member of an engine class into its table.
#define YX_QUI_MEMBER(Class, Member, params)                                                                           \
    YX_GUI_DISP_MEMBER(g_yxDispTable_##Class, Class, Member, params, (uint8_t)(sizeof(params) / sizeof((params)[0])))
#define YX_QUI_MEMBER_NOPARAMS(Class, Member) YX_GUI_DISP_MEMBER(g_yxDispTable_##Class, Class, Member, nullptr, 0)

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

class YxQuellixEngine;
class CGuiEngineHost;

// Log levels of the engine's lines (component "Ui").
#define YX_QUI_INFO 1u
#define YX_QUI_WARNING 2u
#define YX_QUI_ERROR 3u

// Results of the engine beyond the framework's.
#define YX_E_QUI_NO_DOCUMENT YX_E_FILE_CORRUPT        // a layout that yields no document
#define YX_E_QUI_INCLUDE_CYCLE ((HRESULT)0x80070423)  // a layout that includes itself
#define YX_E_QUI_SCRIPT_RUN ((HRESULT)0x8007065B)     // a script raised an error
#define YX_S_QUI_SCRIPT_RUN ((HRESULT)0x0007065B)     // ... turned into a success by a lookup
#define YX_QUELLIX_VERSION 0x00010002u                // 1.2
#define YX_QUELLIX_MAX_FILE_BYTES (16u << 20)         // larger layout or script files are refused
#define YX_QUELLIX_MAX_INCLUDE_DEPTH 64u              // include chains deeper than this are refused

// One loaded layout file: its name as asked for, its bytes and the document
// parsed in place over them. The original text is kept beside it, because the
// parse rewrites the bytes (terminators, escapes), and chunk names count lines
// and columns of the file as it was written.
struct CQuellixLayoutFile
{
    YxStrW name;
    YxBsob bytes;     // parsed in place; a terminator follows the text
    YxBsob original;  // the text as read (without a byte-order mark)
    pugi::xml_document* doc;
    bool loading;  // still loading its includes (a second visit is a cycle)

    CQuellixLayoutFile() : doc(nullptr), loading(false) {}
    ~CQuellixLayoutFile();
};

// One loaded localisation file.
struct CQuellixLocFile
{
    YxStrW path;
    YxP<IYxIni> ini;
};

// One compiled layout script.
struct CQuellixChunk
{
    YxP<IYxLuaChunk> chunk;
};

// An extension library declared by the layouts: its id and the item class
// names it supplies.
struct CQuellixExtLibrary
{
    YxStrA id;
    YxArrDataT<YxStrA, YxArrStrInfoA> classIds;
    // Once loaded (ExtLibrary.cpp): the module and its extension object.
    HMODULE module = nullptr;
    IUnknown* extension = nullptr;
};

// A localised value found by LookupLoc.
struct CQuellixLocHit
{
    const char* value;  // owned by the file's INI object
    const CQuellixLocFile* file;
    YxStrA section;
    YxStrA key;
};

// `ui`: the engine's own script face, members registered under the class name
// YxQuellixEngineImpl.
class YxQuellixEngineImpl : public CYxDispImpl
{
public:
    YxDispTable* GetDispTable() override { return &g_yxDispTable_YxQuellixEngineImpl; }

    HRESULT _DispFunc_BrowseForFile(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_BrowseForFolder(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_CloseAllTopItems(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_CopyTextToClipboard(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetFont(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetHresText(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetImage(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetSecuredDataValue(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetString(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetValueAsUnsecuredString(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_IsFieldValid(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_IsThemed(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_ItemsList(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_LoadItem(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_LocId(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_LocIdList(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Msg(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Open(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_PopupMsg(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_SetSecuredDataValue(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Trace(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_UpdateData(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_ValWithFlags(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

protected:
    ~YxQuellixEngineImpl() {}
    YxQuellixEngine* Engine();
};

// The parts of the engine object that scripts see as objects of their own
// (`sys`, `locale` and the root object with the three): their references are
// the engine's.
template <class Base>
class CQuellixEnginePart : public Base
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    YxQuellixEngine* m_engine = nullptr;
};

class YxQuellixEngineScriptObjectsSysImpl : public CYxDispImpl
{
public:
    YxDispTable* GetDispTable() override { return &g_yxDispTable_YxQuellixEngineScriptObjectsSysImpl; }

    HRESULT _DispFunc_Base64(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_ClearPersistDataDirty(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_CmpProps(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_DebugBreak(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetPersistData(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetPropsAsJson(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetPropsCount(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetPropsDiffFilter(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_IsPersistDataDirty(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Md5(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_OsVer(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_SetPersistData(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_SetProps(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

    // The packed OS version word (major in bits 16-23, minor in bits 8-15).
    uint32_t m_osVer = 0;

protected:
    ~YxQuellixEngineScriptObjectsSysImpl() {}
};

class YxQuellixEngineScriptObjectsLocaleImpl : public CYxDispImpl
{
public:
    YxDispTable* GetDispTable() override { return &g_yxDispTable_YxQuellixEngineScriptObjectsLocaleImpl; }

    HRESULT _DispFunc_GetAll(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetCountryISOCode(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetLangISOCode(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetLangName(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_GetLocaleIdFromISOCode(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

    // Fills the list of the system's supported locales (once).
    HRESULT Init();

    YxArrLcid m_locales;

protected:
    ~YxQuellixEngineScriptObjectsLocaleImpl() {}
};

// The root object of the script globals: `locale`, `sys` and `ui`; it also
// resolves every global name for the script engine (its own members, then the
// application object's).
class YxQuellixEngineScriptObjectsImpl : public CYxDispImpl, public IYxDispNameResolver
{
public:
    YxDispTable* GetDispTable() override { return &g_yxDispTable_YxQuellixEngineScriptObjectsImpl; }

    HRESULT _DispFunc_locale(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_sys(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_ui(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

    HRESULT STDMETHODCALLTYPE ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item) override;

protected:
    ~YxQuellixEngineScriptObjectsImpl() {}
    virtual YxQuellixEngine* RootEngine() = 0;
};

typedef IYxEntryPointT<IYxQuellixEngine> IEntryPoint_YxQuellixEngine;

// The record of one running message loop of the engine (the loops themselves
// arrive with the message-loop unit); the engine's own record is where the
// modal state starts.
struct CQuellixLoopRecord
{
    CQuellixLoopRecord* outer = nullptr;
};

class YxQuellixEngine : public ObjImplBase,
                        public IYxQuellixEngine,
                        public YxQuellixEngineImpl,
                        private IQuellixImageHost
{
    YX_DECLARE_CLASS(YxQuellixEngine)

public:
    using YxItfs = YxItfList<IYxQuellixEngine, IYxDisp>;

    HRESULT Constr() override;
    ~YxQuellixEngine() override;

    // The engine of the calling thread (no reference added); null when none.
    static YxQuellixEngine* GetCurrent();

    // IYxQuellixEngine
    HRESULT STDMETHODCALLTYPE SetHost(IYxLog* sink, IYxQuellixEngineCb* host) override;
    HRESULT STDMETHODCALLTYPE SetStateStorage(IYxPropStg* storage) override;
    HRESULT STDMETHODCALLTYPE SetAppObject(IYxDisp* app) override;
    HRESULT STDMETHODCALLTYPE UpdateData(bool sync) override;
    HRESULT STDMETHODCALLTYPE SendEvent(uint32_t id, IYxDisp* prms, IUnknown* item) override;
    HRESULT STDMETHODCALLTYPE SetLocId(uint16_t language) override;
    uint32_t STDMETHODCALLTYPE GetLocId() override;
    HRESULT STDMETHODCALLTYPE GetLocIdList(YX_VAL* out) override;
    HRESULT STDMETHODCALLTYPE Run(IYxPropStg* storage, const wchar_t* rootName, IUnknown* scriptEngine) override;
    HRESULT STDMETHODCALLTYPE LoadItem(IUnknown** out, const wchar_t* eid, IUnknown* parent, YX_VAL* context) override;
    HRESULT STDMETHODCALLTYPE RunModal(IUnknown* item) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE GetExtWindowItem(IUnknown** out, HWND window, const wchar_t* eid) override;
    HRESULT STDMETHODCALLTYPE GetItemsList(YX_VAL* out) override;
    HRESULT STDMETHODCALLTYPE GetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                  const BYTE* data, uint32_t count, YX_VAL* out) override;
    HRESULT STDMETHODCALLTYPE SetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                  YX_VAL* value, YxBsob* out) override;

    // --- what the rest of the engine uses ---
    // Writes a line while the sink is open (format of the framework's wide
    // formatter: %s wide, %S narrow text).
    void Log(uint32_t level, const wchar_t* format, ...);
    bool IsLogOpen() const { return m_log && m_log->IsOpen(); }
    IYxLog* GetLog() const { return m_log.Get(); }
    IYxQuellixEngineCb* GetHost() const { return m_host.Get(); }
    IYxLuaScript* GetScript() const { return m_script.Get(); }
    IYxDisp* GetAppObject() const { return m_app.Get(); }
    IYxDisp* GetUi() { return static_cast<YxQuellixEngineImpl*>(this); }
    IYxDisp* GetSys() { return &m_sys; }
    IYxDisp* GetLocale() { return &m_locale; }
    IYxDisp* GetRoot() { return &m_root; }
    YxQuellixEngineScriptObjectsLocaleImpl* GetLocaleObj() { return &m_locale; }
    YxQuellixEngineScriptObjectsSysImpl* GetSysObj() { return &m_sys; }

    // The remembered DPI the window part applies (0: the system's).
    uint32_t GetRememberedDpi() const { return m_dpi; }

    // The modal-state word: the record of the innermost running loop.
    CQuellixLoopRecord* GetModalState() const { return m_modalState; }
    void SetModalState(CQuellixLoopRecord* record) { m_modalState = record; }
    CQuellixLoopRecord* GetOwnLoopRecord() { return &m_ownLoop; }

    // The template definition of an eid (first match over the layout files in
    // load order); none: false.
    bool FindItemTemplate(const char* eid, pugi::xml_node* out) const;
    // The layout file whose bytes hold the pointer (attribute values point
    // into them); null when none.
    const CQuellixLayoutFile* FindLayoutFileOfText(const char* text) const;
    // 1-based line and column (UTF-8 characters) of a byte of a layout file.
    static void PositionOf(const CQuellixLayoutFile* file, const char* text, uint32_t* line, uint32_t* column);

    // Localisation (Loc.cpp). sections: the definition elements' eids of the
    // item and its parents, innermost first (the item tree supplies them;
    // none: "Common" only).
    bool LookupLoc(const char* id, const YxArrDataT<YxStrA, YxArrStrInfoA>* sectionRounds, uint32_t roundCount,
                   CQuellixLocHit* hit);
    HRESULT GetLocString(YX_VAL* out, const char* id, IUnknown* item, IYxDisp* data);

    // Extension libraries (Ext.cpp): the declarations of the layouts; the
    // library that declares an item class name, or null.
    uint32_t GetExtLibraryCount() const { return m_extLibs.GetCount(); }
    const CQuellixExtLibrary* GetExtLibrary(uint32_t i) const { return m_extLibs.GetAt(i); }
    const CQuellixExtLibrary* FindExtLibraryOfClass(const char* className) const;
    // The item-class object of an extension's class (ExtLibrary.cpp);
    // 0x00070490 when no library declares the class.
    HRESULT CreateExtClass(IUnknown* item, const char* className, IUnknown** out);
    // Frees the libraries whose DllCanUnloadNow allows it.
    void FreeUnusedExtLibraries();
    // Test seam: the folder of the libraries (null: the executable's).
    HRESULT SetExtFolder(const wchar_t* folder);

    // The layout files, loc files and chunks, in load order (for tests and
    // the item tree).
    uint32_t GetLayoutFileCount() const { return m_layouts.GetCount(); }
    const CQuellixLayoutFile* GetLayoutFile(uint32_t i) const { return *m_layouts.GetAt(i); }
    uint32_t GetLocFileCount() const { return m_locFiles.GetCount(); }
    const CQuellixLocFile* GetLocFile(uint32_t i) const { return m_locFiles.GetAt(i); }
    uint32_t GetChunkCount() const { return m_chunks.GetCount(); }
    // The chunk names in compile order.
    const YxStrW* GetChunkName(uint32_t i) const { return m_chunkNames.GetAt(i); }

    // The opening of a file of the storage as a stream, read whole; the
    // byte-order mark EF BB BF is skipped. Bigger files than the limit are
    // refused (YX_E_SIZE_LIMIT) before anything is reserved.
    HRESULT ReadFile(const wchar_t* path, YxBsob& bytes);
    HRESULT OpenStream(const wchar_t* path, IYxSeqStm** out);
    // The value of a leaf of the storage: a stream, or bytes or text in a
    // storage of values.
    HRESULT OpenLeafValue(const wchar_t* path, YX_VAL* value);

    // The image groups of the layouts (Images.h).
    CQuellixImageCache& GetImageCache() { return m_images; }

    // What the engine gives its item trees: the window part, the message loop
    // with the main-thread queue, the top items (EngineHost.h).
    CGuiEngineHost* GetGuiHost() const { return m_gui; }

    // The main-thread queue (IYxThrAsync) besides the class's interfaces.
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override;

private:
    class CRoot : public CQuellixEnginePart<YxQuellixEngineScriptObjectsImpl>
    {
        YxQuellixEngine* RootEngine() override { return m_engine; }
    };

    HRESULT LoadLayoutFile(const wchar_t* name, uint32_t depth);
    HRESULT LoadLayoutSections(CQuellixLayoutFile* file, uint32_t depth);
    HRESULT DeclareExtensions(CQuellixLayoutFile* file);
    void FreeExtLibraries();
    HRESULT CompileScripts(CQuellixLayoutFile* file, const YxStrW& base);
    HRESULT CompileChunk(const char* code, uint32_t length, const YxStrW& name);
    HRESULT LoadLocSections(CQuellixLayoutFile* file);
    HRESULT RunChunks();
    void CloseEngine(bool checkLinks);

    // IQuellixImageHost
    uint32_t GetLayoutCount() override { return GetLayoutFileCount(); }
    pugi::xml_node GetLayoutRoot(uint32_t index) override;
    HRESULT ReadImageFile(const wchar_t* name, YxBsob& bytes) override;
    IYxLog* GetOpenLog() override { return (m_log && m_log->IsOpen()) ? m_log.Get() : nullptr; }

    YxP<IYxLog> m_log;
    CQuellixImageCache m_images{this};
    YxP<IYxQuellixEngineCb> m_host;
    YxP<IYxDisp> m_app;
    YxP<IYxPropStg> m_stateStg;
    YxP<IUnknown> m_storage;             // as given to Run
    YxP<IYxPropStgAccessor> m_accessor;  // opens files of the storage by path
    YxP<IYxStgLanguage> m_language;      // the storage's localising accessor
    YxP<IYxLuaScript> m_script;
    YxArrDataT<CQuellixLayoutFile*> m_layouts;  // owned
    YxArrDataT<CQuellixLocFile> m_locFiles;
    YxArrDataT<CQuellixChunk> m_chunks;
    YxArrDataT<CQuellixExtLibrary> m_extLibs;
    YxStrW m_extFolder;
    YxArrDataT<YxStrW, YxArrStrInfoW> m_chunkNames;
    uint32_t m_dpi = 0;               // the remembered "DPI" for the window part
    CGuiEngineHost* m_gui = nullptr;  // owned
    CQuellixLoopRecord m_ownLoop;
    CQuellixLoopRecord* m_modalState = &m_ownLoop;

    CQuellixEnginePart<YxQuellixEngineScriptObjectsSysImpl> m_sys;
    CQuellixEnginePart<YxQuellixEngineScriptObjectsLocaleImpl> m_locale;
    CRoot m_root;

    friend class YxQuellixEngineImpl;
};

// While a dialog, a message box or a shell open runs, the engine's own loop
// record stands for the innermost loop; the previous state comes back at the
// end of the scope.
class CGuiModalScope
{
public:
    explicit CGuiModalScope(YxQuellixEngine* engine) : m_engine(engine), m_saved(engine->GetModalState())
    {
        engine->SetModalState(engine->GetOwnLoopRecord());
    }
    ~CGuiModalScope() { m_engine->SetModalState(m_saved); }
    CGuiModalScope(const CGuiModalScope&) = delete;
    CGuiModalScope& operator=(const CGuiModalScope&) = delete;

private:
    YxQuellixEngine* m_engine;
    CQuellixLoopRecord* m_saved;
};

extern YxObjEp* YxQuellixEngineGetClassObject();

// Creates an engine (one reference for the caller).
HRESULT YxQuellixEngineCreate(IYxQuellixEngine** out);

// The engine behind its interface; null for another object.
YxQuellixEngine* YxQuellixEngineFromItf(IUnknown* itf);

// Starts (true) and ends (false) the GUI engine module.
HRESULT YxQuellixModuleInit(HINSTANCE instance, bool init);

// What ui.Open hands the shell: an http or https address as it is, or the
// full path of an existing file or folder; anything else E_ACCESSDENIED.
HRESULT YxQuellixCheckOpenTarget(const wchar_t* object, YxStrW& target);
// ui.Open of "explorer" with "\"<path>\"" (an existing file or folder) or
// "/select,\"<file>\"" (an existing file), each a full local path: S_OK and
// the Windows folder's explorer.exe; S_FALSE for another object,
// E_ACCESSDENIED for any other parameters.
HRESULT YxQuellixCheckExplorerSelect(const wchar_t* object, const wchar_t* params, YxStrW& program);

// An icon group of the module's resources read as a directory whose offsets
// are the distances from the directory to the images in the module (the
// module-resource storage's form) made into an icon file of its own; S_FALSE
// and nothing made for a block of any other form, or one whose images do not
// lie in a loaded module's image.
HRESULT YxQuellixFlattenModuleIconDir(const BYTE* dir, uint32_t size, YxBsob& out);

// Splits a list text (one name per line) into its trimmed, non-empty names.
HRESULT YxQuellixSplitList(const char* text, YxArrDataT<YxStrA, YxArrStrInfoA>& out);
