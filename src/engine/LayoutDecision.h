// Which installed layout the strokes of a word belong to.
#pragma once

#include "Dictionary.h"
#include "Sys.h"

// The decision's answer when more than one layout knows the word.
#define YX_LAYOUT_AMBIGUOUS (reinterpret_cast<HKL>(static_cast<INT_PTR>(-1)))

// Drops the separators at the piece's end and keeps what follows its last
// hard separator; true when the word was followed by separators (completed).
bool TrimWordTail(const wchar_t*& piece, UINT& length);
// Drops the characters before the piece's first letter (IsCharAlphaW): an
// opening quote, bracket or digit never belongs to a word of the lists.
void TrimWordHead(const wchar_t*& piece, UINT& length);
// 1 when the text has two characters or more, the first upper case and no
// later one lower case; else 0.
int IsAllUpperCase(const wchar_t* chars, UINT length);
// The excluded words' part of the decision: whether the lower-case piece of
// the case class is one of the user's words.
typedef bool (*YxExclWordCheck)(void* context, const wchar_t* piece, UINT length, int caseClass);
// Which installed layout the strokes' word belongs to: 0 to keep it,
// YX_LAYOUT_AMBIGUOUS, or the one other layout that knows it. completed
// (optional) is set when the answer comes from completed words.
HKL DecideLayoutOfWord(const CDictionary& dictionary, YxExclWordCheck excluded, void* context, HKL current,
                       const KEY_DATA* strokes, UINT count, BYTE* completed);
