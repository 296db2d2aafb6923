// Old-file cleanup: keeps a folder from filling up with old files of one kind
// (logs, crash dumps) by keeping the newest few and deleting the rest.
#pragma once

#include "YxGenI/Base.h"

// Among the files directly in the folder (folders are never touched) whose
// extension, the text after the last '.', equals `extension` ignoring case
// (null: every file), except the one named `excludedName` (ignoring case;
// null: none), keeps the `keepCount` newest by last write time and deletes the
// others. Files of the same time keep the order the sort leaves them in:
// either may go.
//
// A folder that cannot be listed gives the listing's error (0x80070003 for a
// missing one); the first file that cannot be deleted stops the cleanup and
// gives its error. A null or empty folder is E_INVALIDARG: it would name the
// current directory.
HRESULT FsCleanOldFiles(const wchar_t* folder, const wchar_t* extension, uint32_t keepCount,
                        const wchar_t* excludedName);
