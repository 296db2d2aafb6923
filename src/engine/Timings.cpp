// The waits of the clipboard and conversion paths.
#include "Timings.h"

const CSwitcherTimings CSwitcherTimings::kDefaults = {
    3000,  // readOpenMs
    5000,  // writeOpenMs
    5000,  // writeWaitMs
    500,   // updatePauseMs
    500,   // copyWaitMs
    700,   // copyReadOpenMs
    1000,  // pasteRestoreDelayMs
    1000,  // copyRestoreDelayMs
    1000,  // focusWaitMs
    50,    // focusStepMs
    25,    // historyPasteKeyMs
    5000,  // probeTakeMs
    50,    // probeSettleMs
    500,   // probeCopyWaitMs
    250,   // probeCopyOpenMs
    250,   // probeSecondCopyWaitMs
    250,   // probeSecondCopyOpenMs
};

namespace {

CSwitcherTimings g_timings = CSwitcherTimings::kDefaults;

}  // namespace

const CSwitcherTimings& CSwitcherTimings::Get() { return g_timings; }

void CSwitcherTimings::Set(const CSwitcherTimings* timings) { g_timings = timings ? *timings : kDefaults; }
