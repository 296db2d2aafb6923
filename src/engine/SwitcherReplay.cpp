// The keyboard state shared by the replays of one scope on a thread.
#include "Switcher.h"

namespace {

thread_local CReplayKeyState* t_replayKeyState = nullptr;

}  // namespace

CReplayKeyState::CReplayKeyState() : m_outer(t_replayKeyState)
{
    if (!::GetKeyboardState(m_state))
        memset(m_state, 0, sizeof m_state);
    t_replayKeyState = this;
}

CReplayKeyState::~CReplayKeyState()
{
    // The layout calls may have changed what the thread's keys look like.
    ::SetKeyboardState(m_state);
    YxSecureZero(m_state, sizeof m_state);
    t_replayKeyState = m_outer;
}

const CReplayKeyState* CReplayKeyState::Current() { return t_replayKeyState; }
