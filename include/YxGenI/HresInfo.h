// The error-information record: what an operation reports beside its HRESULT
// (the action that failed, where, and a description), for the user interface
// to choose its message by category and result.
#pragma once

#include "YxGenI/Str.h"

struct YxHresInfo
{
    YxStrW Category;
    YxStrW Source;
    YxStrW Descr;
    HRESULT hr;

    YxHresInfo() : hr(S_OK) {}
    YxHresInfo(const YxHresInfo&) = delete;
    YxHresInfo& operator=(const YxHresInfo&) = delete;

    // Copies every text; the first failure is returned (the record keeps what
    // was copied).
    HRESULT CopyFrom(const YxHresInfo& other)
    {
        HRESULT res = S_OK;
        Category.AssignHr(res, other.Category);
        Source.AssignHr(res, other.Source);
        Descr.AssignHr(res, other.Descr);
        hr = other.hr;
        return res;
    }
};
