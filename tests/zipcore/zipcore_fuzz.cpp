// libFuzzer target (native clang builds with -DZIPCORE_FUZZ=ON): opens the
// input as an archive with and without recovery, walks it and reads every entry.
#include "YxZipCore.h"

#include <vector>

using namespace yxzip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool recover : {false, true})
    {
        MemStream ms(std::vector<uint8_t>(data, data + size));
        Archive a;
        a.SetRecover(recover);
        if (a.Open(&ms, kModeRead) != kOk)
            continue;
        std::vector<FileInfo> list;
        for (int32_t r = a.GoToFirst(); r == kOk; r = a.GoToNext())
            list.push_back(*a.Entry());
        uint8_t buf[4096];
        for (const FileInfo& fi : list)
        {
            for (bool raw : {false, true})
            {
                EntryReader er;
                if (er.Open(&ms, fi, raw) != kOk)
                    continue;
                while (er.Read(buf, sizeof buf) > 0)
                {
                    if (!raw && er.Position() > fi.uncompressedSize)
                        __builtin_trap();
                }
            }
        }
    }
    return 0;
}
