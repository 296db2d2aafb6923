// Two small synchronisation pieces: the counter gate, which lets any number
// of users work at the same time while an exclusive holder waits until none
// is active, and the entry-list base of lockable objects (IYxMds) that keep a
// list of attached entry objects under their own lock.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/SmartPtr.h"

// Codes of YxCounterGate::Change besides a plain new count.
#define YX_GATE_INCREMENT (-1)
#define YX_GATE_DECREMENT (-2)
#define YX_GATE_QUERY (-3)
#define YX_GATE_DOUBLE (-4)

// The count changes only under the mutex; the manual-reset event is signalled
// exactly while the count is 0, so that Lock can wait for "mutex owned and
// nobody active" in one step, with no window in which a user could start.
class YxCounterGate
{
public:
    explicit YxCounterGate(bool create = false);
    // Waits without limit for the last user, then closes the handles.
    ~YxCounterGate();
    YxCounterGate(const YxCounterGate&) = delete;
    YxCounterGate& operator=(const YxCounterGate&) = delete;

    // False (both handles closed) when either handle cannot be made.
    bool Create();
    bool IsCreated() const { return m_mutex != nullptr; }

    // Returns with the mutex owned and no user active.
    DWORD Lock();
    DWORD Unlock();
    // The wait of Lock with a timeout; the mutex is released again at once.
    DWORD WaitIdle(DWORD timeoutMs);

    LONG Increment() { return Change(YX_GATE_INCREMENT); }
    // Never below 0.
    LONG Decrement() { return Change(YX_GATE_DECREMENT); }
    // code: YX_GATE_* or the new count itself; returns the new count.
    LONG Change(LONG code);

private:
    void Close();

    volatile LONG m_count;
    HANDLE m_mutex;
    HANDLE m_event;
};

// An entry of a YxMdsList: told to let go of its owner when the list ends.
struct IYxMdsListEntry : public IUnknown
{
    virtual void STDMETHODCALLTYPE SetOwner(IYxMds* owner) = 0;
};

// The lockable base that keeps entry objects (one reference each). The lock
// is a slim reader/writer lock: exclusive for changes of the list, shared for
// lookups. Not recursive.
class YxMdsList : public _YxObj_QiNoImpl<IYxMds>
{
public:
    YxMdsList();
    // Under the exclusive lock every entry is detached from its owner and
    // released; then the list is freed.
    ~YxMdsList() override;

    void STDMETHODCALLTYPE Lock() override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    void STDMETHODCALLTYPE LockShared(bool take) override;
    uint32_t STDMETHODCALLTYPE LockState(uint32_t) override { return 1; }

    // The entry with a reference, or null past the end.
    IYxMdsListEntry* GetEntryAt(uint32_t index);
    uint32_t GetEntryCount();
    // Appends under the exclusive lock (a reference is added).
    HRESULT AddEntry(IYxMdsListEntry* entry);

protected:
    YxArrDataT<YxP<IYxMdsListEntry>> m_entries;

private:
    SRWLOCK m_lock;
};
