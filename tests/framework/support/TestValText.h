// A value as "kind:content" text, so that tables of cases can name what a
// value should hold: "7:42", "66:abc", "64:0a0b", "arr66:[a|bc]".
#pragma once

#include "YxGenI/Val.h"

#include <cstdio>
#include <string>

// Works by length, so zeros inside the text are kept and no terminator is needed.
inline std::string TestNarrow(const wchar_t* p, uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; ++i)
        s += p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
    return s;
}

inline std::string TestValText(const YX_VAL& v)
{
    char buf[64];
    uint32_t k = v.kind;
    // There is no content to show, so no colon follows the kind.
    if (k == YX_VALKIND_EMPTY)
        return "0";
    if (YxValIsIntKind(k) || k == YX_VALKIND_BOOL || YxValIsTimeKind(k))
    {
        bool isSigned = k == YX_VALKIND_I8 || k == YX_VALKIND_I16 || k == YX_VALKIND_I32 || k == YX_VALKIND_I64;
        uint64_t x = 0;
        switch (YxValKindSize(k))
        {
        // Signed kinds are widened with their sign: the byte 0xFF prints as -1 in kind I8 and as
        // 255 in an unsigned one-byte kind.
        case 1: x = isSigned ? (uint64_t)(int64_t)v.data.i8 : v.data.u8; break;
        case 2: x = isSigned ? (uint64_t)(int64_t)v.data.i16 : v.data.u16; break;
        case 4: x = isSigned ? (uint64_t)(int64_t)v.data.i32 : v.data.u32; break;
        default: x = v.data.u64; break;
        }
        if (isSigned)
            snprintf(buf, sizeof(buf), "%u:%lld", k, (long long)x);
        else
            snprintf(buf, sizeof(buf), "%u:%llu", k, (unsigned long long)x);
        return buf;
    }
    if (YxValOwnedKind(k) == YX_VALKIND_BYTES)
    {
        YxBinPiece piece = {nullptr, 0};
        YxValGetBinPiece(&piece, k, &v);
        std::string s = std::to_string(k) + ":";
        const BYTE* p = static_cast<const BYTE*>(piece.text);
        // The low 31 bits of len are taken as the byte count, so a set top bit does not lengthen
        // the loop. A null piece leaves nothing after the colon.
        for (uint32_t i = 0; p && i < (piece.len & 0x7FFFFFFFu); ++i)
        {
            snprintf(buf, sizeof(buf), "%02x", p[i]);
            s += buf;
        }
        return s;
    }
    if (YxValOwnedKind(k) == YX_VALKIND_STRA)
    {
        YxStrPieceA piece = v.GetStrPieceA();
        // A null text and an empty one both give just the kind and a colon.
        return std::to_string(k) + ":" + (piece.m_p ? std::string(piece.m_p, piece.GetLength()) : "");
    }
    if (YxValOwnedKind(k) == YX_VALKIND_STRW)
    {
        YxStrPieceW piece = v.GetStrPieceW();
        return std::to_string(k) + ":" + (piece.m_p ? TestNarrow(piece.m_p, piece.GetLength()) : "");
    }
    if (YxValIsArrKind(k))
    {
        IYxArr* arr = static_cast<IYxArr*>(v.data.p);
        // A null array cannot be asked for its element kind, so that comes from k without the
        // array bits; the result reads like an empty array, as in "arr66:[]".
        std::string s = "arr" + std::to_string(arr ? arr->GetElemKind() : k & ~YX_VALKIND_ARR) + ":[";
        for (uint32_t i = 0; arr && i < arr->GetCount(); ++i)
        {
            YxDispItemRef item(arr, i);
            YxStrPieceW piece = item.GetPieceW();
            // An element without text adds nothing but its separator, so two of them give "[|]".
            s += (i ? "|" : "") + (piece.m_p ? TestNarrow(piece.m_p, piece.GetLength()) : std::string());
        }
        return s + "]";
    }
    // Kinds without a text form here show their number in hex, so a failed comparison still names
    // them.
    snprintf(buf, sizeof(buf), "0x%08X:?", k);
    return buf;
}
