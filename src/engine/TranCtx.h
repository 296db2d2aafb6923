// The context a translation of the selection carries to the translator and back.
#pragma once

#include "Switcher.h"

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
