// The hook thread: the two low-level hooks, the keyboard filter, the current
// word and the conversions of the last word and of the selection.
#pragma once

#include "Dictionary.h"
#include "ExclWords.h"
#include "HookBudget.h"
#include "KeyText.h"
#include "LayoutDecision.h"
#include "Switcher.h"
#include "ThreadBase.h"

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
        // The decision's texts of the strokes from start under each layout.
        CLayoutTexts layoutTexts;
    };

    // The start: keeps the values, opens the dictionary beside the module,
    // then starts the thread.
    HRESULT LoadDb(HMODULE module, IYxThrAsync* mainQueue, IYxCrypt* crypt);
    // Only keeps the values (the first step of LoadDb).
    void Prepare(HMODULE module, IYxThrAsync* mainQueue, IYxCrypt* crypt);
    HRESULT ReinitHooks(bool install);

    // The keyboard filter: true passes the event on.
    bool FilterKey(WPARAM message, const KBDLLHOOKSTRUCT& event);
    // The modifiers as the hook's events left them, read once from the key
    // state (what installing the hooks does); until then, and after the hooks
    // are taken away, each key asks the key state.
    void ResyncModifiers();
    void ForgetModifiers() { m_modsKnown = false; }
    // The modifier bits (YX_KEYMOD_*) a key pressed now comes with.
    BYTE ReadModifiers();
    // The key state a typing key's characters are made with: the lock keys
    // as the hook's events left them (the modifiers come from the stroke);
    // the thread's key state while the hook does not follow them.
    void MakeKeyState(BYTE* state);
    bool OnKey(KEY_DATA stroke);
    void NewWordOnClick();
    bool SetProcessing(bool on);

    HRESULT BeginNewWord(CurWordCtx& word, bool keepProbe);
    HRESULT RemoveLastKey(CurWordCtx& word, bool keepState);
    HRESULT AddToCurrentWord(CurWordCtx& word, const CurInputInfo& input, KEY_DATA stroke, const wchar_t* chars,
                             UINT count, bool isSeparator);
    // The layout decision over the hook thread's dictionary; keyState and
    // texts as DecideLayoutOfWord takes them.
    HKL GetNeededLangOfLastWord(const CurInputInfo& input, HKL current, const KEY_DATA* strokes, UINT count,
                                BYTE* completed, const BYTE* keyState = nullptr, CLayoutTexts* texts = nullptr);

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
    // keyState: the key state made for the key (MakeKeyState).
    bool DecideAndConvert(CurWordCtx& word, HKL layout, UINT keyChars, const CHookBudget& budget, const BYTE* keyState);
    // A modifier's key event that reaches the system.
    void TrackModifier(const KBDLLHOOKSTRUCT& event, bool down);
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
    // The modifier keys held by the hook's events (kModifierKeys' bits) and
    // whether they are known; the hook thread's own.
    bool m_modsKnown = false;
    BYTE m_modsDown = 0;
    // The lock keys (kLockKeys' bits): held, and switched on.
    BYTE m_locksDown = 0;
    BYTE m_locksOn = 0;
    // The thread of the focused input's window (0 for none).
    DWORD m_inputThread = 0;
    YxTickSource m_budgetClock = nullptr;
    void* m_budgetClockContext = nullptr;
};
