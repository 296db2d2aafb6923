// Operating-system information: the version word, edition and features from
// what the system reports, the name tables and the readable description.
// Wine always reports one system (6.1.7601 SP1, product type 28), so the
// decisions are fed made-up records and only the platform's answer is checked
// on the real call.
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

namespace {

// Gives version words and flag masks as hex, so a failed comparison shows the packed fields and
// not a decimal number. The longest result is "0x" plus 16 digits and the terminator, 19
// characters, which fits the buffer.
std::string Hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)v);
    return buf;
}

// Turns a null pointer into a text of its own, because building a std::string from null is
// undefined. With it, a table row can expect "no name" and still be compared by content with
// EXPECT_EQ.
std::string Text(const char* s) { return s ? s : "(null)"; }

// --- name tables --------------------------------------------------------------------

TEST(OsNames, EditionNamesByPlatformAndCode)
{
    struct Case
    {
        uint32_t version;
        const char* name;
    };
    // The word packs platform, major and minor into one byte each; the low byte holds the server
    // bit 0x80 and a seven-bit edition code. So 0x02060189 is platform 2, version 6.1, server,
    // code 9. The code is read per platform: 1 is "Home" on platform 2 but "SE" on platform 1.
    const Case cases[] = {
        {0x02060101, "Home"},
        {0x02060102, "Embedded"},
        {0x02060103, "Business"},
        {0x02060104, "Datacenter"},
        {0x02060105, "Enterprise"},
        {0x02060106, "Web"},
        {0x02060107, "Professional"},
        {0x02060108, "Ultimate"},
        {0x02060109, "Standart"},
        {0x0206010A, "Storage"},
        {0x0206010B, "Cluster"},
        {0x0206010C, "Media Center"},
        {0x0206010D, "Starter"},
        {0x0206010E, "Tablet PC"},
        {0x0206010F, "Foundation"},
        {0x02060110, "Hyper-V"},
        {0x02060111, "Education"},
        {0x02060112, "IoT"},
        {0x02060113, "MultiPoint"},
        {0x02060189, "Standart"},  // the server bit is not part of the code
        {0x01040A01, "SE"},
        {0x01040002, "OSR2"},
        {0x01040003, "OSR2.1"},
        // No name: code 0, codes past the tables, another platform.
        {0x02060100, nullptr},
        {0x02060114, nullptr},
        {0x0206017F, nullptr},
        {0x01040A04, nullptr},
        {0x01040A00, nullptr},
        {0x00030107, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.name), Text(YxGetOsEditionName(c.version))) << Hex(c.version);
}

TEST(OsNames, SystemNamesWithAndWithoutServerBitAndUnknownVersions)
{
    struct Case
    {
        uint32_t version;
        const char* name;
    };
    // The edition code plays no part in the system name, but the server bit can change it: 6.0 is
    // Vista without the bit and 2008 with it, while 5.1 is XP either way. Minor versions are hex
    // in the word and decimal in the fallback text, so 0x33 stands for .51 and 0x5A for .90.
    const Case cases[] = {
        {0x01040000, "Windows 95"},
        {0x01040A00, "Windows 98"},
        {0x01045A00, "Windows ME"},
        {0x02033300, "Windows NT 3.51"},
        {0x02040000, "Windows NT 4.0"},
        {0x02050000, "Windows 2000"},
        {0x02050080, "Windows 2000"},
        {0x02050100, "Windows XP"},
        {0x02050180, "Windows XP"},
        {0x02050200, "Windows XP"},
        {0x02050280, "Windows 2003"},
        {0x02060000, "Windows Vista"},
        {0x02060080, "Windows 2008"},
        {0x02060107, "Windows 7"},
        {0x02060189, "Windows 2008"},
        {0x02060200, "Windows 8"},
        {0x02060280, "Windows 2012"},
        {0x02060300, "Windows 8.1"},
        {0x02060380, "Windows 2012"},
        {0x020A0007, "Windows 10"},
        {0x020A0089, "Windows 2016"},
        // Versions no row knows: the platform name and the version.
        {0x02060400, "Windows NT 6.4"},
        {0x020B0000, "Windows NT 11.0"},
        {0x01050000, "Windows 9x 5.0"},
        {0x00030100, "Unknown 3.1"},
        {0x03060100, "Unknown 6.1"},
        {0x02040080, "Windows NT 4.0"},
    };
    for (const Case& c : cases)
    {
        // A new holder for each row, so no text left by an earlier row can pass for the answer. It
        // also outlives the comparison, where Text copies the returned characters.
        YxStrA holder;
        EXPECT_EQ(std::string(c.name), Text(YxGetOsName(c.version, holder))) << Hex(c.version);
    }
    // Only the top byte may count here: 0x02FFFFFF has every lower bit set and is still platform
    // 2, and 0x00060100 stays unknown although its lower bytes form a valid 6.1.
    EXPECT_STREQ("Windows 9x", YxGetPlatformName(0x01000000));
    EXPECT_STREQ("Windows NT", YxGetPlatformName(0x02FFFFFF));
    EXPECT_STREQ("Unknown", YxGetPlatformName(0x00060100));
    EXPECT_STREQ("Unknown", YxGetPlatformName(0xFF060100));
}

TEST(OsNames, ProcessorNamesByArchitecture)
{
    // The position in this array is the architecture number passed to the call, so the order is
    // part of the test. An entry put in the middle would shift the expected name of all that
    // follow.
    const char* const names[] = {"Intel\\AMD",
                                 "MIPS",
                                 "Alpha",
                                 "PowerPC",
                                 "SHX",
                                 "ARM",
                                 "Itanium 64-bit",
                                 "Alpha 64-bit",
                                 "MSIL",
                                 "Intel\\AMD 64-bit",
                                 "Itanium 32-bit on Win64"};
    for (uint32_t a = 0; a < sizeof(names) / sizeof(names[0]); ++a)
        EXPECT_STREQ(names[a], YxGetProcessorName(a)) << a;
    // 11 is the first number past the table and guards its upper bound; 0xFFFF is the system's own
    // value for an unknown architecture.
    EXPECT_STREQ("Unknown", YxGetProcessorName(11));
    EXPECT_STREQ("Unknown", YxGetProcessorName(12));
    EXPECT_STREQ("Unknown", YxGetProcessorName(0xFFFF));
}

// --- the version word from what the system reports -----------------------------------

YX_OS_VERSION_FACTS Nt(DWORD major, DWORD minor, DWORD build, BYTE productKind, DWORD productType)
{
    // Zeroing leaves the suite mask, service pack, service pack text and the media center,
    // starter, tablet and R2 flags off. Tests then switch on just what they examine.
    YX_OS_VERSION_FACTS f = {};
    f.os.dwOSVersionInfoSize = sizeof(f.os);
    f.os.dwPlatformId = VER_PLATFORM_WIN32_NT;
    f.os.dwMajorVersion = major;
    f.os.dwMinorVersion = minor;
    f.os.dwBuildNumber = build;
    f.os.wProductType = productKind;
    // Makes the product type decide the edition. With this set, type 0 gives code 0, whereas the
    // same empty suite mask without it falls back to Professional (7) or Standart (9), as the
    // OldNt rows show.
    f.hasProductInfo = true;
    f.productType = productType;
    return f;
}

// Before Vista: no GetProductInfo, the suite mask decides.
YX_OS_VERSION_FACTS OldNt(DWORD minor, BYTE productKind, WORD suites)
{
    YX_OS_VERSION_FACTS f = Nt(5, minor, 2600, productKind, 0);
    // Must come after the call of Nt, which sets this flag. The product type 0 passed there then
    // has no say in the edition.
    f.hasProductInfo = false;
    f.os.wSuiteMask = suites;
    return f;
}

// Builds a Windows 9x record. There the high word of the build number can repeat the version, as
// in 0x040A08AE for 4.10 build 2222, and the service pack text carries the release letter. The
// product kind stays 0, so no server bit is expected.
YX_OS_VERSION_FACTS Win9x(DWORD minor, DWORD build, const wchar_t* csd)
{
    YX_OS_VERSION_FACTS f = {};
    f.os.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    f.os.dwMajorVersion = 4;
    f.os.dwMinorVersion = minor;
    f.os.dwBuildNumber = build;
    wcscpy(f.os.szCSDVersion, csd);
    return f;
}

// Starts from a zeroed record and returns the version word alone, for tests that don't look at
// build, service pack or features.
uint32_t VersionOf(const YX_OS_VERSION_FACTS& facts)
{
    YX_OS_INFO info = {};
    YxOsInfoSetVersion(&info, facts);
    return info.version;
}

TEST(OsVersion, EditionCodeByProductType)
{
    // The product types of each edition, and types that name none.
    struct Row
    {
        uint32_t edition;
        // The list only refers to an array that the compiler creates. That array lives as long as
        // rows because the rows are brace-initialized in place; a Row returned from a helper
        // function would refer to a dead array.
        std::initializer_list<DWORD> types;
    };
    const Row rows[] = {
        {8, {1, 28, 71}},
        {1, {2, 3, 5, 19, 26, 34, 67, 68, 98, 99, 100, 101, 104}},
        {5, {4, 10, 14, 15, 27, 38, 41, 70, 72, 84, 125, 126, 129, 130, 133}},
        {3, {6, 9, 16, 24, 25, 30, 31, 32, 35, 50, 51, 52, 53, 54, 55, 56, 57, 59, 60, 61, 62, 63}},
        {9, {7, 13, 36, 40, 79}},
        {4, {8, 12, 37, 39, 80}},
        {13, {11, 47, 66}},
        {6, {17, 29}},
        {11, {18, 64}},
        {10, {20, 21, 22, 23, 43, 44, 45, 46, 95, 96}},
        {15, {33}},
        {16, {42}},
        {7, {48, 49, 69, 103}},
        {2, {65}},
        {19, {76, 77}},
        {17, {121, 122}},
        {18, {123, 131}},
        {0, {0, 58, 73, 78, 97, 102, 105, 124, 127, 128, 132, 134, 256, 0x10000, 0xABCDABCD}},
    };
    // The product kind is a workstation throughout, even for server product types such as 7. The
    // expected words therefore have no 0x80 bit: type 7 must give 0x02060109. This pins down that
    // the server bit comes from the product kind and not from the product type.
    for (const Row& row : rows)
        for (DWORD type : row.types)
            EXPECT_EQ(0x02060100 | row.edition, VersionOf(Nt(6, 1, 7601, VER_NT_WORKSTATION, type))) << type;
}

TEST(OsVersion, EditionBeforeVistaFromSuiteMaskFirstMatchWins)
{
    struct Case
    {
        YX_OS_VERSION_FACTS facts;
        uint32_t version;
    };
    // These records set two competing flags where order matters: media center must win over
    // starter, starter over tablet, and the personal suite over tablet. The last plain tablet
    // record shows that the flag works when nothing precedes it.
    YX_OS_VERSION_FACTS media = OldNt(1, VER_NT_WORKSTATION, 0);
    media.mediaCenter = true;
    media.starter = true;
    YX_OS_VERSION_FACTS starter = OldNt(1, VER_NT_WORKSTATION, 0);
    starter.starter = true;
    starter.tabletPc = true;
    YX_OS_VERSION_FACTS tablet = OldNt(1, VER_NT_WORKSTATION, 0);
    tablet.tabletPc = true;
    YX_OS_VERSION_FACTS personalTablet = OldNt(1, VER_NT_WORKSTATION, VER_SUITE_PERSONAL);
    personalTablet.tabletPc = true;
    // Suite rows set two neighbours of the decision chain, so swapping two checks breaks a row.
    // For example small business with datacenter must give 0x02050283, server bit plus code 3, and
    // not code 4. Terminal and single-user suites name no edition, so those rows get the default:
    // 9 for a server or domain controller, 7 for a workstation.
    const Case cases[] = {
        {OldNt(1, VER_NT_WORKSTATION, VER_SUITE_EMBEDDEDNT | VER_SUITE_SMALLBUSINESS), 0x02050102},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_SMALLBUSINESS | VER_SUITE_DATACENTER), 0x02050283},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_DATACENTER | VER_SUITE_ENTERPRISE), 0x02050284},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_ENTERPRISE | VER_SUITE_BLADE), 0x02050285},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_BLADE | VER_SUITE_STORAGE_SERVER), 0x02050286},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_STORAGE_SERVER | VER_SUITE_COMPUTE_SERVER), 0x0205028A},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_COMPUTE_SERVER | VER_SUITE_WH_SERVER), 0x0205028B},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_WH_SERVER), 0x02050281},
        {personalTablet, 0x02050101},
        {media, 0x0205010C},
        {starter, 0x0205010D},
        {tablet, 0x0205010E},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_TERMINAL), 0x02050289},
        {OldNt(0, VER_NT_DOMAIN_CONTROLLER, 0), 0x02050089},
        {OldNt(1, VER_NT_WORKSTATION, VER_SUITE_SINGLEUSERTS), 0x02050107},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.version), Hex(VersionOf(c.facts))) << Hex(c.facts.os.wSuiteMask);
}

TEST(OsVersion, RecordsOfKnownSystems)
{
    struct Case
    {
        const char* what;
        YX_OS_VERSION_FACTS facts;
        uint32_t version;
        uint32_t build;
        uint32_t servicePack;
    };
    YX_OS_VERSION_FACTS win7 = Nt(6, 1, 7601, VER_NT_WORKSTATION, 28);
    win7.os.wServicePackMajor = 1;
    YX_OS_VERSION_FACTS xpSp3 = OldNt(1, VER_NT_WORKSTATION, VER_SUITE_PERSONAL);
    xpSp3.os.wServicePackMajor = 3;
    xpSp3.os.wServicePackMinor = 2;
    // The service pack is packed as major in the high word and minor in the low word, so 3.2
    // becomes 0x30002. On 9x only the low word of the build is kept: 0x045A0BB8 gives 0x0BB8, and
    // a plain 950 passes unchanged. The letters A, B and C become edition codes 1, 2 and 3 in
    // these rows, with spaces around them ignored; D gives 0.
    const Case cases[] = {
        {"Windows 10 Pro", Nt(10, 0, 19045, VER_NT_WORKSTATION, 48), 0x020A0007, 19045, 0},
        {"Windows Server 2016 Standard", Nt(10, 0, 14393, VER_NT_SERVER, 7), 0x020A0089, 14393, 0},
        {"Windows 7 Ultimate SP1 (what Wine reports)", win7, 0x02060108, 7601, 0x10000},
        {"Windows XP Home SP3.2", xpSp3, 0x02050101, 2600, 0x30002},
        {"Windows 98 SE", Win9x(10, 0x040A08AE, L" A "), 0x01040A01, 0x08AE, 0},
        {"Windows 95 OSR2", Win9x(0, 0x04000457, L" B"), 0x01040002, 0x0457, 0},
        {"Windows 95 OSR2.1", Win9x(0, 0x04000457, L" C"), 0x01040003, 0x0457, 0},
        {"Windows 95 with another text", Win9x(0, 950, L" D"), 0x01040000, 950, 0},
        {"Windows 95 without text", Win9x(0, 950, L""), 0x01040000, 950, 0},
        {"Windows ME", Win9x(90, 0x045A0BB8, L" "), 0x01045A00, 0x0BB8, 0},
    };
    for (const Case& c : cases)
    {
        YX_OS_INFO info = {};
        YxOsInfoSetVersion(&info, c.facts);
        EXPECT_EQ(Hex(c.version), Hex(info.version)) << c.what;
        EXPECT_EQ(c.build, info.build) << c.what;
        EXPECT_EQ(Hex(c.servicePack), Hex(info.servicePack)) << c.what;
    }
}

TEST(OsVersion, FeatureFlagsFromSuiteMaskProductKindAndR2)
{
    struct Case
    {
        YX_OS_VERSION_FACTS facts;
        uint64_t features;
    };
    YX_OS_VERSION_FACTS r2 = OldNt(2, VER_NT_SERVER, 0);
    r2.serverR2 = true;
    // Sets the terminal suite and R2 too, although neither may show up in the result on this
    // platform.
    YX_OS_VERSION_FACTS win98 = Win9x(10, 1998, L"");
    win98.os.wSuiteMask = VER_SUITE_TERMINAL | VER_SUITE_SMALLBUSINESS_RESTRICTED;
    win98.serverR2 = true;
    // A full suite mask gives 0x7E, six bits: one for each suite flag in the rows above, as both
    // restricted masks share a flag. Domain controller and R2 are missing from it because they
    // come from the product kind and a separate field, not from the mask.
    const Case cases[] = {
        {OldNt(2, VER_NT_DOMAIN_CONTROLLER, 0), YX_OSF_DOMAIN_CONTROLLER},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_SMALLBUSINESS_RESTRICTED), YX_OSF_RESTRICTED_SUITE},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_EMBEDDED_RESTRICTED), YX_OSF_RESTRICTED_SUITE},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_TERMINAL), YX_OSF_TERMINAL},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_BACKOFFICE), YX_OSF_BACKOFFICE},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_SINGLEUSERTS), YX_OSF_SINGLE_USER_TS},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_COMMUNICATIONS), YX_OSF_COMMUNICATIONS},
        {OldNt(2, VER_NT_SERVER, VER_SUITE_SECURITY_APPLIANCE), YX_OSF_SECURITY_APPLIANCE},
        {r2, YX_OSF_SERVER_R2},
        {OldNt(2, VER_NT_SERVER, 0xFFFF), 0x7E},
        // Windows 9x: only the restricted suite counts.
        {win98, YX_OSF_RESTRICTED_SUITE},
    };
    for (const Case& c : cases)
    {
        YX_OS_INFO info = {};
        YxOsInfoSetVersion(&info, c.facts);
        EXPECT_EQ(Hex(c.features), Hex(info.features)) << Hex(c.facts.os.wSuiteMask);
    }
}

TEST(OsVersion, RealSystemAnswersAsNtSixOrLater)
{
    YX_OS_INFO info = {};
    // The display is left out of the request on purpose, so the check of displayWidth below can
    // tell that unrequested groups stay untouched.
    ASSERT_EQ(S_OK, YxGetOsInfo(&info, YX_OSINFO_VERSION | YX_OSINFO_PROCESSOR | YX_OSINFO_MEMORY));
    EXPECT_EQ(YX_OS_PLATFORM_NT, YX_OS_PLATFORM(info.version)) << Hex(info.version);
    EXPECT_GE(YX_OS_MAJOR(info.version), 6u) << Hex(info.version);
    EXPECT_GT(info.build, 0u);
    EXPECT_NE(0xFFFF, info.processorArchitecture);
    EXPECT_GE(info.processorCount, 1u);
    EXPECT_GT(info.totalPhysicalMemory, 0u);
    // The width is the power of two of the address bits: 5 means 32-bit and 6 means 64-bit.
    EXPECT_TRUE(info.addressWidth == 5 || info.addressWidth == 6) << (int)info.addressWidth;
    // Not asked for: left as the caller zeroed it.
    EXPECT_EQ(0u, info.displayWidth);

    // With no group requested the call still succeeds and fills in the address width, which must
    // match the first answer.
    YX_OS_INFO only = {};
    ASSERT_EQ(S_OK, YxGetOsInfo(&only, 0));
    EXPECT_EQ(0u, only.version);
    EXPECT_EQ(0u, only.processorCount);
    EXPECT_EQ(0u, only.totalPhysicalMemory);
    EXPECT_EQ(info.addressWidth, only.addressWidth);
}

// --- the description -----------------------------------------------------------------

YX_OS_INFO Described(uint32_t version, uint32_t build, uint32_t servicePack, uint8_t width)
{
    // Fills a record by hand, so the expected texts don't depend on the machine. Fields not passed
    // in stay zero.
    YX_OS_INFO info = {};
    info.version = version;
    info.build = build;
    info.servicePack = servicePack;
    info.addressWidth = width;
    return info;
}

TEST(SystemDescription, OperatingSystemEntries)
{
    struct Case
    {
        YX_OS_INFO info;
        const char* text;
    };
    // The service pack part is dropped only if both halves are zero; a zero minor is not printed,
    // but 0x00001 gives "0.1". "Server" comes from bit 0x80 and stands before the edition. Width 5
    // adds nothing, while 6 and 7 add x64 and x128.
    const Case cases[] = {
        {Described(0x020A0007, 19045, 0, 6), "Windows 10 Professional x64 Build 19045"},
        {Described(0x020A0089, 14393, 0, 6), "Windows 2016 Server Standart x64 Build 14393"},
        {Described(0x02060108, 7601, 0x10000, 5), "Windows 7 Ultimate Service Pack 1 Build 7601"},
        {Described(0x02050101, 2600, 0x30002, 5), "Windows XP Home Service Pack 3.2 Build 2600"},
        {Described(0x02050080, 2195, 0x00001, 5), "Windows 2000 Server Service Pack 0.1 Build 2195"},
        {Described(0x02060400, 9841, 0, 6), "Windows NT 6.4 x64 Build 9841"},
        {Described(0x020A0055, 22000, 0, 6), "Windows 10 x64 Build 22000"},  // an edition with no name
        {Described(0x020A0000, 10240, 0, 7), "Windows 10 x128 Build 10240"},
        {Described(0x01040A01, 2222, 0, 5), "Windows 98 SE Build 2222"},
        {Described(0x01040081, 950, 0, 5), "Windows 95 SE Build 950"},  // no server part on 9x
        {Described(0x00030100, 1, 0, 5), "Unknown 3.1 Build 1"},
    };
    for (const Case& c : cases)
    {
        // The separator goes between the label and its value, and the line end follows the entry
        // even when it is the last one. The spaces inside the value are fixed.
        YxStrA text = YxGetSystemDescription(&c.info, YX_OSINFO_VERSION, " ", "|");
        EXPECT_EQ(std::string("Operating System: ") + c.text + "|", Text(text.GetStr())) << Hex(c.info.version);
    }
}

TEST(SystemDescription, AllEntriesInOrderWithSeparatorAndLineEnd)
{
    YX_OS_INFO info = Described(0x020A0007, 19045, 0, 6);
    info.processorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info.processorCount = 8;
    // 16 GiB, which is 16 * 1024 = 16384 in the megabytes printed.
    info.totalPhysicalMemory = 16ull << 30;
    info.displayWidth = 1920;
    info.displayHeight = 1080;
    info.displayBitsPerPixel = 32;
    YxStrA all = YxGetSystemDescription(&info, YX_OSINFO_ALL, " ", "\r\n");
    EXPECT_EQ(std::string("Operating System: Windows 10 Professional x64 Build 19045\r\n"
                          "Processor: Intel\\AMD 64-bit x8\r\n"
                          "Memory: 16384 MB\r\n"
                          "Display: 1920x1080 32bpp\r\n"),
              Text(all.GetStr()));

    // Each entry alone; no separator and no line end; odd memory sizes round down.
    info.totalPhysicalMemory = (3ull << 20) + (1 << 20) - 1;
    info.processorArchitecture = 0xFFFF;
    // The bare masks 2, 4 and 8 select processor, memory and display. A null separator or line end
    // has the same effect as an empty one, as the memory line below shows.
    EXPECT_EQ(std::string("Processor:Unknown x8"), Text(YxGetSystemDescription(&info, 2, nullptr, nullptr).GetStr()));
    // The size set above is one byte short of 4 MiB, so rounding to the nearest megabyte would
    // print 4.
    EXPECT_EQ(std::string("Memory:3 MB"), Text(YxGetSystemDescription(&info, 4, "", "").GetStr()));
    EXPECT_EQ(std::string("Memory: 3 MB;Display: 1920x1080 32bpp;"),
              Text(YxGetSystemDescription(&info, 4 | 8, " ", ";").GetStr()));
    // Selecting nothing gives a null text, not an empty one, so a caller has to check before using
    // the pointer.
    EXPECT_EQ(nullptr, YxGetSystemDescription(&info, 0, " ", "\r\n").GetStr());
}

TEST(SystemDescription, EmptyRecordStillGivesEveryEntry)
{
    // Zero fields are printed, not skipped. Platform 0 has no name and becomes "Unknown", but
    // architecture 0 is a valid number and gives "Intel\AMD". Address width 0 adds no suffix.
    YX_OS_INFO info = {};
    YxStrA text = YxGetSystemDescription(&info, YX_OSINFO_ALL, " ", "\n");
    EXPECT_EQ(std::string("Operating System: Unknown 0.0 Build 0\nProcessor: Intel\\AMD x0\nMemory: 0 MB\n"
                          "Display: 0x0 0bpp\n"),
              Text(text.GetStr()));
}

}  // namespace
