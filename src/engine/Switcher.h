// The typing engine: one object that watches typing system-wide through two
// low-level hooks on a time-critical thread of its own (the Hooker), keeps
// the word being typed as protected key strokes, runs the hot-key actions and
// reports their results to the application on its main thread. A second
// thread (the ClipMon) owns the clipboard side.
//
// What the engine needs of the application (its module, the main-thread and
// task-pool queues, secured values, records, GUI events) comes through one
// small interface, CSwitcher::Host.
#pragma once

#include "ClipFormats.h"
#include "ClipItem.h"
#include "CurInput.h"
#include "Sys.h"

#include "YxGenI/Arr.h"
#include "YxGenI/CounterGate.h"
#include "YxGenI/CryptItf.h"
#include "YxGenI/Hooks.h"
#include "YxGenI/HResInfo.h"
#include "YxGenI/Processes.h"
#include "YxGenI/Sync.h"
#include "YxGenI/ThrAsync.h"

#include <atomic>

class CSwitcherWordInfo;

// --- the engine ----------------------------------------------------------------------

class CSwitcher
{
public:
    // The application's side.
    struct Host
    {
        // The module that installs the hooks and beside which "Db.Dat" lies.
        virtual HMODULE GetModule() = 0;
        // The queues of the main thread and of the task pool, each with a
        // reference for the caller; null when there is none.
        virtual IYxThrAsync* GetMainQueue() = 0;
        virtual IYxThrAsync* GetTaskPoolQueue() = 0;
        // The secured-value service: the value protected at the level (0: the
        // memory level, valid for this run only) into out, which is emptied first.
        virtual HRESULT SetSecuredDataValue(uint32_t level, const YX_VAL* value, YxBsob* out) = 0;
        // A new settings record of a type (one reference for the caller).
        virtual HRESULT CreateRecord(uint16_t typeId, IUnknown** out) = 0;
        // An application event for the GUI engine's scripts.
        virtual HRESULT RaiseAppEvent(uint32_t id, IUnknown* params) = 0;
        // The wipe-on-free registration for the clipboard's text blocks that
        // the engine reads or leaves on the clipboard; null for none.
        virtual YxWiperFn GetClipBlockWiper() { return nullptr; }
        // The GUI engine's item over another program's window (one reference
        // for the caller), and an application event raised with such an item.
        virtual HRESULT GetExtWindowItem(HWND, IUnknown** item)
        {
            *item = nullptr;
            return E_NOTIMPL;
        }
        virtual HRESULT RaiseAppEventFor(uint32_t id, IUnknown* params, IUnknown* item)
        {
            (void)item;
            return RaiseAppEvent(id, params);
        }
        // Asks the GUI engine to refresh what is bound to the application's data.
        virtual HRESULT UpdateData(bool sync)
        {
            (void)sync;
            return S_OK;
        }
        // The GUI engine's image group of one picture (a history preview): out
        // is that picture, with a reference for the caller. The bitmap stays
        // the caller's.
        virtual HRESULT MakeImageGroup(HBITMAP, IUnknown** picture)
        {
            *picture = nullptr;
            return E_NOTIMPL;
        }
        // Opens the translator beside the window for a translation record.
        virtual HRESULT SendTranslaterWndEvent(IUnknown*, HWND) { return E_NOTIMPL; }

    protected:
        ~Host() {}
    };

    // Receives the action results, on the main thread.
    struct Cb
    {
        virtual void OnActionResult(const YxHresInfo& info, const YxStrA& word) = 0;

    protected:
        ~Cb() {}
    };

    // The hot-key actions, by the id DoAction takes (the hot keys' ids as the
    // application registers them) and the settings' key slot.
    enum Action : uint32_t
    {
        kActionSwitchLast = 1,     // the last word typed again under the next layout
        kActionSwitchSel = 2,      // the selection typed again under the layouts after its own
        kActionInvertCaseSel = 3,  // the selection's case inverted
        kActionTranslateSel = 4,   // the selection sent to the translator
        kActionPasteSimple = 5,    // the clipboard's text pasted without its formatting
        kActionClipHistory = 6,    // the clipboard history offered
        kActionLast = kActionClipHistory,
    };

    // The settings block.
    struct SettingsBlock
    {
        KEY_DATA keys[kActionLast + 1];  // slot n: the hot key of action n; slot 0 none
        uint32_t delay;                  // ms between erasing a word and switching the layout
        BYTE autoConvert;
        BYTE autoAdd;
        BYTE fullScreen;
        uint32_t autoAddThreshold;
    };

    // One entry of the excluded applications as the settings give it.
    struct ExclApp
    {
        bool enable;
        const char* path;  // UTF-8
    };

    class Hooker;
    class ClipMon;
    class ThreadBase;
    class ClipScope;
    class ClipWaiter;
    class AsyncMsg_ClipDataRestore;
    struct TranCtx;
    struct CbLink;
    struct ClipLink;
    class AsyncMsg_ClipData;

    CSwitcher();
    ~CSwitcher();
    CSwitcher(const CSwitcher&) = delete;
    CSwitcher& operator=(const CSwitcher&) = delete;

    HRESULT Init(Host* host, Cb* callback, IYxCrypt* crypt);
    void Finalize();
    void DoAction(uint32_t id);
    void OnTimer(uint32_t intervalMs, uint32_t elapsedMs);

    static void InitSettingsBlock(SettingsBlock& block);
    HRESULT GetSettingsBlock(SettingsBlock& block);
    HRESULT SetSettingsBlock(const SettingsBlock& block);
    HRESULT SetExclApps(const ExclApp* apps, uint32_t count);
    // Replaces the excluded words (UTF-8) of the hook thread; on failure it
    // keeps the words it had.
    HRESULT SetExclWords(const char* const* words, uint32_t count);
    // The focused-input record of a snapshot with the FullScreen option and
    // the excluded applications applied (the update step's record).
    HRESULT ComputeCurInput(const YX_GUI_THREAD_INFO& snapshot, CurInputInfo& record);

    // Builds the result message and posts it to the queue, or runs it at once
    // without one; returns hr (E_OUTOFMEMORY without a message).
    HRESULT PostActionResult(HRESULT hr, const wchar_t* action, const char* word, IYxThrAsync* queue);

    // --- the clipboard actions (main thread unless said otherwise) ---
    // Copies the selection of the focused input into the item (Ctrl+C, then
    // the clipboard's text, HTML first when the item asks for it); any thread.
    // Pass the action's scope: a copy that does not come within CSwitcherTimings::copyWaitMs
    // counts as nothing copied (S_OK, empty text) and the scope is told that
    // it may still come (ClipScope::NoteLateCopy). Access denied while reading
    // is S_OK with an empty text.
    HRESULT CopySelectionText(const CurInputInfo& input, ClipTextItem& item, ClipScope* scope = nullptr);
    // Pastes the item through the clipboard (HTML, or longer than 24 units
    // where pasting is allowed) or types it; any thread. Through the
    // clipboard the scope is taken (when it was not), holds the counter gate
    // and gets the paste's restore delay. YX_S_ACCESSDENIED when another
    // program held the clipboard for the whole of CSwitcherTimings::writeOpenMs:
    // nothing was pasted.
    HRESULT PasteTextItem(const CurInputInfo& input, ClipTextItem& item, ClipScope& scope);
    // Before a paste that follows one of this program's windows (the
    // translator, the history dialog): the target's window is brought back
    // to the foreground and its input window given the focus, since the keys
    // go wherever the focus is. Bounded by CSwitcherTimings::focusWaitMs;
    // S_FALSE when the target is gone, is this program's own, or did not
    // come back in time (the paste then goes where the focus is).
    static HRESULT BringBackTarget(const CurInputInfo& input);
    // Hot keys 3 to 6.
    HRESULT InvertCaseSel();
    // The case inversion's body on the thread that runs it: marked as hot-key
    // action 3, the result posted, then a new word.
    HRESULT RunChangeCaseSel(const CurInputInfo& input, uint32_t caseMode);
    // Copies the selection, changes its case (mode 0: each unit's case
    // inverted) and puts it back. S_FALSE for a password field or nothing selected.
    HRESULT ChangeCaseSelection(const CurInputInfo& input, uint32_t caseMode);
    // The text typed again under the installed layouts: each character's keys
    // in the first layout that types it, pressed under the layout after that
    // one. Strokes out: the keys pressed; layout out: the one most of them went
    // to (the earlier one on a tie), null when none. Characters no layout
    // types, and line breaks, stay as they were; kept (optional) tells whether
    // the text holds any. S_FALSE without layouts, the text unchanged.
    static HRESULT _ConvertText(YxStrW& text, YxArrDataT<KEY_DATA, CSwitcherWordInfo>& strokes, HKL* layout,
                                bool* kept = nullptr);
    HRESULT TranslateSelectionStart(const CurInputInfo& input);
    HRESULT PasteAsSimpleText(const CurInputInfo& input);
    HRESULT GetClipItemStart(const CurInputInfo& input);
    // The application's script members: a history item (a CClipItem record)
    // put on the clipboard and pasted, and a translation (a CTranslateData
    // record) pasted back. S_ABORTED without a record.
    HRESULT ApplyClipItem(IUnknown* item, bool plainOnly, bool keepCurrent, bool paste);
    HRESULT ApplyTranslation(IUnknown* record, bool switchLayout);
    // The text that names a program to the UI: URL-safe Base64 of the MD5 of
    // the lower-case path's UTF-16LE bytes, no padding. S_FALSE for an empty path.
    static HRESULT MakeProgId(const YxStrPieceW& processPath, YxStrA& progId);

    Hooker& GetHooker() { return *m_hooker; }
    ClipMon& GetClipMon() { return *m_clipMon; }
    Host* GetHost() const { return m_host; }
    YxCounterGate& GetGate();
    // The delayed clipboard restores that OnTimer counts down (main thread).
    uint32_t GetPendingRestoreCount() const { return m_restores.GetCount(); }
    // The text history (types 1 and 2) and the image history (type 3),
    // newest first; main thread.
    IYxArr* GetTextHistory() const { return m_textHistory.Get(); }
    IYxArr* GetImageHistory() const { return m_imageHistory.Get(); }
    const CurInputInfo& GetCurInput() const { return m_input; }
    // How often the update step of the focused input ran and posted a record.
    uint32_t GetInputChecks() const { return m_inputChecks; }
    uint32_t GetInputPosts() const { return m_inputPosts; }

    // The history items of a captured change (clipboard thread): up to one
    // text and one image item, posted to the main thread.
    HRESULT PostHistoryItems(const YX_CLIP_ALL_DATA& saved);

    // A history item's description, built on the clipboard thread.
    struct ClipItemDesc
    {
        uint32_t type;   // YX_CLIPDATA_TYPE_*
        YxStrW excerpt;  // text items; wipe-on-free
        uint32_t width;  // images
        uint32_t height;
        HBITMAP preview;   // images: 96 x 96, 32 bits per pixel; owned
        UINT imageFormat;  // images: the format the picture came from

        ClipItemDesc() : type(0), width(0), height(0), preview(nullptr), imageFormat(0) {}
        ~ClipItemDesc() { Clear(); }
        ClipItemDesc(const ClipItemDesc&) = delete;
        ClipItemDesc& operator=(const ClipItemDesc&) = delete;
        void Clear();
    };
    // Kind 1: the text item of the content (excerpt at most excerptLimit units
    // and "..."); kind 3: the image item. S_FALSE when the content gives none.
    static HRESULT MakeClipItem(const Sys::ClipFormats& formats, uint32_t kind, ClipItemDesc& desc,
                                const YX_CLIP_ALL_DATA& data, uint32_t excerptLimit);
    // Whether the content carries a marker that keeps it out of every
    // history ("ExcludeClipboardContentFromMonitorProcessing", "Clipboard
    // Viewer Ignore", "CanIncludeInClipboardHistory" other than a DWORD 1).
    static bool IsExcludedFromHistory(const YX_CLIP_ALL_DATA& data);
    // The history's part of Init: the host, the crypt object and the two lists.
    HRESULT InitHistory(Host* host, IYxCrypt* crypt);
    // Main thread: the item goes to the front of its list, or the record with
    // the same content moves there. The content is taken from data.
    HRESULT AddHistoryItem(ClipItemDesc& desc, YX_CLIP_ALL_DATA& data);
    IYxCrypt* GetCrypt() const { return m_crypt.Get(); }

    uint32_t MaxTextItems;
    uint32_t MaxImageItems;

private:
    void UpdateCurInput();
    void MarkHotKeyAction(uint32_t id);
    void UnmarkHotKeyAction();
    // A due restore: a scope over its data, its gate hold and no delay, ended.
    void RunPendingRestore(AsyncMsg_ClipDataRestore& restore);
    // Finalize's part: nothing of the clipboard's left behind.
    void FinalizeClipboard();

    HRESULT MoveHistoryItemToFront(IUnknown* item);

    YxP<IYxArr> m_textHistory;
    YxP<IYxArr> m_imageHistory;
    YxP<IYxCrypt> m_crypt;
    ClipMon* m_clipMon;
    YxP<CbLink> m_cb;
    Hooker* m_hooker;
    Host* m_host;
    CurInputInfo m_input;
    CurInputInfo m_clipTarget;  // the focused input the history dialog was opened over
    YX_GUI_THREAD_INFO m_snapshot;
    YxArrDataT<YxStrW, YxArrStrInfoW> m_exclApps;
    BYTE m_fullScreen;
    YxP<ClipLink> m_clipLink;                          // holds the counter gate
    YxArrDataT<AsyncMsg_ClipDataRestore*> m_restores;  // one reference each
    uint32_t m_inputChecks;
    uint32_t m_inputPosts;
};

// The clipboard formats the engine names, registered once.
typedef Sys::ClipFormats YX_SWITCHER_CLIP_FORMATS;
const YX_SWITCHER_CLIP_FORMATS& YxSwitcherClipFormats();
