// Option texts: the table-driven reader and writer of command lines, JSON,
// URL queries, header blocks, words, cookies and CSS declarations.
//
// A syntax is a style record, not code: which characters separate arguments,
// assign a value, quote, escape, open and close groups and prefix a name,
// plus the handlers that read and write values. Reading runs in two steps:
// the text is cut into a tree of argument records that point into the text
// (nothing is copied), then the arguments are stored into a property storage,
// each value converted into the kind its member already has. Writing turns a
// storage (or an argument list) back into narrow (UTF-8) text of a style.
//
// The texts come from outside (the process command line, JSON replies from
// the network): nesting deeper than YX_OPTS_MAX_DEPTH, unbalanced groups,
// unterminated quotes and numbers out of range are errors, never a stack
// overflow or a silently wrapped value.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/Str.h"
#include "YxGenI/Val.h"

// --- style flags --------------------------------------------------------------------
#define YX_OPTS_NAME_ONLY_IS_VALUE 0x00001u  // a name without a value is a value without a name
#define YX_OPTS_PARSE_OBJECTS 0x00002u       // object groups parsed into children; writing: top level in brackets
#define YX_OPTS_PARSE_ARRAYS 0x00004u        // array groups parsed into children
#define YX_OPTS_WRITE_ALL_SEPS 0x00008u      // writing: the whole separator set between arguments
#define YX_OPTS_DROP_FIRST 0x08000u          // the first top-level argument is dropped (per call)
#define YX_OPTS_EXISTING_ONLY 0x10000u       // only existing members are set, the others go to the rest text (per call)
#define YX_OPTS_NO_BARE_BOOL 0x40000u        // a bare name never sets a boolean member to true (per call)
#define YX_OPTS_CALL_BITS 0x78000u           // the bits YxOptsParseCmdLine takes from its caller

// Groups nested deeper than this are refused (YX_E_SIZE_LIMIT) while parsing,
// storing and writing; it also ends the writing of a storage that contains
// itself.
#define YX_OPTS_MAX_DEPTH 100u

// --- argument records --------------------------------------------------------------
// Pieces of the parsed text; the text must outlive the records. A missing name
// has a null pointer; the children hold the parsed content of a group value.
// Records are moved as raw bytes by their arrays (relocatable, not copyable).
struct CYxGen_Opts_ArgA
{
    YxStrPieceA whole;
    YxStrPieceA name;
    YxStrPieceA value;
    YxArrDataT<CYxGen_Opts_ArgA> children;

    CYxGen_Opts_ArgA()
    {
        whole.m_p = name.m_p = value.m_p = nullptr;
        whole.m_len = name.m_len = value.m_len = 0;
    }
};

struct CYxGen_Opts_ArgW
{
    YxStrPieceW whole;
    YxStrPieceW name;
    YxStrPieceW value;
    YxArrDataT<CYxGen_Opts_ArgW> children;

    CYxGen_Opts_ArgW()
    {
        whole.m_p = name.m_p = value.m_p = nullptr;
        whole.m_len = name.m_len = value.m_len = 0;
    }
};

typedef YxArrDataT<CYxGen_Opts_ArgA> YxOptsArgsA;
typedef YxArrDataT<CYxGen_Opts_ArgW> YxOptsArgsW;

// --- handlers ------------------------------------------------------------------------
// Value readers fill `value`, which holds the member's current value and kind,
// so that what they set is converted into that kind. Writers append UTF-8 to
// `out`. YX_S_NOT_HANDLED: nothing done, the default applies.
typedef HRESULT (*YxOptsValueReaderA)(YxStrPieceA* text, YX_VAL* value);
typedef HRESULT (*YxOptsValueReaderW)(YxStrPieceW* text, YX_VAL* value);
// The name as the storage's enumerator gives it (UTF-16).
typedef HRESULT (*YxOptsNameWriter)(YxStrA* out, const YxStrPieceW* name);
typedef HRESULT (*YxOptsValueWriter)(YxStrA* out, YX_VAL* value);

// --- style records -----------------------------------------------------------------------
// A character field of 0 means the style has none.
struct YxOptsStyleA
{
    uint32_t flags;
    YxStrPieceA separators;
    YxStrPieceA nameTrim;
    YxStrPieceA valueTrim;
    YxStrPieceA prefixes;  // empty: every argument starts with a name
    char assign;
    char quote;
    char escape;  // inside quotes, keeps the next quote from closing
    char objOpen, objClose;
    char arrOpen, arrClose;
    YxOptsValueReaderA valueReader;
    YxOptsNameWriter nameWriter;
    YxOptsValueWriter valueWriter;
};

struct YxOptsStyleW
{
    uint32_t flags;
    YxStrPieceW separators;
    YxStrPieceW nameTrim;
    YxStrPieceW valueTrim;
    YxStrPieceW prefixes;
    wchar_t assign;
    wchar_t quote;
    wchar_t escape;
    wchar_t objOpen, objClose;
    wchar_t arrOpen, arrClose;
    YxOptsValueReaderW valueReader;
    YxOptsNameWriter nameWriter;
    YxOptsValueWriter valueWriter;
};

// The built-in styles, filled at start-up before the class objects, member
// tables and record types that may use them. Callers that need other flags
// copy a record.
extern const YxOptsStyleA YxOptsStyleCmdLine;
extern const YxOptsStyleA YxOptsStyleJson;
extern const YxOptsStyleA YxOptsStyleUrlQuery;
extern const YxOptsStyleW YxOptsStyleCmdLineW;
extern const YxOptsStyleW YxOptsStyleJsonW;
extern const YxOptsStyleW YxOptsStyleUrlQueryW;
// Without handlers: for parsing into arguments and writing arguments.
extern const YxOptsStyleA YxOptsStyleHttpHeaders;
extern const YxOptsStyleA YxOptsStyleWords;
extern const YxOptsStyleA YxOptsStyleCookies;
extern const YxOptsStyleA YxOptsStyleCss;

// The handlers of the built-in styles.
HRESULT YxOptsReadCmdLineValueA(YxStrPieceA* text, YX_VAL* value);
HRESULT YxOptsReadCmdLineValueW(YxStrPieceW* text, YX_VAL* value);
HRESULT YxOptsReadJsonValueA(YxStrPieceA* text, YX_VAL* value);
HRESULT YxOptsReadJsonValueW(YxStrPieceW* text, YX_VAL* value);
HRESULT YxOptsReadUrlValueA(YxStrPieceA* text, YX_VAL* value);
HRESULT YxOptsReadUrlValueW(YxStrPieceW* text, YX_VAL* value);
HRESULT YxOptsWriteCmdLineName(YxStrA* out, const YxStrPieceW* name);
HRESULT YxOptsWriteCmdLineValue(YxStrA* out, YX_VAL* value);
HRESULT YxOptsWriteJsonName(YxStrA* out, const YxStrPieceW* name);
HRESULT YxOptsWriteJsonValue(YxStrA* out, YX_VAL* value);
HRESULT YxOptsWriteUrlValue(YxStrA* out, YX_VAL* value);

// --- reading -----------------------------------------------------------------------------
// Cuts the text into argument records in `out` (emptied first). S_OK, or
// MK_E_SYNTAX for an unbalanced group, a stray closing bracket or an unclosed
// quote (the array still holds what was parsed), YX_E_SIZE_LIMIT for too deep
// nesting, E_OUTOFMEMORY.
HRESULT YxOptsParseArgs(YxOptsArgsA& out, const YxStrPieceA& text, const YxOptsStyleA* style);
HRESULT YxOptsParseArgs(YxOptsArgsW& out, const YxStrPieceW& text, const YxOptsStyleW* style);

// Parses and stores into the storage. Null storage or style, or
// YX_OPTS_EXISTING_ONLY without a rest text: E_INVALIDARG. Empty text or no
// argument: S_FALSE. A parse failure is returned before anything is stored.
// One nameless group argument stores its children into the storage itself
// (YX_E_UNSUPPORTED when an array meets a non-array storage or an object an
// array storage). Storing stops at the first failure; members stored before
// stay stored. Arguments without a member (YX_OPTS_EXISTING_ONLY) are
// appended to `rest`.
HRESULT YxOptsParse(IYxPropStg* storage, const YxStrPieceA& text, const YxOptsStyleA* style, YxStrA* rest);
HRESULT YxOptsParse(IYxPropStg* storage, const YxStrPieceW& text, const YxOptsStyleW* style, YxStrW* rest);

// YxOptsParse with the wide command-line style whose call bits
// (YX_OPTS_CALL_BITS) are replaced by `bits`. length YX_SZ: zero-terminated.
HRESULT YxOptsParseCmdLine(IYxPropStg* storage, const wchar_t* text, UINT length, uint32_t bits, YxStrW* rest);

// The storing step alone, for arguments parsed before; `flags` replaces the
// style's flags.
HRESULT YxOptsStoreArgs(IYxPropStg* storage, const YxOptsArgsA& args, const YxOptsStyleA* style, uint32_t flags,
                        YxStrA* rest);

// Stores a borrowed UTF-16 piece into a value with the operation word's code
// and the modifiers: an empty value takes the text, a typed one converts it.
HRESULT YxOptsSetStrPieceW(YX_VAL* value, const YxStrPieceW& piece, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0);

// --- writing -------------------------------------------------------------------------------
// Layout: every piece is written only when it is not empty; all zero gives
// compact text.
struct YxOptsFormat
{
    uint32_t flags;
    YxStrPieceA indent;  // once per nesting level
    YxStrPieceA lineBreak;
    YxStrPieceA beforeSep;
    YxStrPieceA afterSep;
    YxStrPieceA beforeAssign;
    YxStrPieceA afterAssign;
};

// The storage as text in the style (layout null: compact). On failure the
// result is null and *hr the failure.
YxStrA YxOptsToStrA(IYxPropStg* storage, const YxOptsStyleA* style, const YxOptsFormat* layout, HRESULT* hr);
// The same text in one write; nothing is written when building it fails.
HRESULT YxOptsWriteToStream(IYxPropStg* storage, IYxSeqStm* stream, const YxOptsStyleA* style,
                            const YxOptsFormat* layout);
// Appends already-parsed arguments to `out`, names and values as they are.
HRESULT YxOptsWriteArgs(YxStrA& out, const YxOptsArgsA& args, const YxOptsStyleA* style, const YxOptsFormat* layout);
