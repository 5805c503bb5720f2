#pragma once

#include <QString>

class QUrl;

// Turns a cloud-storage share link into the package's own address. The resolver lives with
// the web engine, above the store; the store asks it through this.
class ShareLinkResolver
{
public:
    virtual ~ShareLinkResolver() = default;

    // True when the address is a share link of a service the resolver reads.
    virtual bool accepts(const QUrl &url) const = 0;
    // The package address, or a text containing "error:". May wait in a local event loop.
    virtual QString resolve(const QString &shareLink) = 0;
};
