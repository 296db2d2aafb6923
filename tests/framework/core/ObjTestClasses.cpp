/*
 * Supplies the out-of-line parts of the shared test classes: their ids, static state and
 * macro-made class definitions. Tests create objects through these ids and steer or inspect the
 * classes through the statics.
 */
#include "ObjTestClasses.h"

const CLSID CLSID_CTestObj = {0x6C1B7A20, 0x1F0E, 0x4C55, {0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x75, 0x01}};
const CLSID CLSID_CTestApiObj = {0x6C1B7A20, 0x1F0E, 0x4C55, {0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x75, 0x02}};
const CLSID CLSID_CTestClone = {0x6C1B7A20, 0x1F0E, 0x4C55, {0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x75, 0x03}};
const CLSID CLSID_CTestHookA = {0x6C1B7A20, 0x1F0E, 0x4C55, {0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x75, 0x04}};
const CLSID CLSID_CTestHookB = {0x6C1B7A20, 0x1F0E, 0x4C55, {0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x75, 0x05}};

int CTestObj::s_live = 0;
// CreateLike returns this value after nulling its out pointer, so even a success code set here
// comes with no object.
HRESULT CTestClone::s_cloneResult = E_NOTIMPL;

YX_DEFINE_CLASS(CTestObj, CLSID_CTestObj, 0, L"", IEntryPoint_CTestObj)
YX_DEFINE_CLASS(CTestApiObj, CLSID_CTestApiObj, 0, L"Test API", IEntryPoint_CTestApiObj)
YX_DEFINE_CLASS(CTestHidden, YX_CLSID_NULL, YX_CLASS_NO_CALLER_MEMORY, L"", IYxEntryPointNone)
YX_DEFINE_CLASS(CTestClone, CLSID_CTestClone, 0, L"", IEntryPoint_CTestClone)
YX_DEFINE_CLASS_API(CTestHookA, CLSID_CTestHookA, 0, L"", IYxEntryPointNone, CountingApi<1>)
YX_DEFINE_CLASS_API(CTestHookB, CLSID_CTestHookB, 0, L"", IYxEntryPointNone, CountingApi<2>)
