// Value comparison, array assignment and the saved form of values. The
// assignment itself (YxValAssign, YxValAssignData, YxValCopyData) is declared
// with the value; its deep copies of objects and arrays are made here.
//
// Saved value, little-endian, no alignment: version byte 1; the kind (4 bytes,
// a borrowed kind written as its owned one); the flags (4 bytes, bit 0 added
// for an object or array kind that holds nothing); then, unless bit 0 is set,
// the data: scalars as their element size of raw bytes, blocks and texts in
// their own saved forms, objects in the object envelope, arrays through the
// array's own saver. The same encoding carries values over the elevated
// helper's pipe, so it is read as untrusted input.
#pragma once

#include "YxGenI/Val.h"
#include "YxGenI/Stream.h"

// --- comparison options --------------------------------------------------------
#define YX_VALCMP_IDENTITY 0x80000000u            // objects by pointer, not content
#define YX_VALCMP_IGNORE_FLAGS_0C 0x10000000u     // flag bits 0x0C take no part
#define YX_VALCMP_TOLERANCE_AS_FLAGS 0x02000000u  // bits 0x60 compared as flags
#define YX_VALCMP_PRECISION_AS_FLAGS 0x01000000u  // bits 0x180 compared as flags

// Value flags read by the comparison unless the options say otherwise.
#define YX_VAL_F_PLUS1 0x20u   // integers and times: the value counts one more
#define YX_VAL_F_MINUS1 0x40u  // ... one less
#define YX_VAL_F_PREC_MASK 0x180u
#define YX_VAL_F_PREC_US 0x080u  // times: whole microseconds
#define YX_VAL_F_PREC_MS 0x100u  // milliseconds
#define YX_VAL_F_PREC_S 0x180u   // seconds

// -1, 0, 1; -2 when the values are not comparable (or a read failed).
int YxValCompare(const YX_VAL* a, const YX_VAL* b, uint32_t options, YX_STGCOPY_CTX* ctx);
int YxValCompareData(uint32_t kind, uint32_t flags, const YX_VAL_DATA* data, uint32_t otherKind, uint32_t otherFlags,
                     const YX_VAL_DATA* otherData, uint32_t options, YX_STGCOPY_CTX* ctx);
int YxArrCompare(IYxArr* a, IYxArr* b, uint32_t options, YX_STGCOPY_CTX* ctx);

// op: SET, ADD or COPY (sizes: n, m + n, max(m, n)); elements of object,
// record and array kinds are written with objOp, the others with SET.
HRESULT YxArrAssign(IYxArr* dst, IYxArr* src, uint32_t op, uint32_t objOp, uint32_t modifiers, uint32_t level,
                    YX_STGCOPY_CTX* ctx);
