#pragma once

#include <QWebEngineUrlRequestInterceptor>

// Refuses the web engine's requests that the network policy does not let out: those whose
// proxy, named by the rule, the program cannot use.
class PolicyRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
