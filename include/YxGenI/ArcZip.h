// Zip archives as property storages: the read-only storage YxArcZipReader
// over any framework stream (the typing engine reads its dictionary Db.Dat
// through it, behind the XOR filter), and the read-write storage YxArcZip over
// a random-access stream (the work-data archive is written through it).
//
// Folders are sub-storages, files are leaves whose value is a stream of the
// entry's bytes. Names are one path component each; an entry whose stored
// name could escape its folder (empty, absolute, with ":", "." or ".."
// components, or nested beyond 256 folders) is never shown, opened or copied.
#pragma once

#include "YxGenI/PropStg.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Stream.h"

// Attributes and times of an entry, as the entry tree keeps them per node and
// the writer's callers pass them.
struct YX_ARCZIP_ENTRY_ATTR
{
    uint32_t attributes;  // external attributes in the form of the entry's host system
    uint32_t reserved;
    int64_t modified;  // Unix seconds, 0 = not set
    int64_t accessed;
    int64_t created;
};

// The root interface of both zip storages: the storage slots, then its own.
struct IYxArcZip : public IYxPropStg
{
    // Closes the archive attached before and reads the new one. flags:
    // YX_STGOPEN_READWRITE opens for writing (the read-only storage then
    // fails with E_ACCESSDENIED), YX_STGOPEN_NOCASE compares names without
    // regard to letter case.
    virtual HRESULT STDMETHODCALLTYPE Attach(IYxStm* stream, uint32_t flags) = 0;
    // Level 1-5 and method (-1: the archive's own or deflate) of new entries.
    virtual HRESULT STDMETHODCALLTYPE SetCompression(uint32_t level, int32_t method) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
};
YX_DECLARE_IID(IYxArcZip, 0x1548C800, 0xCB77, 0x4E01, 0x91, 0x43, 0x84, 0x0D, 0xCE, 0x29, 0xB4, 0x53)

extern const CLSID CLSID_YxArcZipReader;      // {7967ED6D-6136-4BD8-AC25-46815D1FC749}
extern const CLSID CLSID_YxArcZipReaderStg;   // {5F481CC7-3936-487D-81A0-C8632353DD9F}
extern const CLSID CLSID_YxArcZipReaderProp;  // {B9520498-1A01-41A2-BE3B-66383BC14267}
extern const CLSID CLSID_YxArcZip;            // {8FB11560-6036-4276-96B7-CDDD9B742B7B}
extern const CLSID CLSID_YxArcZipStg;         // {60C7814F-9599-4D3B-9F83-378C67530E9A}
extern const CLSID CLSID_YxArcZipProp;        // {D75624B4-46DD-456E-A066-25C14C927AF8}

// Entry point of both roots: the archive stream (or null) and the attach flags.
typedef IYxEntryPointT<IYxArcZip, IYxStm*, uint32_t> IEntryPoint_YxArcZip;

// A new read-only storage over the stream (attached when it is given).
HRESULT YxArcZipReaderCreate(IYxStm* stream, uint32_t flags, IYxArcZip** out);
// A new read-write storage over the stream; flags should hold YX_STGOPEN_READWRITE.
HRESULT YxArcZipCreate(IYxStm* stream, uint32_t flags, IYxArcZip** out);

// The class objects, for callers that create through them.
YxObjEp* YxArcZipReaderGetClassObject();
YxObjEp* YxArcZipGetClassObject();
