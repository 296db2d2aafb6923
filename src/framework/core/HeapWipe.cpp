#include "YxGenI/HeapWipe.h"

#include <string.h>

YxHeapWipe g_yxHeapWipe YX_INIT_PRIORITY(YX_INIT_PRIO_BASE);

namespace {

// The real functions are declared with a full 32-bit result: HeapFree is a
// forward to RtlFreeHeap and its callers test all of EAX, so the hook must
// hand back exactly what the real free left there, not a byte of it.
typedef ULONG(WINAPI* RtlFreeHeapFn)(HANDLE heap, ULONG flags, void* block);
typedef SIZE_T(WINAPI* RtlSizeHeapFn)(HANDLE heap, ULONG flags, const void* block);

// The process-wide record the hook reads. It stays valid after Uninstall:
// a thread may still be between the jump in the padding and the real free.
struct HookRecord
{
    RtlFreeHeapFn realFree;  // the entry + 2, past the two-byte mov
    RtlSizeHeapFn sizeHeap;
    YxHeapWipe* volatile self;
};
HookRecord s_hook;

// The hot-patch form: five CC bytes of padding, then mov edi,edi; push ebp;
// mov ebp,esp. Only this exact form is patched; other prologues are not
// decoded, since a wrong guess would break every free of the process.
const size_t kPad = 5;
const size_t kPatched = kPad + 2;  // the padding and the two-byte mov
const uint8_t kPadByte = 0xCC;
const uint8_t kEntry[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
const uint16_t kMovEdiEdi = 0xFF8B;  // 8B FF
const uint16_t kJumpBack = 0xF9EB;   // EB F9: jmp short to the padding
const uint8_t kJumpRel32 = 0xE9;

enum class EntryForm
{
    Foreign,  // not ours to patch
    Clean,    // padding of CC bytes, entry not switched
    OurJump,  // our jump in the padding: left by an earlier Uninstall, or still switched on
};

const uint32_t kFirstCapacity = 1024;       // one page of addresses
const uint32_t kMaxCapacity = 0x10000000u;  // 1 GiB of addresses: far beyond any use

void MakeJump(const uint8_t* entry, const void* target, uint8_t jump[kPad])
{
    // rel32 counts from the end of the jump, which is the entry itself.
    const uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)) -
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
    jump[0] = kJumpRel32;
    memcpy(jump + 1, &rel, sizeof(rel));
}

bool IsReadable(const void* p)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(p, &mbi, sizeof(mbi)) || mbi.State != MEM_COMMIT)
        return false;
    return (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
}

EntryForm ReadForm(const uint8_t* entry, const uint8_t ourJump[kPad])
{
    const uint8_t* pad = entry - kPad;
    // The padding may sit on the page before the entry's.
    if (!IsReadable(pad) || !IsReadable(entry + sizeof(kEntry) - 1))
        return EntryForm::Foreign;
    // The switch is one 16-bit store: it must not straddle a cache line.
    if ((reinterpret_cast<uintptr_t>(entry) & 63) == 63)
        return EntryForm::Foreign;
    if (memcmp(entry + 2, kEntry + 2, sizeof(kEntry) - 2) != 0)
        return EntryForm::Foreign;
    uint16_t head;
    memcpy(&head, entry, sizeof(head));

    bool clean = true;
    for (size_t i = 0; i < kPad; ++i)
        clean = clean && pad[i] == kPadByte;
    if (clean)
        return head == kMovEdiEdi ? EntryForm::Clean : EntryForm::Foreign;
    if (memcmp(pad, ourJump, kPad) == 0 && (head == kMovEdiEdi || head == kJumpBack))
        return EntryForm::OurJump;
    return EntryForm::Foreign;
}

// Writes the padding (when given) and then the entry's two bytes, with the
// code pages writable for as short as possible.
HRESULT PatchEntry(uint8_t* entry, const uint8_t* padding, uint16_t head)
{
    uint8_t* first = entry - kPad;
    DWORD oldProtect;
    if (!VirtualProtect(first, kPatched, PAGE_EXECUTE_READWRITE, &oldProtect))
        return YxHresFromWin32(GetLastError());
    if (padding)
    {
        // Nothing runs the padding until the entry jumps there.
        volatile uint8_t* pad = first;
        for (size_t i = 0; i < kPad; ++i)
            pad[i] = padding[i];
    }
    // Whatever the hook reads must be in place before the first thread takes
    // the jump.
    MemoryBarrier();
    // One store: a thread sees the old mov or the new jump, never half of each.
    *reinterpret_cast<volatile uint16_t*>(entry) = head;
    MemoryBarrier();
    DWORD ignored;
    VirtualProtect(first, kPatched, oldProtect, &ignored);
    FlushInstructionCache(GetCurrentProcess(), first, kPatched);
    return S_OK;
}

class CsLock
{
public:
    explicit CsLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~CsLock() { LeaveCriticalSection(m_cs); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

uintptr_t* AllocItems(uint32_t capacity)
{
    return static_cast<uintptr_t*>(
        VirtualAlloc(nullptr, capacity * sizeof(uintptr_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void FreeItems(uintptr_t* items)
{
    if (items)
        VirtualFree(items, 0, MEM_RELEASE);
}

}  // namespace

YxHeapWipe::YxHeapWipe() : m_items(nullptr), m_capacity(0), m_count(0), m_installed(false)
{
    InitializeCriticalSectionAndSpinCount(&m_cs, 4000);
    s_hook.self = this;
}

YxHeapWipe::~YxHeapWipe()
{
    Uninstall();
    InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&s_hook.self), nullptr, this);
    DeleteCriticalSection(&m_cs);
    FreeItems(m_items);
}

HRESULT YxHeapWipe::Install()
{
    if (m_installed)
        return S_FALSE;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return E_FAIL;
    FARPROC freeProc = GetProcAddress(ntdll, "RtlFreeHeap");
    if (!freeProc)
        return YxHresFromWin32(GetLastError());
    FARPROC sizeProc = GetProcAddress(ntdll, "RtlSizeHeap");
    if (!sizeProc)
        return YxHresFromWin32(GetLastError());

    uint8_t* entry = reinterpret_cast<uint8_t*>(freeProc);
    uint8_t jump[kPad];
    MakeJump(entry, reinterpret_cast<const void*>(&YxHeapWipe::Hook), jump);
    const EntryForm form = ReadForm(entry, jump);
    if (form == EntryForm::Foreign)
        return YxHresFromWin32(ERROR_NOT_SUPPORTED);

    HRESULT hr = m_slot.Alloc();
    if (FAILED(hr))
        return hr;
    s_hook.realFree = reinterpret_cast<RtlFreeHeapFn>(entry + 2);
    s_hook.sizeHeap = reinterpret_cast<RtlSizeHeapFn>(reinterpret_cast<void*>(sizeProc));
    s_hook.self = this;
    // A jump of our own in the padding is left as it is: a thread may be
    // running it right now.
    hr = PatchEntry(entry, form == EntryForm::Clean ? jump : nullptr, kJumpBack);
    if (FAILED(hr))
    {
        m_slot.Free();
        return hr;
    }
    m_installed = true;
    return S_OK;
}

void YxHeapWipe::Uninstall()
{
    if (!m_installed)
        return;
    // A failed restore leaves the hook running over an empty list and a freed
    // slot, which frees exactly as the real free does.
    PatchEntry(reinterpret_cast<uint8_t*>(s_hook.realFree) - 2, nullptr, kMovEdiEdi);
    m_installed = false;
    m_slot.Free();
    CsLock lock(&m_cs);
    m_count = 0;  // the storage stays: shrinking it would be a free under the lock
}

HRESULT YxHeapWipe::SetThreadWipeAll(bool on)
{
    if (!m_installed)
        return YX_E_INVALID_STATE;
    HRESULT hr;
    intptr_t count = reinterpret_cast<intptr_t>(m_slot.GetValue(&hr));  // null: a count of 0
    if (FAILED(hr))
        return hr;
    if (!on && count <= 0)
        return S_FALSE;  // a count below zero would read as "wipe" in the hook
    count += on ? 1 : -1;
    return m_slot.SetValue(reinterpret_cast<void*>(count));
}

HRESULT YxHeapWipe::RegisterBlock(void* block)
{
    if (!m_installed)
        return YX_E_INVALID_STATE;
    if (!block)
        return E_INVALIDARG;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);

    // Larger storage is taken with the lock released and swapped in under it;
    // the old storage is freed after unlocking.
    uintptr_t* spare = nullptr;
    uint32_t spareCapacity = 0;
    HRESULT hr = S_OK;
    for (;;)
    {
        uintptr_t* old = nullptr;
        uint32_t wanted = 0;
        {
            CsLock lock(&m_cs);
            const uint32_t count = static_cast<uint32_t>(m_count);
            const uint32_t i = FindLocked(address);
            if (i < count && m_items[i] == address)
            {
                hr = S_FALSE;
            }
            else if (count < m_capacity)
            {
                memmove(m_items + i + 1, m_items + i, (count - i) * sizeof(uintptr_t));
                m_items[i] = address;
                m_count = static_cast<LONG>(count + 1);
            }
            else if (spare && spareCapacity > m_capacity)
            {
                memcpy(spare, m_items, i * sizeof(uintptr_t));
                spare[i] = address;
                memcpy(spare + i + 1, m_items + i, (count - i) * sizeof(uintptr_t));
                old = m_items;
                m_items = spare;
                m_capacity = spareCapacity;
                m_count = static_cast<LONG>(count + 1);
                spare = nullptr;
            }
            else if (m_capacity >= kMaxCapacity)
            {
                hr = YX_E_SIZE_LIMIT;
            }
            else
            {
                wanted = m_capacity ? m_capacity * 2 : kFirstCapacity;
            }
        }
        FreeItems(old);
        if (wanted == 0)
            break;
        FreeItems(spare);
        spare = AllocItems(wanted);
        if (!spare)
            return YxHresFromWin32(GetLastError());
        spareCapacity = wanted;
    }
    FreeItems(spare);
    return hr;
}

uint32_t YxHeapWipe::FindLocked(uintptr_t address) const
{
    // First position whose address is not below the one looked for.
    uint32_t low = 0, high = static_cast<uint32_t>(m_count);
    while (low < high)
    {
        const uint32_t mid = low + (high - low) / 2;
        if (m_items[mid] < address)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

bool YxHeapWipe::TakeRegisteredLocked(void* block)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    const uint32_t count = static_cast<uint32_t>(m_count);
    const uint32_t i = FindLocked(address);
    if (i >= count || m_items[i] != address)
        return false;
    memmove(m_items + i, m_items + i + 1, (count - i - 1) * sizeof(uintptr_t));
    m_count = static_cast<LONG>(count - 1);
    return true;
}

bool YxHeapWipe::ThreadWipesAll() const
{
    // TlsGetValue clears the last error, and callers read it right after a
    // free (a failed call, then the cleanup, then GetLastError).
    const DWORD error = GetLastError();
    const intptr_t count = reinterpret_cast<intptr_t>(m_slot.GetValue(nullptr));
    SetLastError(error);
    return count > 0;
}

void YxHeapWipe::BeforeFree(HANDLE heap, ULONG flags, void* block)
{
    // Lock order: the heap's lock may be held here (LocalFree and GlobalFree
    // hold it around the free), so nothing under the list's lock calls the heap.
    bool wipe = false;
    if (m_count != 0)
    {
        CsLock lock(&m_cs);
        wipe = TakeRegisteredLocked(block);
    }
    // HEAP_NO_SERIALIZE comes from LocalFree and GlobalFree; frees with other
    // flags are passed on untouched.
    if (flags & ~static_cast<ULONG>(HEAP_NO_SERIALIZE))
        return;
    if (!wipe && !ThreadWipesAll())
        return;
    const SIZE_T size = s_hook.sizeHeap(heap, flags, block);
    // (SIZE_T)-1 is the failure: not a heap block (a stack address, say), which
    // the real free refuses.
    if (size == static_cast<SIZE_T>(-1))
        return;
    YxSecureZero(block, size);
}

// Foreign code calls this with whatever stack alignment it has.
__attribute__((force_align_arg_pointer)) ULONG WINAPI YxHeapWipe::Hook(HANDLE heap, ULONG flags, void* block)
{
    YxHeapWipe* self = s_hook.self;
    if (self && block)
        self->BeforeFree(heap, flags, block);
    return s_hook.realFree(heap, flags, block);
}
