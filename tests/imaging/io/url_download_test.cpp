// Loads through a local HTTP server started by the test: pictures equal to file loads, redirects, errors,
// aborts, servers that send more than they announce or no length at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/url_download.h"
#include "tests/wait_until.h"
#include "io_test_util.h"

namespace {

const char* kServer = R"PY(
import http.server, os, sys, time
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def body(self, name):
        with open(os.path.join(root, name), 'rb') as f: return f.read()
    def do_GET(self):
        p = self.path
        if p.startswith('/pic/'):
            b = self.body(p[5:]); self.send_response(200)
            self.send_header('Content-Type', 'image/png' if p.endswith('.png') else 'image/jpeg')
            self.send_header('Content-Length', str(len(b))); self.end_headers(); self.wfile.write(b)
        elif p == '/page':
            b = b'<html><body>Not found, sorry</body></html>'; self.send_response(200)
            self.send_header('Content-Type', 'text/html'); self.send_header('Content-Length', str(len(b)))
            self.end_headers(); self.wfile.write(b)
        elif p == '/moved':
            self.send_response(302); self.send_header('Location', '/pic/a.png'); self.end_headers()
        elif p == '/nolength':
            b = self.body('a.png'); self.send_response(200); self.send_header('Connection', 'close'); self.end_headers()
            self.wfile.write(b); self.wfile.flush(); self.close_connection = True
        elif p == '/toolong':
            b = self.body('a.png'); self.send_response(200)
            self.send_header('Content-Length', '100'); self.end_headers(); self.wfile.write(b)
        elif p == '/slow':
            self.send_response(200); self.send_header('Content-Length', '10000000'); self.end_headers()
            for i in range(1000):
                self.wfile.write(b'x' * 1000); self.wfile.flush(); time.sleep(0.05)
        else:
            self.send_error(404)
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

class UrlDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvio::HaveTool("python3")) GTEST_SKIP() << "python3 is needed for the local server";
    Dir = qvio::TempDir();
    qvio::WriteText(Dir + "/server.py", kServer);
    // Pictures written by our writers; the comparison is between a file load and an address load.
    TQuillotIO IO;
    auto B = qvio::MakeRGB(40, 30);
    IO.AttachQxBitmap(B.get());
    IO.SaveToFile(Dir + "/a.png");
    IO.SaveToFile(Dir + "/b.jpg");
    int Out[2];
    ASSERT_EQ(pipe(Out), 0);
    Pid = fork();
    if (Pid == 0) {
      dup2(Out[1], 1);
      close(Out[0]);
      execlp("python3", "python3", (Dir + "/server.py").c_str(), Dir.c_str(), nullptr);
      _exit(127);
    }
    close(Out[1]);
    // The port, up to its line's end (the line may come in more than one piece).
    std::string Port;
    char C;
    while (read(Out[0], &C, 1) == 1 && C != '\n') Port += C;
    close(Out[0]);
    ASSERT_FALSE(Port.empty()) << "the local server did not start";
    Base = "http://127.0.0.1:" + Port;
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (!Dir.empty()) qvio::Shell("rm -rf " + Dir);
  }
  std::string Dir, Base;
  pid_t Pid = -1;
};

}  // namespace

TEST_F(UrlDownload, PicturesLoadAsFromFiles) {
  for (const char* Name : {"a.png", "b.jpg"}) {
    TQxBitmap FromFile, FromUrl;
    TQuillotIO F, U;
    F.AttachQxBitmap(&FromFile);
    U.AttachQxBitmap(&FromUrl);
    F.LoadFromFile(Dir + "/" + Name);
    std::vector<int32_t> Percents;
    U.OnProgress = [&](TObject*, int32_t P) { Percents.push_back(P); };
    U.LoadFromFile(Base + "/pic/" + Name);
    ASSERT_FALSE(U.Aborting) << Name << ": " << QxDownloadError();
    EXPECT_EQ(qvio::RgbOf(FromUrl), qvio::RgbOf(FromFile)) << Name;
    ASSERT_FALSE(Percents.empty());
  }
  // A redirect is followed.
  TQxBitmap B;
  TQuillotIO IO;
  IO.AttachQxBitmap(&B);
  IO.LoadFromFile(Base + "/moved");
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(B.Width(), 40);
  // No content length: read to the end of the connection.
  IO.LoadFromFile(Base + "/nolength");
  EXPECT_FALSE(IO.Aborting);
}

TEST_F(UrlDownload, FailuresAreReportedNeverRaised) {
  TMemoryStream M;
  std::string Ext;
  struct Case {
    std::string Url;
    bool Took;
  } cases[] = {{Base + "/missing.png", false},  // 404
               {"http://127.0.0.1:1/x.png", false},  // nothing listens
               {"ftp://127.0.0.1:1/x.png", false},   // nothing listens
               {"gopher://127.0.0.1/x", false},
               {"http://127.0.0.1", false},          // no path
               {"http://user@127.0.0.1/x", false}};  // a user without a password
  for (const Case& c : cases) {
    M.Clear();
    EXPECT_EQ(QxDownloadURL(c.Url, M, "", "", "", nullptr, nullptr, nullptr, Ext), c.Took) << c.Url;
  }
  // A server that sends more than it announced is not read past its announcement.
  M.Clear();
  EXPECT_TRUE(QxDownloadURL(Base + "/toolong", M, "", "", "", nullptr, nullptr, nullptr, Ext));
  EXPECT_EQ(M.Size(), 100);
  // The content type's subtype.
  M.Clear();
  EXPECT_TRUE(QxDownloadURL(Base + "/pic/a.png", M, "", "", "", nullptr, nullptr, nullptr, Ext));
  EXPECT_EQ(Ext, "png");
  // The size limit holds whatever the server says.
  int64_t Keep = QxMaxDownloadSize;
  QxMaxDownloadSize = 50;
  M.Clear();
  QxDownloadURL(Base + "/pic/a.png", M, "", "", "", nullptr, nullptr, nullptr, Ext);
  EXPECT_EQ(M.Size(), 50);
  QxMaxDownloadSize = Keep;
  // A failed load through the component sets Aborting.
  TQxBitmap B;
  TQuillotIO IO;
  IO.AttachQxBitmap(&B);
  IO.LoadFromFile(Base + "/missing.png");
  EXPECT_TRUE(IO.Aborting);
  // A body that is no picture ends the work too: a caller waiting for OnFinishWork hears of it.
  int Finished = 0;
  IO.OnFinishWork = [&](TObject*) { ++Finished; };
  IO.LoadFromFile(Base + "/page");
  EXPECT_TRUE(IO.Aborting);
  EXPECT_EQ(Finished, 1);
}

// An ftp server of the test's own, with a user who logs in with a password.
TEST_F(UrlDownload, FtpAddressesDownloadLikeHttp) {
  if (std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pyftpdlib is needed";
  qvio::WriteText(Dir + "/ftp.py", R"PY(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer(); a.add_user('quill', 'secret', sys.argv[1], perm='elr')
h = FTPHandler; h.authorizer = a; h.passive_ports = None
s = FTPServer(('127.0.0.1', 0), h)
print(s.socket.getsockname()[1], flush=True)
s.serve_forever()
)PY");
  int Out[2];
  ASSERT_EQ(pipe(Out), 0);
  pid_t Ftp = fork();
  if (Ftp == 0) {
    dup2(Out[1], 1);
    close(Out[0]);
    execl("/usr/bin/python3", "python3", (Dir + "/ftp.py").c_str(), Dir.c_str(), nullptr);
    _exit(127);
  }
  close(Out[1]);
  std::string Port;
  char C;
  while (read(Out[0], &C, 1) == 1 && C != '\n') Port += C;
  close(Out[0]);
  ASSERT_FALSE(Port.empty()) << "the ftp server did not start";
  qvio::Shell("cp " + Dir + "/b.jpg " + Dir + "/b.JPG");
  const std::string Root = "ftp://quill:secret@127.0.0.1:" + Port + "/";

  TMemoryStream M;
  std::string Ext;
  EXPECT_TRUE(QxDownloadURL(Root + "b.JPG", M, "", "", "", nullptr, nullptr, nullptr, Ext)) << QxDownloadError();
  EXPECT_EQ(Ext, "jpg");
  EXPECT_EQ(M.Size(), static_cast<int64_t>(qvio::ReadFile(Dir + "/b.jpg").size()));
  M.Clear();
  EXPECT_FALSE(QxDownloadURL(Root + "absent.png", M, "", "", "", nullptr, nullptr, nullptr, Ext));
  EXPECT_FALSE(QxDownloadURL("ftp://quill:wrong@127.0.0.1:" + Port + "/a.png", M, "", "", "", nullptr, nullptr, nullptr, Ext));
  // Through the component the picture equals the file's.
  TQxBitmap FromFile, FromUrl;
  TQuillotIO F, U;
  F.AttachQxBitmap(&FromFile);
  U.AttachQxBitmap(&FromUrl);
  F.LoadFromFile(Dir + "/a.png");
  U.LoadFromFile(Root + "a.png");
  EXPECT_FALSE(U.Aborting) << QxDownloadError();
  EXPECT_EQ(qvio::RgbOf(FromUrl), qvio::RgbOf(FromFile));
  kill(Ftp, SIGTERM);
  waitpid(Ftp, nullptr, 0);
}

TEST_F(UrlDownload, AbortStopsASlowTransfer) {
  TMemoryStream M;
  std::string Ext;
  std::atomic<bool> Abort{false};
  // Aborted from another thread once the body has started to arrive.
  std::atomic<bool> Arriving{false};
  std::thread Stopper([&] {
    qvtest::WaitUntil([&] { return Arriving.load(); });
    Abort = true;
  });
  bool Took = QxDownloadURL(Base + "/slow", M, "", "", "", [&](TObject*, int32_t) { Arriving = true; }, nullptr, &Abort,
                            Ext);
  Arriving = true;
  Stopper.join();
  EXPECT_TRUE(Took) << QxDownloadError();
  EXPECT_GT(M.Size(), 0);
  // The server sends 1000 bytes every 50 ms, a million in all (of the 10 million it announces): the abort
  // came long before the end, however slowly this machine ran meanwhile.
  EXPECT_LT(M.Size(), 1000000);
}
