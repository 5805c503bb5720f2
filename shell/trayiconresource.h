#pragma once

// Registers the tray icon's resource collection (":/Images/system_tray.png") and returns 1.
// A static initialiser registered it before main already; a second registration does nothing.
int registerTrayIconResource();
