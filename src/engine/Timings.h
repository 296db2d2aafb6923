// The waits of the clipboard and conversion paths, in milliseconds: one table
// for the whole engine. Tests shorten them through CSwitcherTimings::Set, as
// they set the key budget's clock.
#pragma once

#include <stdint.h>

struct CSwitcherTimings
{
    // Opening the clipboard: to read a change (clipboard thread), and to
    // write (a restore, a paste, a history item, the plain text).
    uint32_t readOpenMs;
    uint32_t writeOpenMs;
    // The change notice of the engine's own write or emptying.
    uint32_t writeWaitMs;
    // The clipboard thread's pause after a notice before it reads the
    // clipboard (the writer may still be putting formats).
    uint32_t updatePauseMs;
    // An action's Ctrl+C: the wait for its change, then the opening to read it.
    uint32_t copyWaitMs;
    uint32_t copyReadOpenMs;
    // How long a pasted content stays before the user's comes back (also
    // after a copy that came late), and after the translation's copy.
    uint32_t pasteRestoreDelayMs;
    uint32_t copyRestoreDelayMs;
    // A paste waits this long, in these steps, for the target to have the focus.
    uint32_t focusWaitMs;
    uint32_t focusStepMs;
    // The pause between the keys of the history's Ctrl+V.
    uint32_t historyPasteKeyMs;
    // The field check before an automatic conversion: taking the clipboard,
    // the pause after its arrows, and its first and second copies (the wait
    // for the change, the opening to read it). All are cut to the key's budget.
    uint32_t probeTakeMs;
    uint32_t probeSettleMs;
    uint32_t probeCopyWaitMs;
    uint32_t probeCopyOpenMs;
    uint32_t probeSecondCopyWaitMs;
    uint32_t probeSecondCopyOpenMs;

    // The table in force (the defaults unless a test set another).
    static const CSwitcherTimings& Get();
    // Replaces the table, or puts the defaults back when null. Set it while
    // no engine runs: the threads read it without a lock.
    static void Set(const CSwitcherTimings* timings);
    static const CSwitcherTimings kDefaults;
};
