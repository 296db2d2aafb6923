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
#include "Dictionary.h"
#include "ExclWords.h"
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

// --- the focused input ---------------------------------------------------------------

// Flags of CurInputInfo.
#define YX_INPUT_PASSWORD 0x001u     // a password edit: nothing is collected
#define YX_INPUT_OWN_PROCESS 0x002u  // the foreground window is this program's
#define YX_INPUT_CONSOLE 0x004u
#define YX_INPUT_POWERPOINT 0x008u
#define YX_INPUT_AUTOCONVERT 0x010u  // automatic conversion allowed
#define YX_INPUT_TYPE_TEXT 0x020u    // type text instead of pasting it
#define YX_INPUT_EXCEL 0x040u        // F2 before probing a cell
#define YX_INPUT_OUTLOOK_WORD 0x080u
#define YX_INPUT_FULLSCREEN 0x100u

// The engine's record of the window that has the keyboard focus.
struct CurInputInfo
{
    HWND hwndActive;
    HWND hwndInput;
    HWND hwndCaret;
    YxStrW className;
    YxStrW processPath;    // lower case
    YxStrPieceW fileName;  // the part of processPath after its last '\'
    uint32_t flags;

    CurInputInfo() { Clear(); }
    CurInputInfo(const CurInputInfo&) = delete;
    CurInputInfo& operator=(const CurInputInfo&) = delete;

    void Clear();
    // The file name is pointed into the copy's own path.
    HRESULT CopyFrom(const CurInputInfo& other);
};

// Computes the record from a foreground snapshot.
HRESULT GetCurInputInfo(const YX_GUI_THREAD_INFO& snapshot, CurInputInfo& record);

// --- a character's keys --------------------------------------------------------------

#define YX_CHARKEYS_MAX 5
// Set when a key needs Ctrl or Alt, or the keys come from the accent table.
#define YX_CHARKEYS_SPECIAL 0x01
// The keys that type one character under one layout.
struct CHAR_KEYS
{
    BYTE flags;
    KEY_DATA keys[YX_CHARKEYS_MAX];
    UINT count;
    UINT layoutIndex;  // in the installed layouts' list
};

// The keys of a character under a layout: its own key, else for an accented
// letter without one the keys of its accent followed by those of its letter
// (the way a layout with dead keys types it). YX_E_UNSUPPORTED when the layout
// cannot type it, E_OUTOFMEMORY beyond YX_CHARKEYS_MAX keys. out.layoutIndex
// is left to the caller.
HRESULT CharToKeys(wchar_t ch, HKL layout, CHAR_KEYS& out);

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

    // The settings block.
    struct SettingsBlock
    {
        KEY_DATA keys[7];  // slot n: the hot key of action n; slot 0 none
        uint32_t delay;    // ms between erasing a word and switching the layout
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
    // Pass the action's scope: a copy that does not come within its 500 ms
    // counts as nothing copied (S_OK, empty text) and the scope is told that
    // it may still come (ClipScope::NoteLateCopy). Access denied while reading
    // is S_OK with an empty text.
    HRESULT CopySelectionText(const CurInputInfo& input, ClipTextItem& item, ClipScope* scope = nullptr);
    // Pastes the item through the clipboard (HTML, or longer than 24 units
    // where pasting is allowed) or types it; any thread. Through the
    // clipboard the scope is taken (when it was not), holds the counter gate
    // and gets the 1000 ms restore delay. YX_S_ACCESSDENIED when another
    // program held the clipboard for the whole 5000 ms: nothing was pasted.
    HRESULT PasteTextItem(const CurInputInfo& input, ClipTextItem& item, ClipScope& scope);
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

// --- the threads -----------------------------------------------------------------------

// A thread with a message loop and an async queue that it drains before each
// window message. At most one wake-up is in flight while messages wait.
class CSwitcher::ThreadBase : public YxThr, public YxMsgLoop, public YxObj_RefQiNoImpl<YxThrAsyncBaseImpl>
{
public:
    ThreadBase();
    ~ThreadBase() override;

    // Starts at the priority and waits, polling every 100 ms, until the thread
    // runs or has ended; an ended thread gives its exit code.
    HRESULT StartAndWait(int priority);
    // Clears the running bit, wakes the thread and waits for its end.
    void Stop();
    DWORD GetThreadId() const { return m_threadId; }

    HRESULT Signal() override;
    bool CanContinue(bool quitReceived, bool timerTick) override;
    void OnMsgBefore(MSG* msg) override;

    virtual bool IsRunning() const = 0;
    virtual void ClearRunning() = 0;

protected:
    // Drains what the loop left once the thread's own work has ended.
    void DrainForStop() { ProcessAllForStop(); }

private:
    DWORD m_threadId;
    std::atomic<bool> m_wakePending;
};

// Word-state flags.
#define YX_WS_SWITCH_PENDING 0x001u
#define YX_WS_AUTOCONVERT 0x002u
#define YX_WS_CHECKABLE 0x004u
#define YX_WS_PROBE_MASK 0x018u
#define YX_WS_PRESERVE_SHIFT 5
#define YX_WS_PRESERVE_MASK 0x060u
#define YX_WS_LAST_SEP 0x080u
#define YX_WS_AUTOADD 0x100u

// Control-word bits.
#define YX_HC_PROCESSING 0x1u
#define YX_HC_RUNNING 0x2u
#define YX_HC_SWALLOW_LSHIFT 0x4u
#define YX_HC_SWALLOW_PHYSICAL 0x8u

// Key strokes of a word: grows by ten, wiped when freed or moved, saved as
// two bytes each.
class CSwitcherWordInfo : public YxArrDataInfoT<CSwitcherWordInfo, KEY_DATA, const KEY_DATA*, 10, YX_ARR_WIPE>
{
public:
    int CompareKey(UINT_PTR, void*, UINT, const KEY_DATA* item, const KEY_DATA* key, UINT) const override;
    HRESULT SaveItem(UINT_PTR, void*, UINT, const KEY_DATA* item, IYxSeqStm* stm) const override;
    HRESULT LoadItem(UINT_PTR, void*, UINT, KEY_DATA* item, IYxSeqStm* stm) const override;
};
typedef YxArrDataT<KEY_DATA, CSwitcherWordInfo> CSwitcherStrokes;

// The separators, by code point: hard ones always, soft ones unless hardOnly.
bool IsSeparator(wchar_t ch, bool hardOnly);
// A stroke of Shift or no modifier on a key that types.
bool IsTypingKey(KEY_DATA stroke);
// The characters of a stroke under a layout (at most 9 and a terminator);
// the count (0 for none, also for a dead key). E_UNSUPPORTED for a key without
// a scan code. The keyboard state of the thread is read when keyState is null.
HRESULT GetCharsFromKey(KEY_DATA stroke, HKL layout, wchar_t* buffer, UINT* count, const BYTE* keyState = nullptr);
// The text of strokes under a layout; the thread's keyboard state is kept.
HRESULT GetTextFromKeys(YxStrW& text, const KEY_DATA* strokes, UINT count, HKL layout);
// The thread's keyboard state saved once for several replays on the thread:
// while one is alive, GetTextFromKeys replays with its copy instead of saving
// and restoring the state itself, and the scope restores it at its end (under
// Wine each read or write of the state is a round trip to the server, and the
// layout decision replays under every layout).
class CReplayKeyState
{
public:
    CReplayKeyState();
    ~CReplayKeyState();
    CReplayKeyState(const CReplayKeyState&) = delete;
    CReplayKeyState& operator=(const CReplayKeyState&) = delete;

    // The innermost scope of the calling thread, or null.
    static const CReplayKeyState* Current();
    const BYTE* State() const { return m_state; }

private:
    BYTE m_state[256];
    CReplayKeyState* m_outer;
};
// GetKeyboardLayout of the thread that owns the focused window.
HKL GetInputKeyboardLayout(const CurInputInfo& input);

// --- the layout decision ------------------------------------------------------------

// The decision's answer when more than one layout knows the word.
#define YX_LAYOUT_AMBIGUOUS (reinterpret_cast<HKL>(static_cast<INT_PTR>(-1)))

// Drops the separators at the piece's end and keeps what follows its last
// hard separator; true when the word was followed by separators (completed).
bool TrimWordTail(const wchar_t*& piece, UINT& length);
// Drops the characters before the piece's first letter (IsCharAlphaW): an
// opening quote, bracket or digit never belongs to a word of the lists.
void TrimWordHead(const wchar_t*& piece, UINT& length);
// 1 when the text has two characters or more, the first upper case and no
// later one lower case; else 0.
int IsAllUpperCase(const wchar_t* chars, UINT length);
// The excluded words' part of the decision: whether the lower-case piece of
// the case class is one of the user's words.
typedef bool (*YxExclWordCheck)(void* context, const wchar_t* piece, UINT length, int caseClass);
// Which installed layout the strokes' word belongs to: 0 to keep it,
// YX_LAYOUT_AMBIGUOUS, or the one other layout that knows it. completed
// (optional) is set when the answer comes from completed words.
HKL DecideLayoutOfWord(const CDictionary& dictionary, YxExclWordCheck excluded, void* context, HKL current,
                       const KEY_DATA* strokes, UINT count, BYTE* completed);

// --- the time of a key's callback ---------------------------------------------------

// How long a key's callback may still take. The system stops waiting for a
// hook that keeps a key past its time-out (Windows 10 caps it at a second
// whatever the settings say): the swallowed key then reaches the program as
// well and the hook may be dropped. Manual actions run outside a callback and
// have no limit.
class CHookBudget
{
public:
    static const uint32_t kNoLimit = 0xFFFFFFFFu;
    // What a key's field check and conversion may take together, and what the
    // conversion needs of it (its delay and the layout switch's key pauses).
    static const uint32_t kKeyMs = 800;
    static const uint32_t kConvertReserveMs = 200;

    CHookBudget() : m_clock(nullptr), m_context(nullptr), m_start(0), m_limit(kNoLimit) {}
    // Starts now by the clock (GetTickCount when null).
    CHookBudget(YxTickSource clock, void* context, uint32_t limitMs);

    uint32_t Left() const;
    uint32_t Cut(uint32_t ms) const
    {
        uint32_t left = Left();
        return ms < left ? ms : left;
    }
    bool IsOver() const { return Left() == 0; }
    // The same start with the reserve kept back for later steps.
    CHookBudget Less(uint32_t reserveMs) const;

private:
    uint32_t Now() const;
    YxTickSource m_clock;
    void* m_context;
    uint32_t m_start;
    uint32_t m_limit;
};

class CSwitcher::Hooker : public CSwitcher::ThreadBase
{
public:
    Hooker();
    ~Hooker() override;

    // The current word, opened for one operation and stored back protected.
    class CurWordCtx
    {
    public:
        explicit CurWordCtx(Hooker& hooker) : m_hooker(hooker), m_open(false), start(0) {}
        ~CurWordCtx() { Close(); }
        CurWordCtx(const CurWordCtx&) = delete;
        CurWordCtx& operator=(const CurWordCtx&) = delete;

        HRESULT Open(bool load);
        HRESULT Close();
        bool IsOpen() const { return m_open; }

    private:
        Hooker& m_hooker;
        bool m_open;

    public:
        CSwitcherStrokes strokes;
        YxStrW text;
        uint32_t start;
    };

    // The start: keeps the values, opens the dictionary beside the module,
    // then starts the thread.
    HRESULT LoadDb(HMODULE module, IYxThrAsync* mainQueue, IYxCrypt* crypt);
    // Only keeps the values (the first step of LoadDb).
    void Prepare(HMODULE module, IYxThrAsync* mainQueue, IYxCrypt* crypt);
    HRESULT ReinitHooks(bool install);

    // The keyboard filter: true passes the event on.
    bool FilterKey(WPARAM message, const KBDLLHOOKSTRUCT& event);
    bool OnKey(KEY_DATA stroke);
    void NewWordOnClick();
    bool SetProcessing(bool on);

    HRESULT BeginNewWord(CurWordCtx& word, bool keepProbe);
    HRESULT RemoveLastKey(CurWordCtx& word, bool keepState);
    HRESULT AddToCurrentWord(CurWordCtx& word, const CurInputInfo& input, KEY_DATA stroke, const wchar_t* chars,
                             UINT count, bool isSeparator);
    // The layout decision over the hook thread's dictionary.
    HKL GetNeededLangOfLastWord(const CurInputInfo& input, HKL current, const KEY_DATA* strokes, UINT count,
                                BYTE* completed);

    // These take the lock.
    void SetSettings(const SettingsBlock& block);
    void GetSettings(SettingsBlock& block);
    void SetControlBits(uint32_t bits, bool on);
    uint32_t GetControl() const { return m_control.load(std::memory_order_acquire); }
    uint32_t GetWordFlags() const { return m_wordFlags.load(); }
    void ChangeWordFlags(uint32_t set, uint32_t clear);
    YxCritSec& Lock() { return m_lock; }

    // The hook thread's copy of the focused input.
    void ReplaceCurInput(const CurInputInfo& input);
    const CurInputInfo& GetCurInput() const { return m_input; }

    // Hands the current word out in plain form (tests and later steps).
    HRESULT PeekWord(YxStrW& text, CSwitcherStrokes* strokes, uint32_t* start);
    bool HasWordBlob() const { return m_wordBlob.GetSize() != 0; }

    // --- the conversion of the last word ---
    // The clipboard side of the field check: taking the clipboard for the key,
    // and what the field's Ctrl+C put there (read, then emptied). The
    // clipboard's own unless a test puts a field of its own in.
    struct ProbeClipboard
    {
        virtual HRESULT Take(CSwitcher& switcher, ClipScope& scope, uint32_t waitLimitMs) = 0;
        // Before the Ctrl+C.
        virtual HRESULT ArmCopy(CSwitcher& switcher) = 0;
        // After it: waits for the change at most waitMs, then reads the text;
        // empty when nothing came.
        virtual HRESULT ReadCopy(CSwitcher& switcher, uint32_t waitMs, uint32_t openMs, YxStrW& copied) = 0;

    protected:
        ~ProbeClipboard() {}
    };
    void SetProbeClipboard(ProbeClipboard* clipboard) { m_probeClipboard = clipboard; }
    // The clock of the callback's budget (GetTickCount when null).
    void SetBudgetClock(YxTickSource clock, void* context)
    {
        m_budgetClock = clock;
        m_budgetClockContext = context;
    }
    CHookBudget NewKeyBudget() const { return CHookBudget(m_budgetClock, m_budgetClockContext, CHookBudget::kKeyMs); }

    // Checks that the focused field holds the word before an automatic
    // conversion: selects the piece (the word without the key being
    // processed) and its preceding character, copies them and looks. True
    // when the word may be converted; selectionLeft tells whether exactly the
    // piece was left selected (typed over instead of erased). The answer is
    // kept for the run of typing.
    bool _IsCurInputCanBeSwitched(const CurInputInfo& input, HKL layout, ClipScope& scope, const wchar_t* piece,
                                  UINT pieceLength, bool* selectionLeft, const CHookBudget& budget);
    // S_OK when the switch to the target (0: the layout after the input's
    // current one) can be made by the language hot key; asked before a
    // conversion erases anything. YX_E_NO_USER_KEYS without a hot key,
    // YX_S_LAYOUT_NOT_INSTALLED when a layout is not installed.
    HRESULT CanSwitchLayout(const CurInputInfo& input, HKL target);
    // Erases the word but its last keep characters (or types over the
    // selection when erase is false), switches the layout and types the word's
    // strokes again under it. data: the new layout's language code, ":" and the
    // new text in UTF-8.
    HRESULT ConvertLast(CurWordCtx& word, UINT keep, const CurInputInfo& input, ClipScope& scope, HKL target,
                        YxStrA& data, bool erase, const CHookBudget& budget);
    HRESULT TypeWord(const CurInputInfo& input, ClipScope& scope, CurWordCtx& word, HKL layout, YxStrA& data);

    // The manual actions posted by DoAction.
    HRESULT RunAction(uint32_t id);
    // Hot key 1: the last word typed again under the next layout.
    HRESULT SwitchLast();
    // Hot key 2: the selection typed again under the layouts after its own.
    HRESULT SwitchSel();
    // The selection of the input converted and put back; data: the new text
    // in UTF-8. S_FALSE for a password field or nothing selected.
    HRESULT ConvertSelection(const CurInputInfo& input, YxStrA& data);
    // While a hot-key action synthesizes input: the user's physical keys are
    // swallowed and the keys of its hot key released.
    void MarkHotKeyAction(uint32_t id);
    void UnmarkHotKeyAction();
    uint32_t GetActionRuns() const { return m_actionRuns.load(); }
    uint32_t GetHookInstalls() const { return m_hookInstalls.load(); }

    // The excluded words (hook thread).
    bool IsExclWordExact(const wchar_t* piece, UINT length, int caseClass) const
    {
        return m_exclWords.IsExclWordExact(piece, length, caseClass);
    }
    bool IsExclWord(const wchar_t* piece, UINT length) const { return m_exclWords.IsExclWord(piece, length); }
    HRESULT AutoAddExcl(const wchar_t* piece, UINT length, YxStrA& word);
    void ReplaceExclWords(CExclWordsInfo lists[2]) { m_exclWords.Exchange(lists); }
    CExclWords& GetExclWords() { return m_exclWords; }

    IYxThrAsync* GetMainQueue() const { return m_mainQueue.Get(); }
    IYxCrypt* GetCrypt() const { return m_crypt.Get(); }
    CDictionary& GetDictionary() { return m_dictionary; }
    void ReleaseAfterStop();

    DWORD ThrFunc() override;
    bool IsRunning() const override { return (GetControl() & YX_HC_RUNNING) != 0; }
    void ClearRunning() override { SetControlBits(YX_HC_RUNNING, false); }

    CSwitcher* m_switcher;

private:
    friend class CurWordCtx;
    void RefreshHookSettings();
    void LogKey(WPARAM message, const KBDLLHOOKSTRUCT& event, bool blocked);
    void LogWord(const CurWordCtx& word, bool isSeparator);
    bool OnTypingKey(KEY_DATA stroke);
    // The typing key's decision, field check and automatic conversion; true
    // when the key was converted with the word (and is swallowed).
    bool DecideAndConvert(CurWordCtx& word, HKL layout, UINT keyChars, const CHookBudget& budget);
    // Whether the modifiers can change what a key down does: a typing key,
    // Backspace or a hot key's key. The others end the word whatever is held.
    bool ModifiersMatter(BYTE vk);

    YxCritSec m_lock;
    std::atomic<uint32_t> m_control;
    std::atomic<uint32_t> m_wordFlags;
    SettingsBlock m_settings;  // under the lock
    std::atomic<uint32_t> m_settingsGen;
    SettingsBlock m_hookSettings;  // the hook thread's copy
    uint32_t m_hookSettingsGen;
    uint32_t m_delay;
    uint32_t m_threshold;

    HMODULE m_module;
    YxP<IYxThrAsync> m_mainQueue;
    YxP<IYxCrypt> m_crypt;
    CurInputInfo m_input;
    CYxCryptDataBlob m_wordBlob;
    CDictionary m_dictionary;
    CExclWords m_exclWords;
    std::atomic<uint32_t> m_actionRuns;
    std::atomic<uint32_t> m_hookInstalls;
    ProbeClipboard* m_probeClipboard = nullptr;
    YxTickSource m_budgetClock = nullptr;
    void* m_budgetClockContext = nullptr;
};

// The one-shot waiter of the clipboard thread: armed before the engine's own
// clipboard write or Ctrl+C (ClipMon::UpdateWaitBegin), completed by the next
// change notification, which is then not captured. Wait(ms) gives S_OK when
// the change came, YX_E_ASYNC_TIMEOUT when it did not.
//
// A waiter whose copy did not come stays armed: the late answer completes it
// and is not captured. Callers of a copy say so through ClipScope::WaitForCopy
// (or NoteLateCopy), which also marks the waiter expired, so that the next
// arming replaces it without the "UpdateWaitBeginLoose" warning.
class CSwitcher::ClipWaiter : public YxThrAsyncMsgDataBase
{
public:
    ClipWaiter() : m_expired(false) {}
    HRESULT STDMETHODCALLTYPE Run() override { return S_OK; }
    // Waits like Wait, but runs the messages sent to the calling thread
    // meanwhile (the hook thread must keep answering its hooks).
    HRESULT WaitPumping(uint32_t timeoutMs);
    void MarkExpired() { m_expired.store(true); }
    bool IsExpired() const { return m_expired.load(); }

private:
    std::atomic<bool> m_expired;
};

// One action's use of the clipboard, on the acting thread's stack. Taken, the
// clipboard thread's copy of the user's content is locked (the action's own
// writes are not captured); End puts the user's content back, at once or
// after the restore delay (a paste gives the target time to read it).
//
// How an action uses it:
//   ClipScope scope(switcher, true, true);     // taken, clipboard emptied
//   YxP<ClipWaiter> w;
//   mon.UpdateWaitBegin(w); Sys::SendCtrlC();
//   if (scope.WaitForCopy(w, 500) == S_OK) ... read the clipboard ...
//   switcher.PasteTextItem(input, item, scope);  // delay 1000 ms, gate held
//   scope.End();                                 // or leave it to the destructor
// CopySelectionText(input, item, &scope) does the middle part itself.
//
// Late answers: a copy whose wait ran out may still come. WaitForCopy (or
// NoteLateCopy after a wait of one's own) makes End restore no sooner than
// 1000 ms later, as after a paste; until the restore the clipboard thread's
// lock count stays raised and a change made by the focused program or this
// one is absorbed (neither captured nor put in the history). A change made by
// any other program meanwhile (or with no owner window) is the user's copy:
// it becomes the saved copy, goes to the history, and the restore does not
// overwrite it.
class CSwitcher::ClipScope
{
public:
    ClipScope(CSwitcher& switcher, bool takeNow, bool emptyOnTake);
    ~ClipScope();  // ends the scope when End was not called
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

    // S_FALSE when taken already. With data (a restore), the scope keeps it;
    // without, the clipboard thread raises its lock count. Empty on take:
    // empties the clipboard and waits for the notice (at most the wait limit).
    HRESULT Take(YX_CLIP_ALL_DATA* data = nullptr);
    void End();
    void RestoreNow();

    // Waits (pumping) for the change a Ctrl+C of the action should make. On
    // YX_E_ASYNC_TIMEOUT the waiter is marked expired and NoteLateCopy runs.
    HRESULT WaitForCopy(ClipWaiter* waiter, uint32_t timeoutMs);
    // A copy may still answer: the restore comes no sooner than 1000 ms after
    // End, and the scope is taken (without emptying) when it was not.
    void NoteLateCopy();
    bool HasLateCopy() const { return m_lateCopy; }

    bool IsTaken() const { return m_taken; }
    void SetRestoreDelay(uint32_t ms) { m_delay = ms; }
    uint32_t GetRestoreDelay() const { return m_delay; }
    // The longest wait of Take for the emptying's notice (5000 ms unless set;
    // the hook thread keeps inside its callback's budget).
    void SetWaitLimit(uint32_t ms) { m_waitLimit = ms; }
    uint32_t GetWaitLimit() const { return m_waitLimit; }
    // One count of the switcher's counter gate, released when the restore is
    // scheduled or done (or by ReleaseGate).
    void HoldGate();
    void ReleaseGate();
    bool HoldsGate() const { return m_gateHeld; }

private:
    friend class CSwitcher;
    HRESULT TakeImpl(YX_CLIP_ALL_DATA* data, bool empty);
    // A hold counted elsewhere (a pending restore's) passes to the scope.
    void AdoptGateHold() { m_gateHeld = true; }

    CSwitcher& m_switcher;
    YX_CLIP_ALL_DATA m_data;
    bool m_hasData;
    bool m_emptyOnTake;
    bool m_taken;
    bool m_ended;
    bool m_gateHeld;
    bool m_lateCopy;
    uint32_t m_delay;
    uint32_t m_waitLimit;
};

// What a translation of the selection must remember of its target until the
// translation comes back: the focused input, the installed layouts and the
// copied text with its clipboard description. It rides in the translation
// record ("Ctx") to the translator and back.
struct CSwitcher::TranCtx : public YxOad
{
    CurInputInfo input;
    YxArrDataT<HKL> layouts;
    ClipTextItem item;  // HTML wanted

    // A new context (one reference for the caller) over a copy of the record
    // and the layouts installed now.
    static HRESULT Create(const CurInputInfo& focused, YxP<TranCtx>& out);
    // The context behind an object of a record, or null when the object is
    // not one of the contexts alive in this process (scripts may put anything
    // there).
    static TranCtx* FromObject(IUnknown* obj);

    TranCtx();
    ~TranCtx() override;
    TranCtx(const TranCtx&) = delete;
    TranCtx& operator=(const TranCtx&) = delete;

private:
    TranCtx* m_nextLive;
};

class CSwitcher::ClipMon : public CSwitcher::ThreadBase
{
public:
    ClipMon();
    ~ClipMon() override;

    // Returns the previous state.
    bool Enable(bool on);
    HWND GetWindow() const { return m_window; }

    // Arms the one-shot waiter (an older one is completed, with a warning
    // unless it was marked expired); any thread.
    HRESULT UpdateWaitBegin(YxP<ClipWaiter>& waiter);
    // Disarms the waiter when it is still the armed one (after a write that
    // failed, so that it absorbs no change of someone else).
    void UpdateWaitEnd(ClipWaiter* waiter);
    // A copy of the saved copy restricted to the formats (all of them, in the
    // clipboard's order, when count is 0), made on the clipboard thread; the
    // caller's wait runs sent messages. S_FALSE (an empty set) when none of
    // the formats is there.
    HRESULT GetCurClipboardData(YX_CLIP_ALL_DATA& data, const UINT* formats, UINT count);
    // Raises the lock count: changes are not captured while it is above 0.
    HRESULT DetachCurClipboardData(ClipScope& scope);
    // Ends one clipboard use: the last one writes the saved copy back (on the
    // task pool), unless the user copied something meanwhile.
    HRESULT AttachCurClipboardData(ClipScope& scope);
    // How many uses hold the clipboard now, asked on the clipboard thread (0
    // when it does not run).
    uint32_t GetLockCount();

    DWORD ThrFunc() override;
    bool IsRunning() const override { return m_running.load(); }
    void ClearRunning() override { m_running.store(false); }

    CSwitcher* m_switcher;

private:
    friend class CSwitcher;
    friend class AsyncMsg_DataGet;
    friend class AsyncMsg_ClipLock;
    friend class AsyncMsg_UnlockBegin;
    friend class AsyncMsg_RestoreData;
    friend class AsyncMsg_UnlockEnd;
    friend class AsyncMsg_ClipFinal;
    friend class AsyncMsg_LockCount;
    friend class AsyncMsg_StartRead;
    class CHlpWnd;

    HRESULT EnableClipboardListener(bool on);
    // refresh: a request to read the clipboard again, not a change.
    void OnUpdate(bool refresh);
    void UpdateOnce(bool refresh);
    // Whether the change belongs to neither this program nor the programs
    // that were focused when the clipboard was taken.
    bool IsOthersChange() const;
    // Completes the armed waiter when the clipboard changed after seq.
    bool TakeWaiterAfter(DWORD seq);
    // Reads every format; a clipboard that could not be opened keeps the copy.
    void RefreshSaved();
    // Runs the message on this thread and waits for it (any other thread).
    // Runs the message on the clipboard thread and waits for it, at most the
    // limit (YX_E_ASYNC_TIMEOUT: it stays queued and runs later).
    HRESULT RunOnThread(YxThrAsyncMsgDataBase* msg, uint32_t limitMs = INFINITE);
    // The last use ended: the restore of the saved copy, or none.
    void StartRestore();
    void Unlocked();
    // Finalize's step: the saved copy written back when a use is still open.
    void FinalRestore();

    YxCritSec m_lock;
    bool m_enabled;  // under the lock
    HWND m_window;
    std::atomic<bool> m_running;
    YxP<ClipWaiter> m_waiter;  // under the lock

    // The clipboard thread's own.
    HMODULE m_user32;
    bool m_viewerChain;
    HWND m_nextViewer;
    uint32_t m_lockCount;
    YX_CLIP_ALL_DATA m_saved;
    uint32_t m_savedGen;
    DWORD m_lastSeq;  // the clipboard's sequence number when a change was last seen
    YxArrDataT<DWORD> m_actionPids;
    bool m_userCopy;  // the user's copy came while locked and is on the clipboard
    bool m_stopping;
    uint32_t m_updateDepth;
    uint32_t m_updatesPending;
};
