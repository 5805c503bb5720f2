#pragma once

// What two of the options change outside the program: the .ipa association, the open-with
// entry and the start at logon. Settings calls these; the desktop-entry code implements them,
// tests record them.
class SettingsEffects
{
public:
    virtual ~SettingsEffects() = default;
    virtual void associate() = 0;
    virtual void unassociate() = 0;
    virtual void setAutoRun(bool on) = 0;
    virtual void registerOpenWith() = 0;
};
