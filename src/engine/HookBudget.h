// The time a key's callback may still take.
#pragma once

#include "ExclWords.h"
#include "Sys.h"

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
