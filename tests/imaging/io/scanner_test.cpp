// Scans from the scanner library's own test device, compared with what its command-line scanner
// (scanimage) writes for the same settings; device events, the settings object and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <fstream>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/io_init.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/scanner.h"
#include "io_test_util.h"
#include "platform/base/threads.h"
#include "tests/scanner_test_device.h"
#include "tests/wait_until.h"

namespace {

// A PNM file as scanimage writes it: P4 (1 = black), P5 or P6 with 255 or 65535 as maximum.
struct Pnm {
  int Kind = 0, W = 0, H = 0, Max = 0;
  std::vector<uint8_t> Data;
};
Pnm ReadPnm(const std::vector<uint8_t>& F) {
  Pnm p;
  size_t i = 0;
  auto token = [&]() {
    std::string t;
    while (i < F.size()) {
      if (F[i] == '#') {
        while (i < F.size() && F[i] != '\n') ++i;
      } else if (std::isspace(F[i])) {
        if (!t.empty()) break;
        ++i;
      } else {
        t.push_back(static_cast<char>(F[i++]));
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic.size() != 2 || magic[0] != 'P') return p;
  p.Kind = magic[1] - '0';
  p.W = std::atoi(token().c_str());
  p.H = std::atoi(token().c_str());
  p.Max = p.Kind == 4 ? 1 : std::atoi(token().c_str());
  ++i;  // the single blank after the header
  p.Data.assign(F.begin() + static_cast<std::ptrdiff_t>(std::min(i, F.size())), F.end());
  return p;
}

// What a GUI layer does for TThread::Synchronize: the method is queued for the main thread and its caller
// waits until the main thread has run it. Installed for one test.
class TMainQueue {
 public:
  TMainQueue() {
    TThread::GetSynchronizeHook(FOldHook, FOldServe, FOldServeFrom);
    TThread::SetSynchronizeHook([this](const TThread::TThreadMethod& M) { Wait(M); }, [this] { Serve(); });
  }
  ~TMainQueue() { TThread::SetSynchronizeHook(FOldHook, FOldServe, FOldServeFrom); }
  TMainQueue(const TMainQueue&) = delete;
  TMainQueue& operator=(const TMainQueue&) = delete;
  // A thread waits in Synchronize.
  bool Waiting() {
    std::lock_guard<std::mutex> l(FLock);
    return !FQueue.empty();
  }
  void Serve() {
    std::unique_lock<std::mutex> l(FLock);
    while (!FQueue.empty()) {
      TTask* t = FQueue.front();
      FQueue.pop_front();
      l.unlock();
      (*t->Method)();
      l.lock();
      t->Done = true;
      FDone.notify_all();
    }
  }

 private:
  struct TTask {
    const TThread::TThreadMethod* Method;
    bool Done = false;
  };
  void Wait(const TThread::TThreadMethod& M) {
    TTask t{&M};
    std::unique_lock<std::mutex> l(FLock);
    FQueue.push_back(&t);
    FDone.wait(l, [&] { return t.Done; });
  }
  std::mutex FLock;
  std::condition_variable FDone;
  std::deque<TTask*> FQueue;
  // The hook in place before this one (the UI layer's, when it is linked in): later tests get it back.
  TThread::TSynchronizeHook FOldHook;
  std::function<void()> FOldServe;
  TThread::TServeFrom FOldServeFrom;
};

// Ends the test program with a message when a test is still running after a deadline only a hang reaches.
class TWatchdog {
 public:
  explicit TWatchdog(std::string What) {
    FDog = std::async(std::launch::async, [f = FDone.get_future(), What] {
      if (f.wait_for(qvtest::kHangDeadline) == std::future_status::ready) return;
      std::fprintf(stderr, "hang: %s\n", What.c_str());
      std::abort();
    });
  }
  ~TWatchdog() { FDone.set_value(); }

 private:
  std::promise<void> FDone;
  std::future<void> FDog;
};


// Runs a test's scans in a fresh process (the test binary run again for this test alone); Fn's failed
// expectations fail the test. The test device cancels its reader thread at the end of every scan, and now
// and then the cancel lands while that thread holds a lock of the process (the dynamic loader's, the heap's):
// the next scan, or the scanner library's exit, then waits forever. A hang while one of those locks stays
// held is taken for that and tried again, in a fresh process (the check sees that a lock is held, not who
// holds it); a hang with those locks free is the test's own and fails at once.
void ScanInChild(const std::function<void()>& Fn, const std::string& What, int Tries = 3) {
  constexpr int kLocksHeld = 3;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int attempt = 1; attempt <= Tries; ++attempt) {
    int status = -1;
    const auto child = [&] {
      // Made now: at the deadline, making a thread may itself need a lock that is held for good.
      static std::atomic<bool> look{false}, locksFree{false};
      std::thread([] {
        while (!look) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD)) dlclose(libc);
        dl_iterate_phdr([](dl_phdr_info*, size_t, void*) { return 1; }, nullptr);
        (void)mallinfo2();
        free(malloc(1 << 20));  // a sanitizer's own heap, which the call above does not reach
        locksFree = true;
      }).detach();
      std::thread([What] {
        std::this_thread::sleep_for(qvtest::kHangDeadline);
        look = true;
        for (int i = 0; i < 200 && !locksFree; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!locksFree) std::_Exit(kLocksHeld);
        qvio::WriteStderr("hang: " + What + "\n");
        qvio::TellFailuresOnStderr();
        qvio::RemoveOwnScratch();
        std::_Exit(2);
      }).detach();
      Fn();
      qvio::TellFailuresOnStderr();
      qvio::RemoveOwnScratch();
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    const auto ended = [&status](int S) {
      status = S;
      return WIFEXITED(S) && (WEXITSTATUS(S) == 0 || WEXITSTATUS(S) == kLocksHeld);
    };
    EXPECT_EXIT(child(), ended, "") << What;
    if (status == -1) continue;  // a child passing over the attempts before its own
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == kLocksHeld)) return;
    std::fprintf(stderr, "%s: the scanner library hung holding a lock of the process (attempt %d of %d)\n",
                 What.c_str(), attempt, Tries);
  }
  ADD_FAILURE() << What << ": hung " << Tries << " times";
}

class Scanner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only the test device: nothing probes the machine for real scanners.
    Dir = qvio::TempDir();
    qvio::WriteText(Dir + "/dll.conf", "test\n");
    qvio::WriteText(Dir + "/test.conf", "number_of_devices 2\n");
    setenv("SANE_CONFIG_DIR", Dir.c_str(), 1);
    qvtest::PinScannerTestBackend();
  }
  static void TearDownTestSuite() { qvio::Shell("rm -rf " + Dir); }
  void SetUp() override {
    TQxWia probe(nullptr);
    const auto devices = probe.Devices();
    bool found = false;
    for (const auto& d : devices) found |= d.Name == "test:0";
    if (!found) GTEST_SKIP() << "the scanner library's test device is not installed";
  }
  // What scanimage writes for the same settings.
  // The test device's reader thread is cancelled at the end of every scan; now and then the cancel lands while
  // that thread frees its memory and scanimage waits for it forever (seen under load, about once in 600 scans).
  // So scanimage runs under a time limit and is tried again.
  static Pnm Reference(const std::string& Args) {
    const std::string out = Dir + "/ref.pnm";
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (qvio::Shell("SANE_CONFIG_DIR=" + Dir + " timeout -s KILL 30 scanimage -d test:0 --format=pnm " + Args +
                      " > " + out) == 0)
        break;
    }
    return ReadPnm(qvio::ReadFile(out));
  }
  static inline std::string Dir;
};

}  // namespace

TEST_F(Scanner, ScansEqualWhatScanimageWrites) {
  if (!qvio::HaveTool("scanimage")) GTEST_SKIP() << "scanimage (sane-utils) is needed for the reference";
  struct Case {
    const char* Args;
    std::vector<std::pair<std::string, std::string>> Options;
    TQxPixelFormat Format;
  };
  const Case cases[] = {
      {"--mode Color --test-picture 'Color pattern' --resolution 40",
       {{"mode", "Color"}, {"test-picture", "Color pattern"}, {"resolution", "40"}}, TQxPixelFormat::qx24RGB},
      {"--mode Color --three-pass=yes --test-picture 'Color pattern' --resolution 30",
       {{"mode", "Color"}, {"three-pass", "yes"}, {"test-picture", "Color pattern"}, {"resolution", "30"}},
       TQxPixelFormat::qx24RGB},
      {"--mode Gray --test-picture Grid --resolution 40",
       {{"mode", "Gray"}, {"test-picture", "Grid"}, {"resolution", "40"}}, TQxPixelFormat::qx8g},
      {"--mode Gray --depth 1 --test-picture Grid --resolution 40",
       {{"mode", "Gray"}, {"depth", "1"}, {"test-picture", "Grid"}, {"resolution", "40"}}, TQxPixelFormat::qx1g},
      {"--mode Color --depth 16 --test-picture 'Color pattern' --resolution 20",
       {{"mode", "Color"}, {"depth", "16"}, {"test-picture", "Color pattern"}, {"resolution", "20"}},
       TQxPixelFormat::qxRGB48},
  };
  // The references are made before the scans' deadline starts: scanimage is tried again when it hangs.
  std::vector<Pnm> refs;
  for (const Case& c : cases) {
    refs.push_back(Reference(c.Args));
    ASSERT_GT(refs.back().W, 0) << c.Args;
  }
  ScanInChild(
      [&] {
        for (const Case& c : cases) {
          const Pnm& ref = refs[size_t(&c - cases)];
          TQxBitmap B;
          TQuillotIO IO(&B);
          ASSERT_TRUE(IO.Acquire("test:0", c.Options)) << c.Args << ": " << IO.Params->ReadError;
          EXPECT_FALSE(IO.Aborting);
          ASSERT_EQ(B.PixelFormat(), c.Format) << c.Args;
          ASSERT_EQ(B.Width(), ref.W) << c.Args;
          ASSERT_EQ(B.Height(), ref.H) << c.Args;
          EXPECT_EQ(IO.Params->Width, ref.W);
          std::vector<uint8_t> ours;
          for (int32_t y = 0; y < B.Height(); ++y) {
            const uint8_t* row = B.Scanline(y);
            switch (c.Format) {
              case TQxPixelFormat::qx24RGB:
                for (int32_t x = 0; x < B.Width(); ++x)
                  ours.insert(ours.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
                break;
              case TQxPixelFormat::qx8g: ours.insert(ours.end(), row, row + B.Width()); break;
              case TQxPixelFormat::qx1g:
                for (int32_t i = 0; i < (B.Width() + 7) / 8; ++i) ours.push_back(uint8_t(~row[i]));
                if (B.Width() & 7) ours.back() &= uint8_t(0xFF00 >> (B.Width() & 7));
                break;
              case TQxPixelFormat::qxRGB48: {
                // PNM holds 16-bit samples big-endian, red first.
                const auto* s = reinterpret_cast<const uint16_t*>(row);
                for (int32_t x = 0; x < B.Width(); ++x)
                  for (int ch : {2, 1, 0})
                    ours.insert(ours.end(), {uint8_t(s[3 * x + ch] >> 8), uint8_t(s[3 * x + ch])});
                break;
              }
              default: break;
            }
          }
          std::vector<uint8_t> want = ref.Data;
          if (c.Format == TQxPixelFormat::qx1g && (ref.W & 7))
            for (int32_t y = 0; y < ref.H; ++y) want[(y + 1) * ((ref.W + 7) / 8) - 1] &= uint8_t(0xFF00 >> (ref.W & 7));
          EXPECT_EQ(ours, want) << c.Args;
          if (&c == &cases[0]) {
            // The picture as the user gets it.
            std::filesystem::create_directories("screenshots");
            TQxBitmap copy;
            copy.AssignFrom(&B);
            TQuillotIO out(&copy);
            out.SavePngFile("screenshots/scanner_color_pattern.png");
            // Not a blank picture: the pattern has many colours.
            std::set<std::vector<uint8_t>> colours;
            for (size_t i = 0; i + 2 < ours.size(); i += 3) colours.insert({ours[i], ours[i + 1], ours[i + 2]});
            EXPECT_GT(colours.size(), 8u);
          }
        }
      },
      "scans against scanimage");
}

// A picture kept in a platform bitmap (a view's own) holds 16-bit gray as 8-bit: a 16-bit gray scan into it
// keeps the samples' high bytes, and nothing is written past a row.
TEST_F(Scanner, SixteenBitGrayIntoAPlatformBitmapKeepsTheHighBytes) {
  if (!qvio::HaveTool("scanimage")) GTEST_SKIP() << "scanimage (sane-utils) is needed for the reference";
  const Pnm ref = Reference("--mode Gray --depth 16 --test-picture 'Color pattern' --resolution 25");
  ASSERT_EQ(ref.Max, 65535);
  ScanInChild(
      [&] {
        TQxWia wia(nullptr);
        TQxBitmap B;
        B.SetLocation(TQxLocation::qxTBitmap);
        const std::vector<std::pair<std::string, std::string>> options = {
            {"mode", "Gray"}, {"depth", "16"}, {"test-picture", "Color pattern"}, {"resolution", "25"}};
        ASSERT_TRUE(wia.Scan("test:0", B, options)) << wia.LastError;
        ASSERT_EQ(B.PixelFormat(), TQxPixelFormat::qx8g);
        ASSERT_EQ(B.Width(), ref.W);
        ASSERT_EQ(B.Height(), ref.H);
        std::vector<uint8_t> ours, want;
        for (int32_t y = 0; y < B.Height(); ++y) ours.insert(ours.end(), B.Scanline(y), B.Scanline(y) + B.Width());
        for (size_t i = 0; i + 1 < ref.Data.size(); i += 2) want.push_back(ref.Data[i]);  // big-endian: high first
        EXPECT_EQ(ours, want);
        EXPECT_GT(std::set<uint8_t>(want.begin(), want.end()).size(), 4u) << "a picture of several grays";
      },
      "a 16-bit gray scan");
}

TEST_F(Scanner, ParametersAndProgressOfAScan) {
  ScanInChild(
      [&] {
        TQxBitmap B;
        TQuillotIO IO(&B);
        std::vector<int32_t> seen;
        IO.OnProgress = [&](TObject*, int32_t per) { seen.push_back(per); };
        ASSERT_TRUE(IO.Acquire("test:1", {{"mode", "Color"}, {"resolution", "25"}, {"test-picture", "Solid white"}}));
        EXPECT_EQ(IO.Params->DpiX, 25);
        EXPECT_EQ(IO.Params->DpiY, 25);
        EXPECT_EQ(IO.Params->BitsPerSample, 8);
        EXPECT_EQ(IO.Params->SamplesPerPixel, 3);
        EXPECT_EQ(IO.Params->Height, B.Height());
        EXPECT_EQ(B.GetPixel24(B.Width() / 2, B.Height() / 2), (TQxRGB{255, 255, 255}));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        // A handler of OnAcquireBitmap may take the picture itself.
        TQxBitmap before;
        before.AssignFrom(&B);
        IO.OnAcquireBitmap = [](TObject*, TQxBitmap*, bool& Handled) { Handled = true; };
        ASSERT_TRUE(IO.Acquire("test:0", {{"mode", "Gray"}, {"resolution", "10"}}));
        EXPECT_EQ(B.Width(), before.Width());
        EXPECT_EQ(B.PixelFormat(), TQxPixelFormat::qx24RGB);
      },
      "a scan and its parameters");
}

TEST_F(Scanner, FailuresSayWhy) {
  ScanInChild(
      [&] {
        struct Case {
          std::string Device;
          std::vector<std::pair<std::string, std::string>> Options;
          const char* Text;
        };
        const Case cases[] = {{"test:9", {}, "cannot be opened"},
                              {"test:0", {{"no-such-option", "1"}}, "has no option"},
                              {"test:0", {{"resolution", "many"}}, "takes a number"},
                              {"test:0", {{"mode", "Infrared"}}, "does not take"}};
        for (const Case& c : cases) {
          TQxBitmap B;
          TQuillotIO IO(&B);
          bool finished = false;
          IO.OnFinishWork = [&](TObject*) { finished = true; };
          EXPECT_FALSE(IO.Acquire(c.Device, c.Options));
          EXPECT_TRUE(IO.Aborting);
          EXPECT_TRUE(finished);
          EXPECT_NE(IO.Params->ReadError.find(c.Text), std::string::npos) << IO.Params->ReadError;
          EXPECT_EQ(B.Width(), 0);
        }
        // Setting Aborting from the progress handler stops the transfer. The handler waits for the last report of
        // the transfer, when the test device has sent the whole picture: cancelled while its reader thread still
        // runs, the test device kills that thread on the spot, and now and then it dies holding a lock of the C
        // library (the loader's, the locale's), so that the process hangs at its next library unload or at exit.
        TQxBitmap B;
        TQuillotIO IO(&B);
        IO.OnProgress = [&](TObject*, int32_t per) {
          if (per >= 100) IO.Aborting = true;
        };
        EXPECT_FALSE(IO.Acquire("test:0", {{"mode", "Color"}, {"resolution", "100"}}));
        EXPECT_NE(IO.Params->ReadError.find("cancelled"), std::string::npos) << IO.Params->ReadError;
      },
      "failed scans");
}

// A transfer's progress handler that frees what scans: the component, whose scanner object goes with it, or
// a scanner object of the caller's own. The scan stops there without touching either again; the component's
// says so by raising, as its loads do. The handler frees at the transfer's last report, once the test device
// has sent the whole picture (see FailuresSayWhy).
TEST_F(Scanner, AProgressHandlerMayFreeWhatScans) {
  ScanInChild(
      [&] {
        for (const bool component : {true, false}) {
          SCOPED_TRACE(component ? "the component frees" : "the scanner object frees");
          TQxBitmap B;
          bool fired = false, raised = false, scanned = true;
          try {
            if (component) {
              auto* io = new TQuillotIO(&B);
              io->OnProgress = [io, f = &fired](TObject*, int32_t per) {
                bool* F = f;  // read before the closure goes with the component
                if (per < 100 || *F) return;
                *F = true;
                delete io;
              };
              scanned = io->Acquire("test:0", {{"mode", "Color"}, {"resolution", "25"}});
            } else {
              auto* wia = new TQxWia(nullptr);
              wia->OnTransferProgress = [wia, f = &fired](int32_t per) {
                bool* F = f;
                if (per < 100 || *F) return true;
                *F = true;
                delete wia;
                return true;
              };
              scanned = wia->Scan("test:0", B, {{"mode", "Color"}, {"resolution", "25"}});
            }
          } catch (const EAbort&) {
            raised = true;
          }
          EXPECT_TRUE(fired) << "no progress was reported";
          if (component) {
            EXPECT_TRUE(raised) << "the scan went on as if nothing happened";
          } else {
            EXPECT_FALSE(scanned) << "a scan cut short said it succeeded";
          }
        }
      },
      "scans whose handler frees what scans");
}

// A handler of the scanned picture that frees the component, whether or not it took the picture: the scan
// stops there by raising, touching nothing of the component again.
TEST_F(Scanner, APictureHandlerMayFreeTheComponent) {
  ScanInChild(
      [&] {
        for (const bool took : {false, true}) {
          SCOPED_TRACE(took ? "the handler took the picture" : "the handler left the picture");
          TQxBitmap B;
          auto* io = new TQuillotIO(&B);
          bool fired = false, finished = false;
          io->OnFinishWork = [f = &finished](TObject*) { *f = true; };
          io->OnAcquireBitmap = [io, took, f = &fired](TObject*, TQxBitmap*, bool& Handled) {
            bool* F = f;  // read before the closure goes with the component
            const bool Took = took;
            *F = true;
            delete io;
            Handled = Took;
          };
          EXPECT_THROW(io->Acquire("test:0", {{"mode", "Gray"}, {"resolution", "10"}}), EAbort);
          EXPECT_TRUE(fired) << "the picture's handler was not called";
          EXPECT_FALSE(finished) << "the freed component finished its work";
        }
      },
      "scans whose picture's handler frees the component");
}

TEST_F(Scanner, DeviceEventsReachTheHandler) {
  TQuillotIO IO;
  TQxWia* wia = IO.GetWIAParams();
  ASSERT_EQ(wia, IO.GetWIAParams());
  ASSERT_TRUE(wia->DeviceManager());
  int calls = 0;
  TObject* sender = nullptr;
  wia->OnItemsTreeUpdated = [&](TObject* S) { ++calls, sender = S; };
  struct Case {
    TQxGUID Event;
    uint8_t Kind;
  };
  const TQxGUID other{0x4C8F4EF5, 0xE14F, 0x11D2, {0, 0, 0, 0, 0, 0, 0, 1}};
  for (const Case& c : {Case{WIA_EVENT_TREE_UPDATED, 1}, Case{WIA_EVENT_ITEM_CREATED, 2},
                        Case{WIA_EVENT_ITEM_DELETED, 3}}) {
    EXPECT_EQ(wia->EventCallback(0)->ImageEventCallback(c.Event), 0);
    EXPECT_EQ(wia->LastEventKind, c.Kind);
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sender, wia);
  // Any other event changes nothing.
  wia->EventCallback(1)->ImageEventCallback(other);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(wia->LastEventKind, 3);
  // An unchanged device list reports nothing.
  wia->CheckDevices();
  EXPECT_EQ(calls, 3);
  wia->OnItemsTreeUpdated = nullptr;
  wia->EventCallback(2)->ImageEventCallback(WIA_EVENT_TREE_UPDATED);
  EXPECT_EQ(wia->LastEventKind, 1);
}

// Setting the handler never waits for a call running on another thread: a handler that waits for the
// thread setting it (as one that hands its work to the GUI thread and waits for it does) holds nobody up.
// The handler set can be read back, copied, put back and tested, as a caller of an event property needs.
TEST_F(Scanner, SettingTheHandlerNeverWaitsForARunningCall) {
  TQxWia Wia(nullptr);
  ASSERT_TRUE(Wia.DeviceManager());
  std::promise<void> Entered;
  std::atomic<bool> Replaced{false}, SawReplaced{false};
  Wia.OnItemsTreeUpdated = [&](TObject*) {
    Entered.set_value();
    SawReplaced = qvtest::WaitUntil([&] { return Replaced.load(); });
  };
  std::thread Reporter([&] { Wia.EventCallback(2)->ImageEventCallback(WIA_EVENT_TREE_UPDATED); });
  Entered.get_future().wait();
  Wia.OnItemsTreeUpdated = nullptr;
  Replaced = true;
  Reporter.join();
  EXPECT_TRUE(SawReplaced) << "setting the handler waited for the call running on another thread";
  EXPECT_FALSE(Wia.OnItemsTreeUpdated);
  EXPECT_TRUE(Wia.OnItemsTreeUpdated == nullptr);

  int Calls = 0;
  Wia.OnItemsTreeUpdated = [&](TObject*) { ++Calls; };
  const TQxWiaHandler Saved = Wia.OnItemsTreeUpdated;
  EXPECT_TRUE(Saved != nullptr);
  // A second handler chained in front of the first, which it read back.
  const TQxWiaHandler::TFn First = Wia.OnItemsTreeUpdated.Get();
  Wia.OnItemsTreeUpdated = [&, First](TObject* S) { Calls += 10; First(S); };
  Wia.EventCallback(2)->ImageEventCallback(WIA_EVENT_TREE_UPDATED);
  EXPECT_EQ(Calls, 11);
  Wia.OnItemsTreeUpdated = Saved;
  Wia.EventCallback(2)->ImageEventCallback(WIA_EVENT_TREE_UPDATED);
  EXPECT_EQ(Calls, 12);
}

// A handler may free its device manager, however the event reached it: the scanner library's event entry,
// a caller looking at the devices, or the device manager's own watcher. Nothing touches it after the call,
// and no later event of that look is reported.
TEST_F(Scanner, AHandlerMayFreeItsDeviceManager) {
  const int32_t Keep = QxScannerWatchInterval;
  for (const std::string Road : {"event entry", "caller", "watcher"}) {
    SCOPED_TRACE(Road);
    QxScannerWatchInterval = Road == "watcher" ? 20 : 0;
    auto* Wia = new TQxWia(nullptr);
    ASSERT_TRUE(Wia->DeviceManager());
    std::atomic<int> Calls{0};
    Wia->OnItemsTreeUpdated = [&, Wia](TObject*) {
      ++Calls;
      delete Wia;
    };
    if (Road == "event entry") {
      TWiaEventCallBack Entry(Wia);  // an entry the device manager does not own
      Entry.ImageEventCallback(WIA_EVENT_TREE_UPDATED);
    } else {
      // A third test scanner is plugged in: "item created", then "tree updated" were it still there.
      qvio::WriteText(Dir + "/test.conf", "number_of_devices 3\n");
      if (Road == "caller") {
        QxScannerSessionRefresh();
        Wia->CheckDevices();
      }
      ASSERT_TRUE(qvtest::WaitUntil([&] { return Calls > 0; })) << "no event for the new device";
      qvio::WriteText(Dir + "/test.conf", "number_of_devices 2\n");
    }
    EXPECT_EQ(Calls, 1);
  }
  QxScannerWatchInterval = Keep;
  // The next look of the scanner library sees the two devices it began with.
  TQxWia Wia(nullptr);
  QxScannerSessionRefresh();
  EXPECT_EQ(Wia.Devices().size(), 2u);
}

// A handler that hands its work to the GUI thread and waits for it (Synchronize) may be called by the
// watcher while the GUI thread looks at the devices itself, or frees the device manager (say, the scan
// dialog closes), or while that very work frees it (the device went: the dialog closes). Nobody waits
// forever, and the work runs when the GUI thread serves it, never inside the destructor, where the GUI's
// own pointer to the device manager is already null.
TEST_F(Scanner, AWatcherHandlerMayWaitForTheGuiThread) {
  struct Restore {
    int32_t Interval = QxScannerWatchInterval;
    ~Restore() {
      QxScannerWatchInterval = Interval;
      qvio::WriteText(Dir + "/test.conf", "number_of_devices 2\n");
    }
  } Back;
  for (const std::string Gui : {"looks at the devices", "frees the device manager", "frees it in the work"}) {
    SCOPED_TRACE(Gui);
    TWatchdog Dog("the GUI thread " + Gui + " while a watcher handler waits for it");
    TMainQueue Main;
    QxScannerWatchInterval = 20;
    auto Wia = std::make_unique<TQxWia>(nullptr);
    ASSERT_TRUE(Wia->DeviceManager());
    std::atomic<int> Ran{0}, OnMain{0}, Returned{0};
    Wia->OnItemsTreeUpdated = [&](TObject*) {
      TThread::Synchronize([&] {
        ++Ran;
        OnMain += TThread::IsMainThread();
        if (Gui == "frees it in the work") Wia.reset();
      });
      ++Returned;
    };
    auto Serve = [&] { Main.Serve(); };
    // A third test scanner is plugged in: the watcher reports it, and its handler waits for this thread.
    qvio::WriteText(Dir + "/test.conf", "number_of_devices 3\n");
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Main.Waiting(); })) << "no event for the new device";
    if (Gui == "looks at the devices") {
      Wia->CheckDevices();  // the watcher saw the device first: nothing more to report
    } else if (Gui == "frees the device manager") {
      Wia.reset();
      EXPECT_EQ(Ran, 0) << "the waiting work ran inside the destructor";
    }
    // "item created", then "tree updated"; the look's next report is not made for a manager gone.
    const int Want = Gui == "looks at the devices" ? 2 : 1;
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Ran == Want && Returned == Want; }, Serve));
    EXPECT_FALSE(Gui != "looks at the devices" && Wia) << "the work did not free the device manager";
    Wia.reset();
    EXPECT_EQ(Ran, Want);
    EXPECT_EQ(OnMain, Ran);
    qvio::WriteText(Dir + "/test.conf", "number_of_devices 2\n");
  }
}

// While a handler runs, the last event's kind is the kind of the event it was called for, even when
// another thread reports a later event meanwhile; elsewhere it is the kind of the last event reported.
TEST_F(Scanner, AHandlerReadsTheKindOfItsOwnEvent) {
  TQxWia Wia(nullptr);
  ASSERT_TRUE(Wia.DeviceManager());
  std::promise<void> FirstIn;
  std::atomic<bool> SecondDone{false};
  std::atomic<int> Calls{0};
  uint8_t FirstSaw = 0, SecondSaw = 0;
  Wia.OnItemsTreeUpdated = [&](TObject*) {
    if (Calls++ == 0) {
      FirstIn.set_value();
      if (qvtest::WaitUntil([&] { return SecondDone.load(); })) FirstSaw = Wia.LastEventKind;
    } else {
      SecondSaw = Wia.LastEventKind;
    }
  };
  std::thread First([&] { Wia.EventCallback(0)->ImageEventCallback(WIA_EVENT_ITEM_CREATED); });
  FirstIn.get_future().wait();
  Wia.EventCallback(1)->ImageEventCallback(WIA_EVENT_ITEM_DELETED);
  SecondDone = true;
  First.join();
  EXPECT_EQ(FirstSaw, 2);
  EXPECT_EQ(SecondSaw, 3);
  EXPECT_EQ(Wia.LastEventKind, 3);
}

TEST_F(Scanner, SettingsDefaultsAndTheReleaseLog) {
  const std::string log = Dir + "/twain.log";
  {
    TQxTWainParams p(nullptr);
    EXPECT_EQ(p.VisibleDialog, 1);
    EXPECT_DOUBLE_EQ(p.Gamma, 2.2);
    EXPECT_EQ(p.TransferCount, -2);
    EXPECT_DOUBLE_EQ(p.AcquireFrameRight, -1.0);
    EXPECT_EQ(p.Language, -1);
    EXPECT_EQ(p.Country, 1);
    EXPECT_EQ(p.AutoFeed, 1);
    p.Gamma = 1.0;
    p.XResolution->AddValue(300);
    p.ProductName = "x";
    p.Reset();
    EXPECT_DOUBLE_EQ(p.Gamma, 2.2);
    EXPECT_EQ(p.XResolution->Count(), 0);
    EXPECT_TRUE(p.ProductName.empty());
    // Nothing held: the release writes no log even with a name.
    QxTwainLogFile = log;
  }
  EXPECT_TRUE(qvio::ReadFile(log).empty());
  {
    TQxTWainParams p(nullptr);
    ASSERT_TRUE(QxScannerSessionOpen());
    p.SourceManager.Library = 1;
    p.SourceManager.ProxyWindow = 7;
  }
  QxTwainLogFile.clear();
  const std::vector<uint8_t> bytes = qvio::ReadFile(log);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* line : {" : DestroyProxyWindow\n", " : QXTW_UnloadSourceManager\n",
                           " : " "  QXTW_UnloadSourceManager : Unload OK\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // With no name, nothing is written anywhere.
  TwainLog("quiet");
  EXPECT_EQ(qvio::ReadFile(log).size(), bytes.size());
}

// A device that comes or goes is reported by the device manager's own watcher, with no caller asking.
TEST_F(Scanner, AWatcherReportsDevicesComingAndGoing) {
  const int32_t Keep = QxScannerWatchInterval;
  QxScannerWatchInterval = 50;
  std::mutex Lock;
  std::vector<uint8_t> Kinds;
  std::atomic<int> Trees{0};
  {
    TQxWia Wia(nullptr);
    ASSERT_TRUE(Wia.DeviceManager());
    Wia.OnItemsTreeUpdated = [&](TObject*) {
      std::lock_guard<std::mutex> l(Lock);
      Kinds.push_back(Wia.LastEventKind);
      if (Wia.LastEventKind == 1) ++Trees;
    };
    auto WaitTrees = [&](int N) { return qvtest::WaitUntil([&] { return Trees >= N; }); };
    // A third test scanner is plugged in.
    qvio::WriteText(Dir + "/test.conf", "number_of_devices 3\n");
    ASSERT_TRUE(WaitTrees(1)) << "no event for the new device";
    {
      std::lock_guard<std::mutex> l(Lock);
      EXPECT_EQ(Kinds, (std::vector<uint8_t>{2, 1}));  // item created, then tree updated
    }
    bool Listed = false;
    for (const auto& d : Wia.Devices()) Listed |= d.Name == "test:2";
    EXPECT_TRUE(Listed);
    // And taken away again.
    qvio::WriteText(Dir + "/test.conf", "number_of_devices 2\n");
    ASSERT_TRUE(WaitTrees(2)) << "no event for the device that went";
    std::lock_guard<std::mutex> l(Lock);
    EXPECT_EQ(Kinds, (std::vector<uint8_t>{2, 1, 3, 1}));
  }
  QxScannerWatchInterval = Keep;
}

// The watcher's restarts of the scanner library do not hold up a caller asking for the devices, however
// slowly a back end starts: while a back end holds the watcher inside a restart (until the test lets it go),
// the caller gets the list from before the restart.
TEST_F(Scanner, CallersAreNotHeldUpByTheWatchersRestarts) {
  const std::string Gate = Dir + "/gate";
  std::filesystem::create_directories(Gate);
  std::unique_ptr<TQxWia> Wia;
  // Puts everything back however the test ends, letting the held back end go before Wia's watcher is
  // waited for.
  struct Restore {
    std::string Gate, Dir, Path;
    bool HadPath;
    int32_t Interval = QxScannerWatchInterval;
    ~Restore() {
      std::filesystem::remove(Gate + "/hold");
      QxScannerWatchInterval = Interval;
      qvio::WriteText(Dir + "/dll.conf", "test\n");
      unsetenv("QV_SLOW_SCANNER_GATE");
      if (HadPath)
        setenv("LD_LIBRARY_PATH", Path.c_str(), 1);
      else
        unsetenv("LD_LIBRARY_PATH");
    }
  } Back{Gate, Dir, getenv("LD_LIBRARY_PATH") ? getenv("LD_LIBRARY_PATH") : "", getenv("LD_LIBRARY_PATH") != nullptr};
  setenv("LD_LIBRARY_PATH", QV_SLOW_SCANNER_DIR, 1);
  setenv("QV_SLOW_SCANNER_GATE", Gate.c_str(), 1);
  qvio::WriteText(Dir + "/dll.conf", "test\nqvslow\n");
  QxScannerWatchInterval = 20;
  Wia = std::make_unique<TQxWia>(nullptr);
  ASSERT_TRUE(Wia->DeviceManager());
  // The next start of the slow back end, in a restart of the watcher's, waits until it is let go.
  qvio::WriteText(Gate + "/hold", "");
  ASSERT_TRUE(qvtest::WaitUntil([&] { return std::filesystem::exists(Gate + "/entered"); }))
      << "the watcher never restarted the library";
  auto Asked = std::async(std::launch::async, [&Wia] { return Wia->Devices(); });
  const bool Answered = Asked.wait_for(qvtest::kHangDeadline) == std::future_status::ready;
  std::filesystem::remove(Gate + "/hold");
  const auto List = Asked.get();
  EXPECT_TRUE(Answered) << "the caller waited for the restart";
  bool Found = false;
  for (const auto& d : List) Found |= d.Name == "test:0";
  EXPECT_TRUE(Found);
}
