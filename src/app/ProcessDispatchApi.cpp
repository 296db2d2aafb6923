// The process-dispatch API class. Its script-visible operations join its
// member table with the elevated helper; the class object, its entry point and
// its place in the module table stand already.
#include "ProcessDispatchApi.h"

const CLSID CLSID_YxProcessDispatchAPI = {0x2A7742C5, 0xA771, 0x4642, {0x99, 0x98, 0x93, 0x68, 0x72, 0x6A, 0x65, 0xBB}};

YX_DEFINE_CLASS(YxProcessDispatchAPI, CLSID_YxProcessDispatchAPI, 0, L"Dispatch API", IEntryPoint_YxProcessDispatchAPI)
