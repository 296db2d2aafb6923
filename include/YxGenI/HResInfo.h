// The description of a failure for the user interface: category, source,
// description and the HRESULT, handed to scripts as a property bag with the
// members "Category", "Source", "Descr" and "hr".
#pragma once

#include "YxGenI/Disp.h"
#include "YxGenI/Str.h"

struct YxHresInfo
{
    YxStrA category;     // UTF-8
    YxStrA source;       // UTF-8
    YxStrA description;  // UTF-8
    HRESULT result = S_OK;

    // A new bag with the four members (texts as narrow text, "hr" as an
    // unsigned 32-bit number) when the result is not S_OK or always is set;
    // otherwise out is left empty with S_OK. On failure out is empty and *hr
    // (when given) holds the failure.
    YxP<IYxDisp>& CreatePrm(bool always, YxP<IYxDisp>& out, HRESULT* hr) const;
    // Sets "Category", "Source" and "Descr" through the bag's invoke by name;
    // E_INVALIDARG for a null bag.
    HRESULT FillTexts(IYxDisp* bag) const;
    // FillTexts, then "hr".
    HRESULT Fill(IYxDisp* bag) const;
};
