#pragma once
// The page's updater commands:
//   "plugin:updater|check" {}: null when the running version is the newest, else
//     {rid, currentVersion, version, date, body, rawJson}.
//   "plugin:updater|download_and_install" {rid, onEvent}: downloads the package beside the
//     program, reporting {event: "Started", data: {contentLength}}, {event: "Progress",
//     data: {chunkLength}} and {event: "Finished"} on the page channel `onEvent`, checks its
//     signature against the update key and installs it over the program's file. The page
//     then asks for a restart ("plugin:process|restart").
// The endpoint and key come from the configuration; MARVOLT_UPDATE_ENDPOINT and
// MARVOLT_UPDATE_PUBKEY replace them (another process of the same user could replace the
// program's file anyway), MARVOLT_UPDATE_STALL_MS shortens the 30 s stall limit and
// MARVOLT_UPDATE_MAX_PACKAGE_MIB replaces the 256 MiB package limit (tests only).

#include "shell/plugins.hpp"

namespace marvolt::shell::updater {

void add_rows(PluginTable& table);

}  // namespace marvolt::shell::updater
