#pragma once

#include <QTest>

// Stops the test function when a check inside a helper it calls has failed (a QVERIFY there
// only returns from the helper).
#define CHECK(call)                                                                                                    \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)
