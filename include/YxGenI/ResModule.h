// The module-resource storage: a module's resources as a read-only storage
// tree. The executable carries its user interface as resources (layouts and
// scripts as RCDATA, localisation files as "LOC", icon groups), and the GUI
// engine reaches them by path the same way it would reach files.
//
// Levels of the tree: resource types (sub-storages), then resource names, then
// languages (leaves, named "%04X"). With a fixed language the names are the
// leaves, found in that language. Path components:
//   - a text not beginning with "#": a string name (the platform compares
//     these without regard to case);
//   - "##" and text: the string name beginning with one "#";
//   - "#" and a decimal digit: an integer id ("#101", kept to 16 bits);
//   - at the type level, "#" and a standard type name ("#Data", "#Icon").
// In group mode "#Icon" and "#Cursor" name the group types and a group element
// reads as an icon or cursor file directory (YxResBuildIconFileDir).
//
// A leaf's value is a read-only stream over the resource's bytes (writes are
// refused: the bytes are the module's own). Opening without an object is an
// existence check: a leaf's resource is looked up; a type or name storage
// opens whether or not the module has it, as with an object.
#pragma once

#include "YxGenI/ModuleRes.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/PropStgAccessor.h"

extern const CLSID CLSID_YxResModule;      // {88D29F0C-06D0-4FC1-BAE6-D54D76F66024}
extern const CLSID CLSID_YxResModuleStg;   // {E2E182B4-BC7E-476B-85CA-BEC09BE38E93}
extern const CLSID CLSID_YxResModuleProp;  // {F536A02E-2062-4AD6-A2D8-BDBBCBF0A69C}

// Creation flags: the language is the user's user-interface language (else
// every language is a level of the tree); icons and cursors through their groups.
#define YX_RESMODULE_UI_LANGUAGE 0x1u
#define YX_RESMODULE_GROUPS 0x2u

// The language that makes every language a level of the tree.
#define YX_RESMODULE_ALL_LANGUAGES 0x7FFu

// The grammar of path components as the module reads them (group mode
// decides what "#Icon" and "#Cursor" name).
struct IYxResModuleNames : public IUnknown
{
    // S_FALSE and a null name (id 0) for a text that names no resource type
    // or name; E_OUTOFMEMORY when the text cannot be copied.
    virtual HRESULT STDMETHODCALLTYPE ParseTypeName(const wchar_t* text, YxResName* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseName(const wchar_t* text, YxResName* out) = 0;
    // The leading hexadecimal digits, in the low 16 bits (0 without any).
    virtual uint32_t STDMETHODCALLTYPE ParseLanguage(const wchar_t* text) = 0;
};
YX_DECLARE_IID(IYxResModuleNames, 0x28CF2B59, 0xE05D, 0x46BC, 0xAA, 0xFE, 0x87, 0xAD, 0x48, 0x85, 0xAA, 0x24)

// Creation arguments: the module (not owned; null: nothing is set) and the
// flags above.
typedef IYxEntryPointT<IYxPropStg, HMODULE, uint32_t> IEntryPoint_YxResModule;

YxObjEp* YxResModuleGetClassObject();

// A new storage over the module's resources (one reference for the caller).
HRESULT YxResModuleCreate(HMODULE module, uint32_t flags, IYxPropStg** out);

// The icon or cursor file directory of an icon (imageType 3) or cursor
// (imageType 1) group resource of `size` bytes: the group's six-byte head,
// then for each entry its first 12 bytes and, as the image's offset, the
// distance from the directory's first byte to the image's data in the module
// (32-bit arithmetic): the directory's address plus an entry's offset is the
// address of that image. The images (the resources of imageType with the
// entries' ids, in any language) are loaded into `images` and must stay with
// the directory.
// YX_E_FILE_CORRUPT, before any entry is read, when the entries the head
// counts pass the group's size; also for an entry claiming more bytes than its
// image has. A failure to load an image is the result.
HRESULT YxResBuildIconFileDir(HMODULE module, const void* group, UINT size, WORD imageType, YxBsob& dir,
                              YxArrDataT<YxResData>& images);
