/*
 * Builds file names for downloaded packages. forUrl() cuts the last path segment from an address
 * and passes it through safe(), which strips, trims and shortens it; numbered() then makes
 * variants of a finished name without shortening them again.
 */
#include "packagefilename.h"

#include <QFileInfo>
#include <QUrl>

namespace {
// Counted in UTF-8 bytes; it leaves room for a " (n)" below the 255-byte limit common on Linux
// file systems.
constexpr int MaxNameBytes = 200;
const QString FallbackName = QStringLiteral("Varnel");
} // namespace

QString PackageFileName::safe(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            continue;
        out.append(c);
    }
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    // A name the file manager would hide (".bashrc") is shown: a download is the user's to see.
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    if (out.isEmpty())
        return FallbackName;
    if (out.toUtf8().size() > MaxNameBytes) {
        const QString suffix = QFileInfo(out).suffix();
        // A suffix over 16 characters gets no special treatment and is cut with the rest.
        const QString ext = !suffix.isEmpty() && suffix.size() <= 16 ? QLatin1Char('.') + suffix : QString();
        QString base = out.left(out.size() - ext.size());
        while (!base.isEmpty() && (base + ext).toUtf8().size() > MaxNameBytes) {
            base.chop(1);
            // Chopping the low half of a surrogate pair leaves a lone high half, so that goes too.
            if (!base.isEmpty() && base.back().isHighSurrogate())
                base.chop(1);
        }
        out = base + ext;
    }
    return out;
}

QString PackageFileName::forUrl(const QUrl &url)
{
    // The last segment of the path as sent, then read: an escaped "/" stays part of the name.
    const QString encoded = url.path(QUrl::FullyEncoded);
    // For "/x/a%2Fb.ipa" the segment is "a%2Fb.ipa"; it decodes to "a/b.ipa", and safe() makes it
    // "ab.ipa".
    const QString segment = encoded.mid(encoded.lastIndexOf(QLatin1Char('/')) + 1);
    return safe(QUrl::fromPercentEncoding(segment.toLatin1()));
}

QString PackageFileName::numbered(const QString &name, int n)
{
    if (n == 0)
        return name;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return QStringLiteral("%1 (%2)").arg(name).arg(n);
    // Only the last suffix moves behind the number: "a.b.ipa" with 2 gives "a.b (2).ipa".
    return QStringLiteral("%1 (%2).%3").arg(info.completeBaseName()).arg(n).arg(suffix);
}
