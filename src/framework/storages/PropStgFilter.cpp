// The operation callback that narrows a storage copy to the paths a filter
// object names.
#include "YxGenI/DispPath.h"
#include "YxGenI/PropStg.h"

// Selects the elements of a storage operation by testing their paths against a filter object: S_OK
// lets an element through, S_FALSE leaves it out. References to filter and task are held from
// constructor to destructor.
CYxStgOpFromDispPropFilter::CYxStgOpFromDispPropFilter(IYxDisp* filter, IYxAsyncTaskBase* task)
    : m_filter(YxAddRef(filter)), m_task(YxAddRef(task))
{}

CYxStgOpFromDispPropFilter::~CYxStgOpFromDispPropFilter()
{
    if (m_task)
        m_task->Release();
    if (m_filter)
        m_filter->Release();
}

STDMETHODIMP CYxStgOpFromDispPropFilter::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CYxStgOpFromDispPropFilter::FilterElement(YX_STGOP_ELEM* elem)
{
    if (!elem)
        return E_INVALIDARG;
    UINT length = elem->path.m_p ? elem->path.GetLength() : 0;
    if (!length)
        return S_OK;  // the root
    YxStrA path;
    HRESULT hr = path.AssignW(elem->path.m_p, length);
    if (FAILED(hr))
        return hr;
    // The filter is asked with dots between the components, so "a\b" is tested as "a.b".
    for (char* p = path.GetBuffer(); p && *p; ++p)
        if (*p == '\\')
            *p = '.';
    return YxDispTestPath(m_filter, path.GetBuffer() ? path.GetBuffer() : "", nullptr) ? S_OK : S_FALSE;
}
