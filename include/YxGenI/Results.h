// The framework's result codes, one name each. A code the system already
// names keeps the system's name: an operation stopped through its abort
// callback ends with E_ABORT, a malformed option text with MK_E_SYNTAX, a step
// a provider leaves to its caller with E_NOTIMPL. 0x80004021 is also the
// system's CO_E_NOT_SUPPORTED; the framework writes it YX_E_UNSUPPORTED.
// Base.h includes this header, so every user of the framework sees it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// --- shared across the framework -----------------------------------------------------
#define YX_S_ENUM_END ((HRESULT)0x00070103)       // end of an enumeration
#define YX_E_NOT_FOUND ((HRESULT)0x80070490)      // missing element, name, key or member
#define YX_E_INVALID_STATE ((HRESULT)0x8007139F)  // object not set up, not attached or closed
#define YX_E_INDEX_RANGE ((HRESULT)0x80070585)    // index out of range
#define YX_E_SIZE_LIMIT ((HRESULT)0x8007050C)     // size or depth beyond what the unit takes
#define YX_E_FILE_CORRUPT ((HRESULT)0x80070570)   // saved form that ends early or has another version
#define YX_S_UNSUPPORTED ((HRESULT)0x00004021)    // not supported, nothing done (a success)
#define YX_E_UNSUPPORTED ((HRESULT)0x80004021)    // the failure form of the same

// A handler or callback that did nothing: the caller's default follows. The
// value save and load callbacks answer it to leave the data part to the default
// encoding, the value readers and writers of option-text styles to leave the
// text to the default conversion.
#define YX_S_NOT_HANDLED ((HRESULT)0x00004001)

// --- property storages ---------------------------------------------------------------
#define YX_S_ALREADY_EXISTS ((HRESULT)0x000700B7)  // existed and was opened (create allowed)
#define YX_S_CONTENTS_ONLY ((HRESULT)0x00070091)   // FilterElement: the contents, not the element
#define YX_E_ALREADY_EXISTS ((HRESULT)0x800700B7)  // exists, and opening an existing one was not allowed
#define YX_E_DIR_OVERWRITE ((HRESULT)0x80070150)   // a leaf would overwrite a directory

// --- zip archives -------------------------------------------------------------------
#define YX_E_HANDLE_EOF ((HRESULT)0x80070026)          // a stream ended inside a record
#define YX_E_DIR_NOT_EMPTY ((HRESULT)0x80070091)       // a folder with children cannot be deleted
#define YX_E_ENTRY_WRITING ((HRESULT)0x800703E5)       // an entry of the archive is being written
#define YX_S_ENTRIES_RENUMBERED ((HRESULT)0x0007048C)  // entries behind a deleted one moved down by one

// --- JSON holder ---------------------------------------------------------------------
// GetVal of an object or an array: only scalars become tagged values.
#define YX_E_JSON_NOT_SCALAR ((HRESULT)0x800710D2)

// --- formatter sinks -----------------------------------------------------------------
// The fixed-buffer sink ran out of room (STRSAFE_E_INSUFFICIENT_BUFFER).
#define YX_E_FMT_INSUFFICIENT_BUFFER ((HRESULT)0x8007007A)
// A runtime-library stream refused a character (ERROR_CANTWRITE).
#define YX_E_FMT_STREAM_PUT ((HRESULT)0x8007044C)

// --- async queues --------------------------------------------------------------------
// A wait that ran out of time: HRESULT_FROM_WIN32(ERROR_TIMEOUT).
#define YX_E_ASYNC_TIMEOUT ((HRESULT)0x800705B4)

// --- hot keys ------------------------------------------------------------------------
// A combination that stays the system's or the editors' own:
// HRESULT_FROM_WIN32(ERROR_HOTKEY_NOT_REGISTERED).
#define YX_E_HOTKEY_REFUSED ((HRESULT)0x8007058B)

// --- HTML document model -------------------------------------------------------------
// A trim cut away all the text there was (ERROR_EMPTY as a success).
#define YX_S_NOTHING_LEFT ((HRESULT)0x000710D2)

// --- cookie jar ----------------------------------------------------------------------
// No jar on the connection: nothing stored or sent (ERROR_INVALID_PARAMETER as a success).
#define YX_S_NO_JAR ((HRESULT)0x00070057)

// --- HTTP client ---------------------------------------------------------------------
// The streamed body length is stored; the body follows (ERROR_IO_PENDING as a success).
#define YX_S_IO_PENDING ((HRESULT)0x000703E5)

// --- clipboard actions ---------------------------------------------------------------
// Another program holds the clipboard: nothing was written or pasted
// (ERROR_ACCESS_DENIED as a success).
#define YX_S_ACCESSDENIED ((HRESULT)0x00070005)
// Nothing to act on: the action did nothing (ERROR_REQUEST_ABORTED as a success).
#define YX_S_ABORTED ((HRESULT)0x000704C7)
