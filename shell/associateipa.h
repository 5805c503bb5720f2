#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The program's place on the desktop, per user, in the freedesktop form Linux desktops read:
// a MIME type for *.ipa and a desktop entry (the "open with" choice), the default-application
// lines in mimeapps.list (the .ipa association), and an autostart entry (start at logon).
// Only this program's own files and lines are ever written or removed; other software's
// lines in mimeapps.list stay byte for byte. Failures are not shown to the user: each failed
// write leaves one warning line on stderr.
class AssociateIPA : public QObject
{
    Q_OBJECT
public:
    // Makes the program the default for .ipa files (writing its desktop entry first).
    static void associate();
    // Takes back only this program's association lines.
    static void unassociate();
    // Writes the MIME type and the desktop entry, with the program's current path.
    static void registerOpenWith();
    // Writes or removes the autostart entry.
    static void setAutoRun(bool on);

    // The fixed id of the program's desktop entry (not derived from the executable's name).
    static QString desktopId();
    // The MIME type of .ipa files: the one the system's MIME database already names, if any.
    static QString mimeTypeName();

    static QString desktopEntryPath();
    static QString autostartEntryPath();
    static QString mimePackagePath();
    static QString mimeAppsListPath();
    static QString iconPath();

    // The executable named in the entries: the running program unless tests set another.
    static QString programPath();
    static void setProgramPath(const QString &path);

    // One Exec argument as the Desktop Entry rules want it: in double quotes with ", `, $ and
    // \ backslash-escaped, % doubled, then escaped once more as a string value of the file.
    // Empty when the argument holds a control character no escape can say.
    static QString quoteExecArgument(const QString &argument);
    // A string value of the file: backslash, newline, tab and carriage return escaped, a leading
    // blank as \s; empty when the value holds any other control character.
    static QString escapeValue(const QString &value);

    // The line edits of mimeapps.list: the id put first in the type's line of "Default
    // Applications" and of "Added Associations" (lines and groups made when missing), and
    // taken out again (a line left empty goes, and so does a group left without entries).
    // Every other byte stays.
    static QByteArray withAssociation(const QByteArray &list, const QByteArray &type, const QByteArray &id);
    static QByteArray withoutAssociation(const QByteArray &list, const QByteArray &type, const QByteArray &id);

private:
    AssociateIPA() = default;
};
