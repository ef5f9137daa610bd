#pragma once
// Standard error belongs to the program's own messages: Qt's and Chromium's
// chatter does not go there, but what Qt calls critical or fatal does.

namespace fw::qt {

// Drops Qt's debug, information and warning messages and writes its critical
// and fatal ones (Chromium's logging is held back by the --log-level switch
// that the backend passes). Until toolkit_started(), a fatal message ends the
// process as a failure to start (see kRunFailurePrefix), naming the cause Qt
// gave in its last warning about its platform (the X connection, the plugin).
void quiet_toolkit_logging();

// Qt's start-up is over: its fatal messages take their own course again.
void toolkit_started();

}  // namespace fw::qt
