// Operating-system information, its names and its readable description.
#include "YxGenI/SysInfo.h"

#include "YxGenI/Format.h"
#include "YxGenI/Module.h"
#include "YxGenI/StrOps.h"
#include "platform/PlatformErr.h"

namespace {

// --- edition codes ------------------------------------------------------------------

// Edition code by the product type of GetProductInfo; a type no row lists has
// no edition.
struct ProductEdition
{
    // Goes into the low byte of the version word and is the index into kNtEditionNames, so a new
    // code needs a name there.
    uint8_t edition;
    // The longest row lists 22 types. The elements a row leaves out are zero-filled, and that
    // supplies the end mark.
    uint8_t types[24];  // ends at the first 0 (PRODUCT_UNDEFINED)
};
// clang-format off
const ProductEdition kProductEditions[] = {
    {8,  {1, 28, 71}},                                                               // Ultimate
    {1,  {2, 3, 5, 19, 26, 34, 67, 68, 98, 99, 100, 101, 104}},                      // Home
    {5,  {4, 10, 14, 15, 27, 38, 41, 70, 72, 84, 125, 126, 129, 130, 133}},          // Enterprise
    {3,  {6, 9, 16, 24, 25, 30, 31, 32, 35, 50, 51, 52, 53, 54, 55, 56, 57, 59, 60, 61, 62, 63}}, // Business
    {9,  {7, 13, 36, 40, 79}},                                                       // Standart
    {4,  {8, 12, 37, 39, 80}},                                                       // Datacenter
    {13, {11, 47, 66}},                                                              // Starter
    {6,  {17, 29}},                                                                  // Web
    {11, {18, 64}},                                                                  // Cluster
    {10, {20, 21, 22, 23, 43, 44, 45, 46, 95, 96}},                                  // Storage
    {15, {33}},                                                                      // Foundation
    {16, {42}},                                                                      // Hyper-V
    {7,  {48, 49, 69, 103}},                                                         // Professional
    {2,  {65}},                                                                      // Embedded
    {19, {76, 77}},                                                                  // MultiPoint
    {17, {121, 122}},                                                                // Education
    {18, {123, 131}},                                                                // IoT
};
// clang-format on

uint8_t EditionFromProductType(DWORD productType)
{
    // The first row that lists the type wins. Type 48, for instance, is found in the row of
    // edition 7, which kNtEditionNames calls "Professional".
    for (const ProductEdition& row : kProductEditions)
        for (uint8_t type : row.types)
        {
            // This test stands before the comparison so that a product type of 0 can't match the
            // zero filling of a row. It ends only the inner loop, and the search goes on with the
            // next row.
            if (!type)
                break;
            if (type == productType)
                return row.edition;
        }
    // Code 0 is the null slot of kNtEditionNames, so an unlisted type ends up with no edition text
    // at all.
    return 0;
}

// Before Windows Vista the suite mask decides; the first matching row wins.
struct SuiteEdition
{
    // May combine several bits; one of them in the system's mask is enough to match.
    WORD suites;
    uint8_t edition;
};
// The order is part of the rule. A mask with both the datacenter and the enterprise bit must give
// 4, and it does so only because the datacenter row stands before the enterprise row.
const SuiteEdition kSuiteEditions[] = {
    {VER_SUITE_EMBEDDEDNT, 2},      {VER_SUITE_SMALLBUSINESS, 3},
    {VER_SUITE_DATACENTER, 4},      {VER_SUITE_ENTERPRISE, 5},
    {VER_SUITE_BLADE, 6},           {VER_SUITE_STORAGE_SERVER, 10},
    {VER_SUITE_COMPUTE_SERVER, 11}, {VER_SUITE_WH_SERVER | VER_SUITE_PERSONAL, 1},
};

// The fallback for systems without GetProductInfo. The suite bits go first, then the system
// metrics, and a plain system gets a default by its role, so this path never returns 0.
uint8_t EditionFromSuites(const YX_OS_VERSION_FACTS& facts, bool server)
{
    for (const SuiteEdition& s : kSuiteEditions)
        if (facts.os.wSuiteMask & s.suites)
            return s.edition;
    if (facts.mediaCenter)
        return 12;
    if (facts.starter)
        return 13;
    if (facts.tabletPc)
        return 14;
    // With no other mark, a server is 9 ("Standart") and a workstation is 7 ("Professional").
    return server ? 9 : 7;
}

// Feature flags that an NT suite mask carries.
struct SuiteFeature
{
    WORD suite;
    // Eight bits wide: a flag above 0xFF needs a wider field before it can be listed here.
    uint8_t feature;
};
// Unlike the edition rows, these add up: each row whose bit is set contributes its flag.
const SuiteFeature kSuiteFeatures[] = {
    {VER_SUITE_BACKOFFICE, YX_OSF_BACKOFFICE},
    {VER_SUITE_COMMUNICATIONS, YX_OSF_COMMUNICATIONS},
    {VER_SUITE_TERMINAL, YX_OSF_TERMINAL},
    {VER_SUITE_SINGLEUSERTS, YX_OSF_SINGLE_USER_TS},
    {VER_SUITE_SECURITY_APPLIANCE, YX_OSF_SECURITY_APPLIANCE},
};

// --- names -------------------------------------------------------------------------

const char* const kNtEditionNames[] = {
    nullptr,        "Home",       "Embedded", "Business",  "Datacenter", "Enterprise",   "Web",
    "Professional", "Ultimate",   "Standart", "Storage",   "Cluster",    "Media Center", "Starter",
    "Tablet PC",    "Foundation", "Hyper-V",  "Education", "IoT",        "MultiPoint",
};
// Indexed by the low byte of a 9x version word, which comes from the service-pack letter: A gives
// 1 ("SE"), B gives 2 and C gives 3. Slot 0 is a release without such a letter.
const char* const k9xEditionNames[] = {nullptr, "SE", "OSR2", "OSR2.1"};

// By the version word without its low byte; a null server name means the
// same name for both.
struct OsName
{
    // The minor number is in hexadecimal here, so 4.10 is 0x040A and 3.51 is 0x0333. The leading 1
    // or 2 is the 9x or NT platform.
    uint32_t version;  // platform << 16 | major << 8 | minor
    const char* name;
    const char* serverName;
};
// Each version may appear once: the search stops at the first equal key, so a second row for it
// would never be reached.
const OsName kOsNames[] = {
    {0x010400, "Windows 95", nullptr},           {0x01040A, "Windows 98", nullptr},
    {0x01045A, "Windows ME", nullptr},           {0x020333, "Windows NT 3.51", nullptr},
    {0x020400, "Windows NT 4.0", nullptr},       {0x020500, "Windows 2000", nullptr},
    {0x020501, "Windows XP", "Windows XP"},      {0x020502, "Windows XP", "Windows 2003"},
    {0x020600, "Windows Vista", "Windows 2008"}, {0x020601, "Windows 7", "Windows 2008"},
    {0x020602, "Windows 8", "Windows 2012"},     {0x020603, "Windows 8.1", "Windows 2012"},
    {0x020A00, "Windows 10", "Windows 2016"},
};

// Indexed by the PROCESSOR_ARCHITECTURE_ value, so the order is fixed: 0 is x86, 9 is AMD64. New
// names can only be added at the end, in step with those values.
const char* const kProcessorNames[] = {
    "Intel\\AMD",
    "MIPS",
    "Alpha",
    "PowerPC",
    "SHX",
    "ARM",
    "Itanium 64-bit",
    "Alpha 64-bit",
    "MSIL",
    "Intel\\AMD 64-bit",
    "Itanium 32-bit on Win64",
};

// --- the system's own calls --------------------------------------------------------

typedef BOOL(WINAPI* GetVersionExWFn)(OSVERSIONINFOW*);
typedef void(WINAPI* GetNativeSystemInfoFn)(SYSTEM_INFO*);
typedef BOOL(WINAPI* GetProductInfoFn)(DWORD, DWORD, DWORD, DWORD, DWORD*);
typedef HDC(WINAPI* CreateICWFn)(const wchar_t*, const wchar_t*, const wchar_t*, const DEVMODEW*);
typedef int(WINAPI* GetDeviceCapsFn)(HDC, int);
typedef BOOL(WINAPI* DeleteDCFn)(HDC);

// An export of a loaded module as the function type it has (through
// void (*)(), the one type a cast to any other does not warn about); null when
// missing.
template <class F>
F GetProc(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Fills the three display fields only after the library, its exports and the device context have
// all been obtained, so a failure leaves them as the caller had them.
HRESULT QueryDisplay(YX_OS_INFO* info)
{
    HRESULT hr = S_OK;
    YxModule gdi(L"gdi32.dll", YX_LOAD_SYSTEM32, &hr);
    if (FAILED(hr))
        return hr;
    CreateICWFn createIC = nullptr;
    GetDeviceCapsFn getCaps = nullptr;
    DeleteDCFn deleteDC = nullptr;
    // The first failed lookup leaves its code in hr and skips the others, so hr names the export
    // that was missing.
    if (FAILED(hr = gdi.GetProc("CreateICW", &createIC)) || FAILED(hr = gdi.GetProc("GetDeviceCaps", &getCaps)) ||
        FAILED(hr = gdi.GetProc("DeleteDC", &deleteDC)))
        return hr;
    // An information context is enough to read capabilities; nothing is drawn through it.
    HDC dc = createIC(L"DISPLAY", nullptr, nullptr, nullptr);
    if (!dc)
        return YxPlatLastError();
    info->displayWidth = (uint32_t)getCaps(dc, HORZRES);
    info->displayHeight = (uint32_t)getCaps(dc, VERTRES);
    info->displayBitsPerPixel = (uint32_t)getCaps(dc, BITSPIXEL);
    // Pairs with createIC above. A return added between the two would leak the context.
    deleteDC(dc);
    return S_OK;
}

// Takes the result so far and hands a failure straight back, so calls can be chained without a
// test after each. The text is formatted into a separate string first, so a failed format adds
// nothing to out.
HRESULT AppendFormat(YxStrA& out, HRESULT hr, const char* format, ...)
{
    if (FAILED(hr))
        return hr;
    YxStrA part;
    va_list args;
    // Starts only after the early return, and va_end follows before the result is tested, so no
    // path leaves the list open.
    va_start(args, format);
    hr = part.FormatV(format, args);
    va_end(args);
    if (SUCCEEDED(hr) && part.GetLength())
        hr = out.Assign(part.GetBuffer(), part.GetLength(), YX_STROP_ADD);
    return hr;
}

// Chains like AppendFormat. A null or empty text adds nothing and keeps hr, so a caller may pass
// null for a separator or line end.
HRESULT AppendText(YxStrA& out, HRESULT hr, const char* text)
{
    if (FAILED(hr) || !text || !*text)
        return hr;
    return out.Assign(text, YX_SZ, YX_STROP_ADD);
}

}  // namespace

// Packs the facts into one word: edition in bits 0 to 7, minor in 8 to 15, major in 16 to 23,
// platform from bit 24. It asks the system nothing, so the same facts give the same result on any
// machine.
void YxOsInfoSetVersion(YX_OS_INFO* info, const YX_OS_VERSION_FACTS& facts)
{
    const OSVERSIONINFOEXW& os = facts.os;
    // Version 6.1 becomes 0x060100. The masks keep a number above 255 from spilling into the
    // neighbouring byte.
    uint32_t version = (os.dwMajorVersion & 0xFF) << 16 | (os.dwMinorVersion & 0xFF) << 8;
    uint64_t features = 0;
    info->build = os.dwBuildNumber;
    // Major in the high half, minor in the low half: service pack 2.0 is 0x20000.
    info->servicePack = (uint32_t)os.wServicePackMajor << 16 | os.wServicePackMinor;

    if (os.wProductType == VER_NT_DOMAIN_CONTROLLER)
    {
        // A domain controller is a server too, so it gets both marks; later code need only test
        // YX_OS_SERVER.
        version |= YX_OS_SERVER;
        features |= YX_OSF_DOMAIN_CONTROLLER;
    }
    else if (os.wProductType == VER_NT_SERVER)
        version |= YX_OS_SERVER;
    if (os.wSuiteMask & (VER_SUITE_SMALLBUSINESS_RESTRICTED | VER_SUITE_EMBEDDED_RESTRICTED))
        features |= YX_OSF_RESTRICTED_SUITE;

    if (os.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
    {
        version |= YX_OS_PLATFORM_9X << 24;
        // On 9x the high word of the build number repeats the major and minor version; only the
        // low word is the build.
        info->build = os.dwBuildNumber & 0xFFFF;
        // The second character of the service-pack text: " A" is 98 SE,
        // " B" and " C" the two 95 OSR2 releases.
        if (os.dwMajorVersion == 4 && os.szCSDVersion[0] && os.szCSDVersion[1] >= L'A' && os.szCSDVersion[1] <= L'C')
            version |= (uint32_t)(os.szCSDVersion[1] - L'A' + 1);
    }
    else if (os.dwPlatformId == VER_PLATFORM_WIN32_NT)
    {
        version |= YX_OS_PLATFORM_NT << 24;
        // Read back from the word, so the product-type test above has to come first.
        bool server = (version & YX_OS_SERVER) != 0;
        // Whether GetProductInfo exists decides the path, not what it answered: a product type of
        // 0 gives edition 0 and doesn't fall back to the suite mask.
        version |= facts.hasProductInfo ? EditionFromProductType(facts.productType) : EditionFromSuites(facts, server);
        if (facts.serverR2)
            features |= YX_OSF_SERVER_R2;
        for (const SuiteFeature& s : kSuiteFeatures)
            if (os.wSuiteMask & s.suite)
                features |= s.feature;
    }
    info->version = version;
    info->features = features;
}

// The flags select which groups are filled; build, servicePack and addressWidth are written
// whatever the flags are. Fields of groups not asked for keep the caller's values, so pass a
// zeroed record if they will be read.
HRESULT YxGetOsInfo(YX_OS_INFO* info, uint32_t flags)
{
    // This takes no reference on the module, so there is nothing to free.
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return E_FAIL;
    // Looked up at run time because older systems lack some of these exports. Only GetVersionExW
    // is required, and only when the version is asked for.
    GetVersionExWFn getVersion = GetProc<GetVersionExWFn>(kernel, "GetVersionExW");
    GetNativeSystemInfoFn getNativeInfo = GetProc<GetNativeSystemInfoFn>(kernel, "GetNativeSystemInfo");
    GetProductInfoFn getProductInfo = GetProc<GetProductInfoFn>(kernel, "GetProductInfo");

    // Zeroed so that without the version flag the build and service pack below come out as 0.
    YX_OS_VERSION_FACTS facts = {};
    if (flags & YX_OSINFO_VERSION)
    {
        if (!getVersion)
            return E_FAIL;
        // The size tells GetVersionEx which record it is given: the extended one, or the plain one
        // that lacks the suite mask and product type.
        facts.os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        if (!getVersion(reinterpret_cast<OSVERSIONINFOW*>(&facts.os)))
        {
            // Systems before NT 4 SP6 know only the plain record.
            facts.os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
            if (!getVersion(reinterpret_cast<OSVERSIONINFOW*>(&facts.os)))
                return YxPlatLastError();
        }
        if (getProductInfo)
        {
            facts.hasProductInfo = true;
            // A failed call counts as product type 0, which no row lists, so the edition stays
            // unnamed.
            if (!getProductInfo(facts.os.dwMajorVersion, facts.os.dwMinorVersion, facts.os.wServicePackMajor,
                                facts.os.wServicePackMinor, &facts.productType))
                facts.productType = 0;
        }
        facts.serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
        facts.mediaCenter = ::GetSystemMetrics(SM_MEDIACENTER) != 0;
        facts.starter = ::GetSystemMetrics(SM_STARTER) != 0;
        facts.tabletPc = ::GetSystemMetrics(SM_TABLETPC) != 0;
    }

    SYSTEM_INFO si = {};
    // A value outside the name table, giving "Unknown" if the call below leaves it alone.
    si.wProcessorArchitecture = 0xFFFF;
    // In a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated 32-bit machine;
    // the native call tells the real one.
    if (getNativeInfo)
        getNativeInfo(&si);
    else
        ::GetSystemInfo(&si);
    // Provisional when the version is asked for: YxOsInfoSetVersion writes both again and trims
    // the build on 9x.
    info->build = facts.os.dwBuildNumber;
    info->servicePack = (uint32_t)facts.os.wServicePackMajor << 16 | facts.os.wServicePackMinor;
    WORD arch = si.wProcessorArchitecture;
    // The width as a power of two: 6 stands for 64 bits, 5 for 32.
    info->addressWidth = arch == PROCESSOR_ARCHITECTURE_IA64 || arch == PROCESSOR_ARCHITECTURE_ALPHA64 ||
                                 arch == PROCESSOR_ARCHITECTURE_AMD64
                             ? 6
                             : 5;
    if (flags & YX_OSINFO_PROCESSOR)
    {
        info->processorArchitecture = arch;
        info->processorCount = si.dwNumberOfProcessors;
    }
    if (flags & YX_OSINFO_MEMORY)
    {
        MEMORYSTATUSEX ms = {};
        // GlobalMemoryStatusEx fails unless the size is set first.
        ms.dwLength = sizeof(ms);
        // A failure here isn't reported: the field keeps its old value and the function goes on.
        if (::GlobalMemoryStatusEx(&ms))
            info->totalPhysicalMemory = ms.ullTotalPhys;
    }
    if (flags & YX_OSINFO_DISPLAY)
    {
        // The one optional group whose failure ends the call. It runs before the version is
        // packed, so version and features are then still the caller's.
        HRESULT hr = QueryDisplay(info);
        if (FAILED(hr))
            return hr;
    }
    if (flags & YX_OSINFO_VERSION)
        YxOsInfoSetVersion(info, facts);
    return S_OK;
}

// Null means there is no edition to show: code 0, a code past the table or an unknown platform.
// The platform picks the table, so code 1 is "Home" on NT and "SE" on 9x. The names are constants
// and need no freeing.
const char* YxGetOsEditionName(uint32_t version)
{
    uint32_t code = YX_OS_EDITION(version);
    switch (YX_OS_PLATFORM(version))
    {
    case YX_OS_PLATFORM_NT:
        return code < sizeof(kNtEditionNames) / sizeof(kNtEditionNames[0]) ? kNtEditionNames[code] : nullptr;
    case YX_OS_PLATFORM_9X:
        return code < sizeof(k9xEditionNames) / sizeof(k9xEditionNames[0]) ? k9xEditionNames[code] : nullptr;
    default: return nullptr;
    }
}

const char* YxGetPlatformName(uint32_t version)
{
    switch (YX_OS_PLATFORM(version))
    {
    case YX_OS_PLATFORM_9X: return "Windows 9x";
    case YX_OS_PLATFORM_NT: return "Windows NT";
    default: return "Unknown";
    }
}

// A listed version returns a constant; an unlisted one is formatted into holder, and the result
// then points into it. The caller must keep holder alive and unchanged while using the name.
const char* YxGetOsName(uint32_t version, YxStrA& holder)
{
    // Drops the edition byte, so 0x02060108 looks up 0x020601, "Windows 7".
    uint32_t key = version >> 8;
    for (const OsName& n : kOsNames)
        if (n.version == key)
            return (version & YX_OS_SERVER) && n.serverName ? n.serverName : n.name;
    // An unlisted NT version 6.4 reads "Windows NT 6.4".
    holder.Format("%s %u.%u", YxGetPlatformName(version), YX_OS_MAJOR(version), YX_OS_MINOR(version));
    return YxStrOrEmptyA(holder.GetStr());
}

const char* YxGetProcessorName(uint32_t architecture)
{
    return architecture < sizeof(kProcessorNames) / sizeof(kProcessorNames[0]) ? kProcessorNames[architecture]
                                                                               : "Unknown";
}

// Writes one entry per flag, each ended by lineEnd. It only reads the record, so the flags should
// be among those the record was filled with. hr runs through all the appends, and after the first
// failure the rest add nothing.
YxStrA YxGetSystemDescription(const YX_OS_INFO* info, uint32_t flags, const char* separator, const char* lineEnd)
{
    YxStrA out;
    HRESULT hr = S_OK;
    // A failure of one part (memory) leaves the parts before it; the text has
    // no failure of its own to report.
    auto entry = [&](const char* name) {
        hr = AppendText(out, hr, name);
        hr = AppendText(out, hr, ":");
        hr = AppendText(out, hr, separator);
    };
    if (flags & YX_OSINFO_VERSION)
    {
        uint32_t v = info->version;
        // Has to outlive the AppendFormat call below, which may read the name from it.
        YxStrA holder;
        const char* edition = YxGetOsEditionName(v);
        const char* width = info->addressWidth == 6 ? " x64" : (info->addressWidth == 7 ? " x128" : "");
        YxStrA servicePack;
        // 0x60001 splits into 6 and 1 and reads " Service Pack 6.1"; 0x10000 reads " Service Pack
        // 1", without the ".0".
        uint32_t spMajor = info->servicePack >> 16, spMinor = info->servicePack & 0xFFFF;
        if (spMajor || spMinor)
        {
            servicePack.Format(" Service Pack %u", spMajor);
            if (spMinor)
                AppendFormat(servicePack, S_OK, ".%u", spMinor);
        }
        entry("Operating System");
        // Each optional piece brings its own leading space, so a missing one leaves no gap. A full
        // entry reads "Windows 7 Ultimate x64 Service Pack 1 Build 7601".
        hr = AppendFormat(out, hr, "%s%s%s%s%s%s Build %u", YxGetOsName(v, holder),
                          YX_OS_PLATFORM(v) == YX_OS_PLATFORM_NT && (v & YX_OS_SERVER) ? " Server" : "",
                          edition ? " " : "", edition ? edition : "", width, YxStrOrEmptyA(servicePack.GetStr()),
                          info->build);
        hr = AppendText(out, hr, lineEnd);
    }
    if (flags & YX_OSINFO_PROCESSOR)
    {
        entry("Processor");
        hr = AppendFormat(out, hr, "%s x%u", YxGetProcessorName(info->processorArchitecture), info->processorCount);
        hr = AppendText(out, hr, lineEnd);
    }
    if (flags & YX_OSINFO_MEMORY)
    {
        entry("Memory");
        // Shifted before the cast: 8 GB is 8589934592 bytes, which 32 bits can't hold, but 8192 MB
        // fits.
        hr = AppendFormat(out, hr, "%u MB", (uint32_t)(info->totalPhysicalMemory >> 20));
        hr = AppendText(out, hr, lineEnd);
    }
    if (flags & YX_OSINFO_DISPLAY)
    {
        entry("Display");
        hr = AppendFormat(out, hr, "%ux%u %ubpp", info->displayWidth, info->displayHeight, info->displayBitsPerPixel);
        hr = AppendText(out, hr, lineEnd);
    }
    return out;
}
