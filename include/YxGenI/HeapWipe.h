// The wipe-on-free heap hook: blocks that code has registered, and every block
// a thread frees while it has asked for it, are zeroed before they go back to
// the heap, also when system or library code frees them (HeapFree, the CRT's
// free, LocalFree, GlobalFree all end in ntdll's RtlFreeHeap).
//
// The hook is a hot patch of RtlFreeHeap: its entry must be the hot-patch form
// (five CC bytes, then mov edi,edi; push ebp; mov ebp,esp). The padding gets a
// jump to the hook and the two-byte mov is swapped for a short jump back into
// the padding in one store, so that no thread ever runs half an instruction.
// Any other entry is left alone: Install then reports ERROR_NOT_SUPPORTED and
// only the framework's own frees (YxMemFree with wipe) zero blocks.
#pragma once

#include "YxGenI/Base.h"

class YxHeapWipe
{
public:
    // Not installed; the new object is the one the hook serves.
    YxHeapWipe();
    ~YxHeapWipe();
    YxHeapWipe(const YxHeapWipe&) = delete;
    YxHeapWipe& operator=(const YxHeapWipe&) = delete;

    // S_OK; S_FALSE when already installed; 0x80070032 (ERROR_NOT_SUPPORTED)
    // when RtlFreeHeap's entry is not the hot-patch form (nothing is patched);
    // E_FAIL without ntdll; else the failure of the slot or of a system call.
    HRESULT Install();
    // Puts the entry's two bytes back and empties the list. The jump in the
    // padding stays, for a thread that may still be on its way through it.
    // Harmless when not installed.
    void Uninstall();
    bool IsInstalled() const { return m_installed; }

    // Raises (on) or lowers (off) the calling thread's count; while it is above
    // zero, every block the thread frees is zeroed. Scopes nest. An "off" with
    // no scope open changes nothing and returns S_FALSE. Not installed:
    // 0x8007139F.
    HRESULT SetThreadWipeAll(bool on);

    // The block is zeroed on its first free, by whichever thread frees it; it
    // must be registered from that thread or before any thread can free it.
    // S_FALSE when already registered; E_INVALIDARG for null; not installed:
    // 0x8007139F.
    HRESULT RegisterBlock(void* block);

private:
    static ULONG WINAPI Hook(HANDLE heap, ULONG flags, void* block);
    void BeforeFree(HANDLE heap, ULONG flags, void* block);
    bool ThreadWipesAll() const;
    bool TakeRegisteredLocked(void* block);
    uint32_t FindLocked(uintptr_t address) const;

    YxTlsSlot m_slot;  // the thread's count, as a pointer-sized integer
    CRITICAL_SECTION m_cs;
    // Sorted addresses in pages of their own (VirtualAlloc): the hook runs
    // with the heap's lock held, so the list must never call the heap while
    // its own lock is held. It only grows; old storage is freed after unlocking.
    uintptr_t* m_items;
    uint32_t m_capacity;
    volatile LONG m_count;  // read without the lock: an empty list costs no lock
    bool m_installed;
};

// The process's hook object; the application installs it at start on Windows
// 7 and later and uninstalls it at the end.
extern YxHeapWipe g_yxHeapWipe;
