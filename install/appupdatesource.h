#pragma once

class InstalledAppInfo;

// Where the package of an installed app's update comes from: the store's link, a download in
// the download list, a downloaded package or a new download. The installed-app list hands the
// store side's one to its rows; without one no update can start.
class AppUpdateSource
{
public:
    virtual ~AppUpdateSource() = default;

    // Starts the road of the row's update without waiting: the link request goes out and its
    // answer carries the update on. The row has set its resolving state. The road ends in the
    // row's updateError, or in the package it hands to the install queue.
    virtual void beginUpdate(InstalledAppInfo *app) = 0;
};
