// Pieces shared by the files of the real device library.
#pragma once

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/service.h>

#include "socketio.h"

namespace md {

using socketio::aboveStdio;

// Starts relaying between a new socket pair and a service connection; returns the
// caller's end, or -1 (then `service` and `device` are freed).
int startRelay(idevice_t device, service_client_t service, bool ssl);
// Stops every relay and waits for their threads (library unload).
void stopAllRelays();

// Hands out a descriptor that stands for an open AFC client until AFCConnectionOpen
// takes it; returns -1 (and frees both) on failure.
int registerAfcService(idevice_t device, afc_client_t client);
// Frees AFC services whose descriptor the caller closed without opening them.
void dropStaleAfcServices();
void dropAllAfcServices();

} // namespace md
