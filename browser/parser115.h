#pragma once

#include <QObject>
#include <QString>

class AddressParser;

// Share links of the 115 service: the status document's address is read from the share
// page's text or, when that fails and an account is set, from the page the login leads to.
class Parser115 : public QObject
{
    Q_OBJECT
public:
    explicit Parser115(AddressParser *parent);

    bool parse(QString &link);

    // The pieces of the resolution that read text (no page involved).
    static QString statusPathFromSharePage(const QString &html); // empty when not found
    static QString argumentFromLoginPage(const QString &html); // empty when not found
    static QString linkFromStatusDocument(const QString &text); // empty when not one

private:
    bool readSharePage(QString &link);
    bool login(QString &link);
    bool readStatusDocument(QString &link);

    AddressParser *m_parser;
    QString m_savedLink;
};
