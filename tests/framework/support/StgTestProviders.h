// Storages for the storage-manager and accessor tests.
//
// The recording storage answers every open with success (unless the element is
// listed as missing) and writes each call into a log, so that a test can read
// which walk, which native step or which try order the code under test chose.
// Its sub-storages are recording storages of their own (through the storage
// aggregator), sharing the log and the capabilities.
//
// The file-like storage holds leaves with a number, attribute bits and a
// last-write time, with the capabilities of a folder's files: attributes and
// times kept, read-only refusing writes and deletion until cleared.
#pragma once

#include "YxGenI/Prm.h"
#include "YxGenI/PropStg.h"

#include <set>
#include <string>
#include <vector>

struct TestRecWorld
{
    std::vector<std::string> log;
    ULONGLONG caps = 0;
    // Full paths ("R\a\b") of elements that do not exist; created ones leave the set.
    std::set<std::wstring> missing;
    HRESULT moveCopyResult = E_NOTIMPL;
    // Names of the root's children, for its enumerator (all leaves).
    std::vector<std::wstring> children;

    std::string Log() const
    {
        std::string s;
        for (const std::string& e : log)
            s += (s.empty() ? "" : " ") + e;
        return s;
    }
};

// A recording root storage named "R" (one reference for the caller).
HRESULT TestNewRecordingStg(TestRecWorld* world, IYxPropStg** out);

struct TestFileLeaf
{
    std::wstring name;
    uint32_t content = 0;
    uint64_t attrs = 0;
    uint64_t modified = 0;
};

// The time a content write gives a leaf.
#define TEST_FILE_WRITE_TIME 999ull
#define TEST_FILE_CAPS                                                                                                 \
    (YX_STGCAPS_LEAF_ATTRS | YX_STGCAPS_LEAF_TIMES | YX_STGCAPS_LEAF_CLEAR_ATTRS | (0xFull << YX_STGCAPS_ATTR_SHIFT))

// A file-like storage over the caller's list of leaves (which must outlive it).
HRESULT TestNewFileLikeStg(std::vector<TestFileLeaf>* leaves, IYxPropStg** out);
