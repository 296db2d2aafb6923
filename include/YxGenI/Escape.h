// Reversible text codings applied in place to heap strings (the members
// ConvertHtmlEntities, ConvertCEscapes and ConvertUrlEscapes of YxStrA and
// YxStrW): HTML character entities, backslash escapes and URL percent-encoding.
// Code-page conversion itself is part of the string assignments.
//
// - Entities: each flagged row is one pass over the whole string. Towards
//   entities the ampersand goes first, so that no entity is coded twice;
//   towards characters it goes last, so that "&amp;lt;" becomes "&lt;". The
//   result is that of the last flagged row (S_FALSE: it found nothing), or
//   the last failure of any row.
// - Backslash escapes: escaping codes backslash, double quote, tab, VT, FF,
//   NUL, CR and LF; unescaping also reads \xHH, \uHHHH (4 digits unless fewer
//   follow or the third is a backslash), a narrow string receiving the code
//   unit as UTF-8. Any other escaped character stands for itself.
// - URL encoding: every byte not kept becomes "%XX" (upper-case hex);
//   decoding fails with YX_E_FILE_CORRUPT for a '%' at the very end and
//   E_INVALIDARG for a '%' with only one character after it, keeping what was
//   decoded before it. '+' is left as it is.
#pragma once

#include "YxGenI/Str.h"

// Entity flags: which characters are coded.
#define YX_ENT_AMP 0x01u   // & "&amp;"
#define YX_ENT_QUOT 0x02u  // " "&quot;"
#define YX_ENT_APOS 0x04u  // ' "&#039;"
#define YX_ENT_LT 0x08u    // < "&lt;"
#define YX_ENT_GT 0x10u    // > "&gt;"
#define YX_ENT_NBSP 0x20u  // space "&nbsp;"
#define YX_ENT_ALL 0x3Fu

// Directions of ConvertHtmlEntities and ConvertCEscapes.
#define YX_ESC_DECODE 0
#define YX_ESC_ENCODE 1

// Modes of ConvertUrlEscapes.
#define YX_URL_DECODE 0u
#define YX_URL_ENCODE 1u         // keeps letters, digits, '_', '.', '-'
#define YX_URL_ENCODE_STRICT 2u  // keeps only '.' and '-'
