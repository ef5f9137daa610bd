#pragma once
// Standard error belongs to the program's own few fatal messages: Qt's and
// Chromium's diagnostics do not go there.

namespace fw::qt {

// Drops every message of Qt's logging (Chromium's is held back by the
// --log-level switch that the backend passes).
void quiet_toolkit_logging();

}  // namespace fw::qt
