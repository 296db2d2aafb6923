// The user's "collect work data": the trace folder's files and a description
// of the machine and the program (SysInfo.Txt) saved as one zip archive.
#pragma once

#include "YxGenI.h"

// The text of SysInfo.Txt: UTF-8 with a byte-order mark, lines ended by CR LF.
HRESULT YxAppBuildSysInfoText(LANGID appLanguage, const uint16_t version[4], YxStrA& out);

// Writes the archive at the file path. traceFolder null: the program's trace
// folder. A failure may leave the file incomplete.
HRESULT CollectProgramWorkDataImpl(const wchar_t* file, LANGID appLanguage, const uint16_t version[4],
                                   const wchar_t* traceFolder = nullptr);
