// The record registry of a test program.
#pragma once

#include "YxGenI.h"
#include "YxGenI/Fbj.h"

// A new registry of every record type this test program registers (one
// reference, kept for the whole run), or null when registering fails.
inline IYxFbjs* NewListedRegistry()
{
    IYxFbjs* r = nullptr;
    if (SUCCEEDED(YxFbjsCreate(&r)) && FAILED(r->RegisterList(g_yxFbjTypeList)))
    {
        r->Release();
        r = nullptr;
    }
    return r;
}
