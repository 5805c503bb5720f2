/*
 * Forwards each settings effect unchanged to the static AssociateIPA function of the same name and
 * keeps no state.
 */
#include "associateipaeffects.h"

#include "associateipa.h"

void AssociateIPAEffects::associate()
{
    AssociateIPA::associate();
}

void AssociateIPAEffects::unassociate()
{
    AssociateIPA::unassociate();
}

void AssociateIPAEffects::setAutoRun(bool on)
{
    AssociateIPA::setAutoRun(on);
}

void AssociateIPAEffects::registerOpenWith()
{
    AssociateIPA::registerOpenWith();
}
