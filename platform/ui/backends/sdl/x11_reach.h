#pragma once

#include <string>

// Why the X display named Display (DISPLAY's form: [host]:number[.screen], or a socket path) cannot be
// reached now; empty when a connection opens. The reason is the system's for a socket that cannot be
// connected, or the server's own refusal.
std::string QvDisplayUnreachableReason(const std::string& Display);
