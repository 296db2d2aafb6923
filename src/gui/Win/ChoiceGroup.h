// A group of choice entries (a menu's radios, a toolbar's check-group buttons):
// its value is the constant "value" of the chosen entry, and setting it
// chooses every entry whose value matches. The class built on it says which
// children are choices and how an entry is chosen.
#pragma once

#include "Item.h"
#include "ItemClass.h"

#include "YxGenI/ValCopy.h"

template <class Base>
class CChoiceGroup : public Base
{
public:
    using Base::Base;

    // The kind of the first choice's value.
    uint32_t GetValueKind() override
    {
        for (uint32_t i = 0; this->m_item && i < this->m_item->GetChildCount(); ++i)
            if (IsChoice(this->m_item->GetChild(i)))
            {
                YX_VAL v;
                this->m_item->GetChild(i)->EvalAttr("value", true, &v);
                return v.GetKind();
            }
        return YX_VALKIND_EMPTY;
    }
    HRESULT GetValue(YX_VAL* v) override
    {
        for (uint32_t i = 0; this->m_item && i < this->m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = this->m_item->GetChild(i);
            if (IsChoice(c) && IsChosen(c))
                return c->EvalAttr("value", true, v);
        }
        return S_FALSE;
    }
    HRESULT SetValue(YX_VAL* v) override
    {
        bool any = false;
        m_updating = true;
        for (uint32_t i = 0; this->m_item && i < this->m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = this->m_item->GetChild(i);
            if (!IsChoice(c))
                continue;
            YX_VAL choice;
            c->EvalAttr("value", true, &choice);
            bool match = YxValCompare(&choice, v, 0, nullptr) == 0;
            any = any || match;
            SetChosen(c, match);
        }
        m_updating = false;
        return any ? S_OK : S_FALSE;
    }
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id == YX_QUI_EVENT_NATIVE && !m_updating)
            *id = YX_QUI_EVENT_VALUE_CHANGED;
        return false;
    }

protected:
    virtual bool IsChoice(CGuiItem* c) const = 0;
    virtual bool IsChosen(CGuiItem* c) const = 0;
    virtual void SetChosen(CGuiItem* c, bool chosen) = 0;

private:
    bool m_updating = false;
};
