#pragma once

#include <QRegularExpression>

// Turns QML warnings into test failures: a script error, a missing file or image, a binding
// loop, an unknown property or a failed assignment in any document.
namespace QmlWarnings {
// What a QML warning looks like: a message about a document, or one of the engine's own forms.
const QRegularExpression &pattern();

// For C++ QtTest programs: call in init() (and initTestCase() if it loads documents).
void failOnQmlWarnings();

// For Qt Quick Test programs: a message handler in front of the test log's; each QML warning is
// printed and counted, and the program exits non-zero (see quicktestmain.cpp).
void installCountingHandler();
int count();
}
