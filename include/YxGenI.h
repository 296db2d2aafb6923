// Public declarations of the Tavrel framework: object model, values, strings,
// arrays, streams and storages. Each unit keeps its declarations in a header of
// its own under YxGenI/; this header pulls in every one that exists, in the
// order in which they build on each other.
#pragma once

#include "YxGenI/Base.h"
#if __has_include("YxGenI/Obj.h")
#include "YxGenI/Obj.h"
#endif
#if __has_include("YxGenI/ClassObj.h")
#include "YxGenI/ClassObj.h"
#endif
#if __has_include("YxGenI/SmartPtr.h")
#include "YxGenI/SmartPtr.h"
#endif
#if __has_include("YxGenI/Stream.h")
#include "YxGenI/Stream.h"
#endif
#if __has_include("YxGenI/StmMem.h")
#include "YxGenI/StmMem.h"
#endif
#if __has_include("YxGenI/Transfer.h")
#include "YxGenI/Transfer.h"
#endif
#if __has_include("YxGenI/Str.h")
#include "YxGenI/Str.h"
#endif
#if __has_include("YxGenI/StrOps.h")
#include "YxGenI/StrOps.h"
#endif
#if __has_include("YxGenI/Format.h")
#include "YxGenI/Format.h"
#endif
#if __has_include("YxGenI/Escape.h")
#include "YxGenI/Escape.h"
#endif
#if __has_include("YxGenI/ArrData.h")
#include "YxGenI/ArrData.h"
#endif
#if __has_include("YxGenI/CounterGate.h")
#include "YxGenI/CounterGate.h"
#endif
#if __has_include("YxGenI/Locale.h")
#include "YxGenI/Locale.h"
#endif
#if __has_include("YxGenI/BitArr.h")
#include "YxGenI/BitArr.h"
#endif
#if __has_include("YxGenI/Val.h")
#include "YxGenI/Val.h"
#endif
#if __has_include("YxGenI/Thread.h")
#include "YxGenI/Thread.h"
#endif
#if __has_include("YxGenI/Assert.h")
#include "YxGenI/Assert.h"
#endif
#if __has_include("YxGenI/Disp.h")
#include "YxGenI/Disp.h"
#endif
#if __has_include("YxGenI/ObjSaveLoad.h")
#include "YxGenI/ObjSaveLoad.h"
#endif
#if __has_include("YxGenI/ValCopy.h")
#include "YxGenI/ValCopy.h"
#endif
#if __has_include("YxGenI/PropStg.h")
#include "YxGenI/PropStg.h"
#endif
#if __has_include("YxGenI/Fmt.h")
#include "YxGenI/Fmt.h"
#endif
#if __has_include("YxGenI/Arr.h")
#include "YxGenI/Arr.h"
#endif
#if __has_include("YxGenI/DispPath.h")
#include "YxGenI/DispPath.h"
#endif
#if __has_include("YxGenI/Fbj.h")
#include "YxGenI/Fbj.h"
#endif
#if __has_include("YxGenI/Prm.h")
#include "YxGenI/Prm.h"
#endif
