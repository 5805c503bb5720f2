#pragma once

#include "operation.h"

// Carries a read of the device facts that belongs to no row (the refresh button's, or the read
// of a device that arrived while a command held it). It runs through the device manager on the
// operation thread; the app listings have their own (AppListingJob).
class RefreshOperation : public Operation
{
protected:
    void execute(OperationKind kind) override;
};
