#pragma once

#include "settingseffects.h"

// The options' effects on the desktop, through AssociateIPA.
class AssociateIPAEffects final : public SettingsEffects
{
public:
    void associate() override;
    void unassociate() override;
    void setAutoRun(bool on) override;
    void registerOpenWith() override;
};
