#include "platform/ui/backends/sdl/x11_reach.h"

#include <X11/Xlib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Connects to the display's socket: the local one for ":N" and "unix:N", TCP port 6000 + N for a host.
// Returns the connected socket, or -1 with Why saying what failed.
int ConnectTo(const std::string& Display, std::string& Why) {
  const size_t Colon = Display.rfind(':');
  if (Colon == std::string::npos) return Why = "it is not of the form host:number", -1;
  const std::string Host = Display.substr(0, Colon);
  const std::string Rest = Display.substr(Colon + 1);
  size_t Digits = 0;
  while (Digits < Rest.size() && Rest[Digits] >= '0' && Rest[Digits] <= '9') ++Digits;
  if (Digits == 0 || Digits > 6) return Why = "it names no display number", -1;
  const int Number = std::stoi(Rest.substr(0, Digits));
  if (Host.empty() || Host == "unix" || Host[0] == '/') {
    const std::string Path = Host.empty() || Host == "unix" ? "/tmp/.X11-unix/X" + std::to_string(Number) : Host + ":" + Rest.substr(0, Digits);
    const int S = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (S < 0) return Why = std::strerror(errno), -1;
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    // The server's abstract socket first, as the X library tries it, then the file.
    for (bool Abstract : {true, false}) {
      const size_t Off = Abstract ? 1 : 0;
      if (Path.size() + Off >= sizeof A.sun_path) break;
      std::memset(A.sun_path, 0, sizeof A.sun_path);
      std::memcpy(A.sun_path + Off, Path.data(), Path.size());
      const socklen_t Len = socklen_t(offsetof(sockaddr_un, sun_path) + Off + Path.size());
      if (connect(S, reinterpret_cast<sockaddr*>(&A), Len) == 0) return S;
    }
    Why = "connecting to " + Path + " failed: " + std::strerror(errno);
    close(S);
    return -1;
  }
  addrinfo Hints{}, *List = nullptr;
  Hints.ai_socktype = SOCK_STREAM;
  const int Err = getaddrinfo(Host.c_str(), std::to_string(6000 + Number).c_str(), &Hints, &List);
  if (Err != 0) return Why = "the host " + Host + " is unknown: " + gai_strerror(Err), -1;
  int S = -1;
  int Last = 0;
  for (addrinfo* I = List; I && S < 0; I = I->ai_next) {
    S = socket(I->ai_family, I->ai_socktype | SOCK_CLOEXEC, I->ai_protocol);
    if (S >= 0 && connect(S, I->ai_addr, I->ai_addrlen) != 0) {
      Last = errno;
      close(S);
      S = -1;
    }
  }
  freeaddrinfo(List);
  if (S < 0) Why = "connecting to " + Host + " port " + std::to_string(6000 + Number) + " failed: " + std::strerror(Last);
  return S;
}

// The server's answer to a connection set-up without authorisation: its reason when it refuses, empty
// when it accepts.
std::string Refusal(int S) {
  const uint8_t Setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (write(S, Setup, sizeof Setup) != ssize_t(sizeof Setup)) return "the server closed the connection";
  uint8_t Head[8];
  size_t Got = 0;
  while (Got < sizeof Head) {
    const ssize_t N = read(S, Head + Got, sizeof Head - Got);
    if (N <= 0) return "the server closed the connection";
    Got += size_t(N);
  }
  if (Head[0] == 1) return {};
  // Failed (0) or asks for more authentication (2): a reason of Head[1] bytes follows the header (0), or
  // fills the additional data (2).
  const size_t Length = Head[0] == 0 ? Head[1] : size_t(Head[6] | (Head[7] << 8)) * 4;
  std::string Reason(Length, '\0');
  Got = 0;
  while (Got < Length) {
    const ssize_t N = read(S, Reason.data() + Got, Length - Got);
    if (N <= 0) break;
    Got += size_t(N);
  }
  Reason.resize(Got);
  while (!Reason.empty() && (Reason.back() == '\0' || Reason.back() == '\n' || Reason.back() == ' ')) Reason.pop_back();
  return "the server refused the connection: " + (Reason.empty() ? std::string("it gave no reason") : Reason);
}

}  // namespace

std::string QvDisplayUnreachableReason(const std::string& Display) {
  if (Display.empty()) return "no display is named";
  // The X library's own connection, with the authorisation the session gives.
  if (::Display* D = XOpenDisplay(Display.c_str())) {
    XCloseDisplay(D);
    return {};
  }
  std::string Why;
  const int S = ConnectTo(Display, Why);
  if (S < 0) return Why;
  Why = Refusal(S);
  close(S);
  // The server takes a connection without authorisation now, where the X library's failed a moment ago.
  return Why.empty() ? "the server did not take the connection" : Why;
}
