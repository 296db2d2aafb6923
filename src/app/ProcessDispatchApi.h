// The process-dispatch API: the object that the elevated helper serves as the
// root of a dispatch session, and that the application creates in-process when
// no helper is needed. It is the one class of the executable's module table.
#pragma once

#include "YxGenI.h"

// {2A7742C5-A771-4642-9998-9368726A65BB}
extern const CLSID CLSID_YxProcessDispatchAPI;

class YxProcessDispatchAPI : public ObjImplBase
{
    YX_DECLARE_CLASS(YxProcessDispatchAPI)
};

typedef IYxEntryPointT<IYxUnk> IEntryPoint_YxProcessDispatchAPI;
