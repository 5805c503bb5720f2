#pragma once

#include <QObject>

// Stands in for the usage statistics ("userInfo"): the two values the feedback address uses.
class FakeUserInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString macAddress MEMBER m_macAddress CONSTANT)
    Q_PROPERTY(QString partners MEMBER m_partners CONSTANT)
public:
    using QObject::QObject;

private:
    QString m_macAddress = QStringLiteral("00-11-22-33-44-55");
    QString m_partners = QStringLiteral("varnel");
};
