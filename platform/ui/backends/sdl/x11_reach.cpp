#include "platform/ui/backends/sdl/x11_reach.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using TClock = std::chrono::steady_clock;
// Each wait of the probe (a connection, an answer) takes at most this long: a server that takes a
// connection and never answers must not hold up the program.
constexpr std::chrono::milliseconds AnswerTime(1000);

// Waits until S is ready for Events; false when Until passes first.
bool WaitFor(int S, short Events, TClock::time_point Until) {
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - TClock::now()).count();
    pollfd P{S, Events, 0};
    const int R = poll(&P, 1, int(std::max<int64_t>(0, Left)));
    if (R > 0) return true;
    if (R == 0 || errno != EINTR) return false;
  }
}

// Connects the non-blocking socket S to A before Until: 0, or the error.
int ConnectWithin(int S, const sockaddr* A, socklen_t Len, TClock::time_point Until) {
  if (connect(S, A, Len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  if (!WaitFor(S, POLLOUT, Until)) return ETIMEDOUT;
  int Err = 0;
  socklen_t ErrLen = sizeof Err;
  if (getsockopt(S, SOL_SOCKET, SO_ERROR, &Err, &ErrLen) != 0) return errno;
  return Err;
}

int Socket(int Family, int Type, int Protocol) { return socket(Family, Type | SOCK_CLOEXEC | SOCK_NONBLOCK, Protocol); }

// Connects to the display's socket: the local one for ":N" and "unix:N", TCP port 6000 + N for a host.
// Returns the connected non-blocking socket, or -1 with Why saying what failed.
int ConnectTo(const std::string& Display, std::string& Why) {
  const size_t Colon = Display.rfind(':');
  if (Colon == std::string::npos) return Why = "it is not of the form host:number", -1;
  std::string Host = Display.substr(0, Colon);
  const std::string Rest = Display.substr(Colon + 1);
  size_t Digits = 0;
  while (Digits < Rest.size() && Rest[Digits] >= '0' && Rest[Digits] <= '9') ++Digits;
  if (Digits == 0) return Why = "it names no display number", -1;
  if (!Host.empty() && Host.back() == ':' && Host.find('[') == std::string::npos)
    return Why = "\"host::number\" names a DECnet display, which cannot be reached from here", -1;
  const auto Until = TClock::now() + AnswerTime;
  if (Host.empty() || Host == "unix" || Host[0] == '/') {
    const std::string Number = Rest.substr(0, Digits);
    const std::string Path = Host.empty() || Host == "unix" ? "/tmp/.X11-unix/X" + Number : Host + ":" + Number;
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    int Last = 0;
    // The server's abstract socket first, as the X library tries it, then the file; a name too long for
    // one is still tried as the other.
    for (bool Abstract : {true, false}) {
      const size_t Off = Abstract ? 1 : 0;
      if (Path.size() + Off >= sizeof A.sun_path) continue;
      const int S = Socket(AF_UNIX, SOCK_STREAM, 0);
      if (S < 0) return Why = std::strerror(errno), -1;
      std::memset(A.sun_path, 0, sizeof A.sun_path);
      std::memcpy(A.sun_path + Off, Path.data(), Path.size());
      const socklen_t Len = socklen_t(offsetof(sockaddr_un, sun_path) + Off + Path.size());
      Last = ConnectWithin(S, reinterpret_cast<sockaddr*>(&A), Len, Until);
      if (Last == 0) return S;
      close(S);
    }
    Why = Last ? "connecting to " + Path + " failed: " + std::strerror(Last)
               : "the socket name " + Path + " is too long for a local socket";
    return -1;
  }
  // An IPv6 address in brackets, as in "[::1]:0".
  if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
  if (Digits > 5 || std::stoi(Rest.substr(0, Digits)) > 65535 - 6000)
    return Why = "the display number " + Rest.substr(0, Digits) + " is past the last TCP port (65535 - 6000)", -1;
  const int Port = 6000 + std::stoi(Rest.substr(0, Digits));
  addrinfo Hints{}, *List = nullptr;
  Hints.ai_socktype = SOCK_STREAM;
  const int Err = getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &List);
  if (Err != 0) return Why = "the host " + Host + " is unknown: " + gai_strerror(Err), -1;
  int S = -1;
  int Last = 0;
  for (addrinfo* I = List; I && S < 0; I = I->ai_next) {
    S = Socket(I->ai_family, I->ai_socktype, I->ai_protocol);
    if (S < 0) {
      Last = errno;
      continue;
    }
    Last = ConnectWithin(S, I->ai_addr, I->ai_addrlen, Until);
    if (Last != 0) {
      close(S);
      S = -1;
    }
  }
  freeaddrinfo(List);
  if (S < 0) Why = "connecting to " + Host + " port " + std::to_string(Port) + " failed: " + std::strerror(Last);
  return S;
}

// Reads up to Size bytes before Until; the count read, short when the server closes or stays silent.
size_t ReadWithin(int S, uint8_t* Buffer, size_t Size, TClock::time_point Until, bool& Silent) {
  size_t Got = 0;
  Silent = false;
  while (Got < Size) {
    const ssize_t N = read(S, Buffer + Got, Size - Got);
    if (N > 0) {
      Got += size_t(N);
    } else if (N < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(S, POLLIN, Until)) return Silent = true, Got;
    } else {
      break;
    }
  }
  return Got;
}

// The server's text as it may be printed: control characters and broken UTF-8 become '?', line breaks
// and tabs spaces.
std::string Printable(const std::string& Text) {
  std::string Out;
  for (size_t i = 0; i < Text.size();) {
    const uint8_t C = uint8_t(Text[i]);
    size_t Len = C < 0x80 ? 1 : (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : (C & 0xF8) == 0xF0 ? 4 : 0;
    bool Whole = Len > 0 && i + Len <= Text.size();
    for (size_t k = 1; Whole && k < Len; ++k) Whole = (uint8_t(Text[i + k]) & 0xC0) == 0x80;
    // C1 controls come as C2 80..9F.
    const bool Control = C < 0x20 || C == 0x7F || (C == 0xC2 && Whole && uint8_t(Text[i + 1]) < 0xA0);
    if (!Whole) {
      Out += '?';
      ++i;
    } else if (Control) {
      Out += C == '\n' || C == '\r' || C == '\t' ? ' ' : '?';
      i += Len;
    } else {
      Out.append(Text, i, Len);
      i += Len;
    }
  }
  return Out;
}

// The server's answer to a connection set-up without authorisation: its reason when it refuses, empty
// when it accepts. Answered is false when the server said nothing in time or closed the connection.
std::string Refusal(int S, bool& Answered) {
  Answered = false;
  const auto Until = TClock::now() + AnswerTime;
  const uint8_t Setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!WaitFor(S, POLLOUT, Until) || send(S, Setup, sizeof Setup, MSG_NOSIGNAL) != ssize_t(sizeof Setup))
    return "the server closed the connection";
  uint8_t Head[8];
  bool Silent = false;
  if (ReadWithin(S, Head, sizeof Head, Until, Silent) < sizeof Head)
    return Silent ? "the server took the connection but did not answer" : "the server closed the connection";
  Answered = true;
  if (Head[0] == 1) return {};
  if (Head[0] > 2) return "the server does not answer as a display server";
  // Failed (0) or asks for more authentication (2): a reason of Head[1] bytes follows the header (0), or
  // fills the additional data (2). A reason cut short is shown as far as it came.
  const size_t Length = Head[0] == 0 ? Head[1] : size_t(Head[6] | (Head[7] << 8)) * 4;
  std::string Reason(Length, '\0');
  Reason.resize(ReadWithin(S, reinterpret_cast<uint8_t*>(Reason.data()), Length, TClock::now() + AnswerTime, Silent));
  while (!Reason.empty() && (Reason.back() == '\0' || Reason.back() == '\n' || Reason.back() == ' ')) Reason.pop_back();
  return "the server refused the connection: " + (Reason.empty() ? std::string("it gave no reason") : Printable(Reason));
}

}  // namespace

std::string QvDisplayUnreachableReason(const std::string& Display) {
  if (Display.empty()) return "no display is named";
  std::string Why;
  const int S = ConnectTo(Display, Why);
  if (S < 0) return Printable(Why);
  bool Answered = false;
  Why = Refusal(S, Answered);
  close(S);
  if (!Answered || Why.empty()) return Why;
  // The server answers, but refuses a connection without authorisation: the X library's own connection,
  // with the authorisation the session gives, may be taken. It runs only once the server has just
  // answered, as it waits for the answer without a limit.
  if (::Display* D = XOpenDisplay(Display.c_str())) {
    XCloseDisplay(D);
    return {};
  }
  return Why;
}
