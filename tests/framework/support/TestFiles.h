// Files and folders for tests that work on disk: a tree removed with what it
// holds, whole files read and written, and the command line a test program
// started as its own child is given.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Removes the folder and everything below it, read-only files too. A link to
// a folder is removed as a link: what it points to is never touched.
inline void TestRemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE)
    {
        do
        {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = path + L"\\" + name;
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                TestRemoveTree(full);
            else if (!::DeleteFileW(full.c_str()))
                ::RemoveDirectoryW(full.c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(path.c_str());
}

// The whole file; false when it cannot be opened. Others may keep it open for
// any access meanwhile.
inline bool TestReadFile(const std::wstring& path, std::string* bytes)
{
    bytes->clear();
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n)
        bytes->append(buffer, n);
    ::CloseHandle(h);
    return true;
}

// The whole file, empty when it cannot be opened.
inline std::string TestReadFile(const std::wstring& path)
{
    std::string bytes;
    TestReadFile(path, &bytes);
    return bytes;
}

// Makes or replaces the file with these bytes; true when all were written.
inline bool TestWriteFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
    return ok && n == bytes.size();
}

// The command line split at blanks outside double quotes, the quotes dropped
// (the tests never pass a quote inside an argument).
inline std::vector<std::wstring> TestSplitCommandLine(const wchar_t* text)
{
    std::vector<std::wstring> args;
    std::wstring current;
    bool quoted = false, any = false;
    for (; *text; ++text)
    {
        if (*text == L'"')
        {
            quoted = !quoted;
            any = true;
        }
        else if ((*text == L' ' || *text == L'\t') && !quoted)
        {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        }
        else
        {
            current += *text;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}
