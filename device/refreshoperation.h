#pragma once

#include "operation.h"

// Carries the device commands that belong to no row: app sizes, device information, the
// installed-app list. Each runs through the device manager on the operation thread.
class RefreshOperation : public Operation
{
protected:
    void execute(OperationKind kind) override;
};
