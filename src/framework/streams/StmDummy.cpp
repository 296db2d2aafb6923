// The dummy stream and the byte counter over it.
#include "YxGenI/StmDummy.h"

// Measures how many bytes an object's save takes by running that save into a temporary dummy
// stream and reading the stream's size.
const CLSID CLSID_YxStmDummy = {0x0C8D0B10, 0x7DDC, 0x41A9, {0x8E, 0xEC, 0xC0, 0xF3, 0x39, 0x68, 0x55, 0x56}};
const CLSID CLSID_YxSave = {0x7E16BDC8, 0x1C32, 0x4834, {0xB9, 0xA4, 0xB8, 0x2B, 0xA8, 0x40, 0xB3, 0xD4}};

YX_DEFINE_CLASS(YxStmDummy, CLSID_YxStmDummy, 0, L"", IEntryPoint_YxStmDummy)
YX_DEFINE_CLASS_API(YxSave, CLSID_YxSave, 0, L"", IYxEntryPointNone, YxSaveApi)

uint64_t STDMETHODCALLTYPE YxSaveApi::GetSaveSize(IYxSaveLoad* obj, uint32_t flags)
{
    if (!obj)
        return 0;
    IEntryPoint_YxStmDummy* ep = nullptr;
    if (FAILED(YxStmDummy::GetClassObject(CLSID_YxStmDummy, CLSID_YxStmDummy, reinterpret_cast<void**>(&ep))))
        return 0;
    uint64_t size = 0;
    {
        YX_STACK_ALLOCATOR(allocator);
        YX_STACK_RESERVE(allocator, ep);
        HRESULT hr = E_FAIL;
        IYxStm* stm = ep->CreateObject(&hr, nullptr, 0, allocator.ForCreate());
        if (stm)
        {
            // Only S_OK counts: S_FALSE leaves the size at 0 as a failure does, so callers cannot
            // tell either from an empty save.
            if (obj->Save(stm, flags) == S_OK)
                size = stm->GetSize();
            // Released inside the block, because the allocator it was created with ends there.
            stm->Release();
        }
    }
    ep->Release();
    return size;
}
