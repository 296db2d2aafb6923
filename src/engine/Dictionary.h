// The dictionary the layout decision checks typed words against: the file
// "Db.Dat" beside the executable, a zip archive scrambled by XOR with a fixed
// key, read through the file stream, the XOR filter and the read-only zip
// storage.
#pragma once

#include "YxGenI/ArcZip.h"
#include "YxGenI/SmartPtr.h"

class CDictionary
{
public:
    CDictionary() {}
    CDictionary(const CDictionary&) = delete;
    CDictionary& operator=(const CDictionary&) = delete;

    // Opens the archive. E_INVALIDARG without a path; the error of the file,
    // of the filter or of the zip storage (a file the key does not turn into
    // a zip archive).
    HRESULT OpenDb(const wchar_t* path);
    // Empties the language list and closes the archive.
    void Clear();
    bool IsOpen() const { return m_archive != nullptr; }
    // The opened archive, for the word lists.
    IYxArcZip* GetArchive() const { return m_archive.Get(); }

    // The key every byte is combined with, repeated from the file's start.
    static const BYTE kXorKey[8];

private:
    YxP<IYxArcZip> m_archive;
};
