// The dictionary the layout decision checks typed words against: the file
// "Db.Dat" beside the executable, a zip archive scrambled by XOR with a fixed
// key.
#pragma once

#include "YxGenI/SmartPtr.h"
#include "YxGenI/StmFile.h"
#include "YxGenI/Str.h"

class CDictionary
{
public:
    CDictionary() {}
    CDictionary(const CDictionary&) = delete;
    CDictionary& operator=(const CDictionary&) = delete;

    // Opens the file and checks that the key turns it into a zip archive.
    // E_INVALIDARG without a path; the error of the file; YX_E_FILE_CORRUPT
    // for a file the key does not unscramble into one.
    HRESULT OpenDb(const wchar_t* path);
    // Empties the language list and closes the file.
    void Clear();
    bool IsOpen() const { return m_file != nullptr; }

    // The key every byte is combined with, repeated from the file's start.
    static const BYTE kXorKey[8];

private:
    YxP<IYxStmFile> m_file;
};
