#pragma once
// What the page command tables reach in the running program: the window hooks and the front-end services.
struct ZMMainCommandServices;

// Installs the page command tables and fills the desktop's services; once, at start-up.
void zmWirePageCommands();
// The desktop rows that reach the transfer and device front end (downloads, uploads, local files, the app
// center, the container log). Each row is one assignment; rows whose service is not built stay empty and
// answer as unavailable.
void zmWireFrontEndServices(ZMMainCommandServices& s);
