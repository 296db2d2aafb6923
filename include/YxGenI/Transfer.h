// Exact transfers and the compact length prefix: every saved form of the system
// is written and read through these four functions.
//
// Compact length prefix, little-endian, always the shortest form:
//   tag 0 + 1 byte (0..255), tag 1 + 2 bytes (256..0xFFFF), tag 2 + 4 bytes;
//   tag 3 is refused (MEM_E_INVALID_SIZE); a tag of 4 or more reads nothing
//   further and leaves the caller's length as it was (callers start from 0).
#pragma once

#include "YxGenI/Stream.h"

// Reads exactly `count` bytes: a short read is YX_E_FILE_CORRUPT. A count of 0
// never touches the stream.
HRESULT YxStmReadExact(IYxSeqStm* stm, void* buffer, UINT count);
// Writes exactly `count` bytes: a short write (full stream) is YX_E_FILE_CORRUPT.
HRESULT YxStmWriteExact(IYxSeqStm* stm, const void* buffer, UINT count);
HRESULT YxStmWriteLen(IYxSeqStm* stm, UINT length);
// *length is stored only after a successful read.
HRESULT YxStmReadLen(IYxSeqStm* stm, UINT* length);
