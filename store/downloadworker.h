#pragma once

#include <QObject>

#include <functional>

class CurlMulti;
class QObject;

// The download engine's worker thread: it owns the transfer engine through which every range
// is fetched and the transfers that write what arrives, so that a busy GUI thread never
// holds a download back. Created on first use; ended when the application object goes.
class DownloadWorker
{
public:
    // GUI thread. Runs job on the worker thread, which then owns what the job creates under
    // home(); the job runs after every job posted before it.
    static void post(std::function<void()> job);
    // GUI thread. Runs job on the GUI thread, in order with the worker's other reports.
    static void report(std::function<void()> job);

    // Worker thread only.
    static CurlMulti *multi();
    static QObject *home();

private:
    DownloadWorker() = delete;
};
