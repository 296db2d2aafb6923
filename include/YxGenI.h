// Public declarations of the Tavrel framework: object model, values, strings,
// arrays, streams and storages. Each unit keeps its declarations in a header of
// its own under YxGenI/; this header pulls them all in, in the
// order in which they build on each other.
#pragma once

#include "YxGenI/Base.h"
#include "YxGenI/Obj.h"
#include "YxGenI/ClassObj.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Stream.h"
#include "YxGenI/StmMem.h"
#include "YxGenI/Transfer.h"
#include "YxGenI/Str.h"
#include "YxGenI/StrOps.h"
#include "YxGenI/Format.h"
#include "YxGenI/Escape.h"
#include "YxGenI/ArrData.h"
#include "YxGenI/CounterGate.h"
#include "YxGenI/Locale.h"
#include "YxGenI/BitArr.h"
#include "YxGenI/Val.h"
#include "YxGenI/Thread.h"
#include "YxGenI/Assert.h"
#include "YxGenI/Disp.h"
#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/ValCopy.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/Fmt.h"
#include "YxGenI/Arr.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Fbj.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Prm.h"
