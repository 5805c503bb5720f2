#pragma once

#include <QString>

// True when the file starts with a zip archive's local file header ("PK\3\4"). The quick
// test of whether a file can be a package, used until the package reader's own test replaces
// it at its one call site.
bool hasZipSignature(const QString &path);
