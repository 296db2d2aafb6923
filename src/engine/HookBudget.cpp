// The time a key's callback may still take.
#include "HookBudget.h"

CHookBudget::CHookBudget(YxTickSource clock, void* context, uint32_t limitMs)
    : m_clock(clock), m_context(context), m_start(0), m_limit(limitMs)
{
    m_start = Now();
}

uint32_t CHookBudget::Now() const { return m_clock ? m_clock(m_context) : ::GetTickCount(); }

uint32_t CHookBudget::Left() const
{
    if (m_limit == kNoLimit)
        return kNoLimit;
    // Wraps with the counter.
    uint32_t passed = Now() - m_start;
    return passed < m_limit ? m_limit - passed : 0;
}

CHookBudget CHookBudget::Less(uint32_t reserveMs) const
{
    CHookBudget out = *this;
    if (m_limit != kNoLimit)
        out.m_limit = m_limit > reserveMs ? m_limit - reserveMs : 0;
    return out;
}
