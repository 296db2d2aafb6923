// Scrambling key of the dictionary file Db.Dat.
//
// The dictionary builder (tools/dictionary) reads the initializer below to scramble the file, and the
// typing engine uses it to read the file back, so both always agree. Keep the initializer on one line,
// eight hexadecimal bytes. The word lists in Db.Dat are public; the key only keeps the file from being
// taken for a plain zip archive, it protects nothing.
#pragma once

constexpr unsigned char kDictionaryXorKey[8] = {0x29, 0x7F, 0xCB, 0xD3, 0xE4, 0xFE, 0xEC, 0x71};
