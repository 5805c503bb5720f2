#pragma once

#include <QObject>

// Stands in for the usage statistics ("userInfo"): the two values the feedback address uses.
class FakeUserInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString macAddress MEMBER m_macAddress NOTIFY macAddressChanged)
    Q_PROPERTY(QString partners MEMBER m_partners NOTIFY partnersChanged)
public:
    using QObject::QObject;

signals:
    void macAddressChanged();
    void partnersChanged();

private:
    QString m_macAddress = QStringLiteral("00-11-22-33-44-55");
    QString m_partners = QStringLiteral("varnel");
};
