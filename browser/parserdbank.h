#pragma once

#include <QObject>
#include <QString>

class AddressParser;

// Share links of the DBank service: the page's own decrypt function, called with the two
// values its script holds, gives the package address.
class ParserDBank : public QObject
{
    Q_OBJECT
public:
    explicit ParserDBank(AddressParser *parent);

    bool parse(QString &link);

    // The script that reads the page's values and calls its decrypt function ('' on failure).
    static QString resolveScript();

private:
    AddressParser *m_parser;
};
