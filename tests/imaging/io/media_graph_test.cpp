// The media object beyond single frames: a file playing on its own thread while it is asked where it is,
// samples copied into bitmaps, frame sizes kept, frame times measured, the name lists, audio, discs and the
// tuner. Media is written at test time by ffmpeg (and dvdauthor) and checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/capture.h"
#include "imaging/io/capture_audio.h"

extern "C" {
#include <libavutil/frame.h>
}
#include "imaging/io/media_frames.h"
#include "imaging/io/quillot_io.h"
#include "io_test_util.h"
#include "tests/wait_until.h"

namespace {

// The event messages media objects post to their views, noted per object while it lives: a test learns that
// a file has played out from its completion event, as a view does.
class PostedEvents {
 public:
  PostedEvents() : FKept(QxIOViewHooks().PostToView) {
    Current = this;
    QxIOViewHooks().PostToView = &Post;
  }
  ~PostedEvents() {
    QxIOViewHooks().PostToView = FKept;
    Current = nullptr;
  }
  PostedEvents(const PostedEvents&) = delete;
  PostedEvents& operator=(const PostedEvents&) = delete;
  bool Ended(const TQxDirectShow& Ds) {
    std::lock_guard<std::mutex> L(FLock);
    return FEnded.count(&Ds) > 0;
  }

 private:
  static void Post(TQxView*, uint32_t Msg, uintptr_t, intptr_t LParam) {
    if (Msg != QX_DSHOW_EVENT || !Current) return;
    std::lock_guard<std::mutex> L(Current->FLock);
    Current->FEnded.insert(reinterpret_cast<const void*>(LParam));
  }
  static inline PostedEvents* Current = nullptr;
  void (*FKept)(TQxView*, uint32_t, uintptr_t, intptr_t);
  std::mutex FLock;
  std::set<const void*> FEnded;
};

class MediaGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qvio::HaveTool("ffmpeg") || !qvio::HaveTool("ffprobe")) return;
    Dir = qvio::TempDir();
    // Many small frames at a high rate, so that the play thread decodes often.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=250:duration=1.6 -c:v rawvideo -pix_fmt bgr24 " +
                Dir + "/fast.avi");
    // 300 frames a second apart: five minutes by any clock, no time at all without one.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=1:duration=300 -c:v rawvideo -pix_fmt bgr24 " +
                Dir + "/slow.avi");
    // An odd width, so that the rows of a sample carry padding.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=30x20:rate=25:duration=0.4 -c:v rawvideo -pix_fmt bgr24 " +
                Dir + "/odd.avi");
    // A video whose rate changes (frame k at k*k*10 ms), so that its container states none.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i \"testsrc2=size=32x24:rate=25:duration=0.32,settb=1/1000,setpts=N*N*10\" "
                "-fps_mode passthrough -c:v wmv2 " + Dir + "/vfr.asf");
    // Picture and a 1 kHz tone, 0.4 s.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=0.4 -f lavfi -i "
                "sine=frequency=1000:sample_rate=44100:duration=0.4 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " + Dir + "/tone.avi");
    // Sound that starts about a second after the picture, and sound that starts half a second before it
    // (500 Hz for its first half second, then 2000 Hz).
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=1.6 -itsoffset 1 -f lavfi -i "
                "sine=frequency=1000:sample_rate=44100:duration=0.6 -c:v mpeg4 -c:a aac " + Dir + "/late.mp4");
    qvio::Shell("ffmpeg -y -loglevel error -itsoffset 0.5 -f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -f lavfi -i "
                "'aevalsrc=sin(2*PI*if(lt(t\\,0.5)\\,500\\,2000)*t):s=44100:d=1.5' -c:v mpeg4 -c:a mp2 -muxpreload 0 -muxdelay 0 " +
                Dir + "/early.ts");
    // 3 s of picture; the sound 500 Hz for 1.5 s, then 2000 Hz.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=3 -f lavfi -i "
                "'aevalsrc=sin(2*PI*if(lt(t\\,1.5)\\,500\\,2000)*t):s=44100:d=3' -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
                Dir + "/jump.avi");
    // The same, with the file's own times of picture and sound jumping ahead after the first second: by
    // 600 s, and by an hour with the sound at 8 kHz.
    for (const auto& [Name, Rate, Jump] : {std::tuple{"break", 44100, 600}, std::tuple{"break8k", 8000, 3600}}) {
      const std::string Shift = "PTS+if(gte(T\\,1)\\," + std::to_string(Jump) + "/TB\\,0)";
      qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=3 -f lavfi -i "
                  "'aevalsrc=sin(2*PI*if(lt(t\\,1.5)\\,500\\,2000)*t):s=" + std::to_string(Rate) + ":d=3' "
                  "-vf 'setpts=" + Shift + "' -af 'asetpts=" + Shift + "' -fps_mode passthrough -c:v mpeg2video -c:a mp2 " +
                  Dir + "/" + Name + ".ts");
    }
    // A picture that holds one frame for 8 s after its first second while a 500 Hz tone runs on throughout.
    // The same with a gap of the sound's own from 3 s to 4 s, within the break bound after the held frame.
    for (const auto& [Name, Sound] : {std::pair{"held", ":duration=10"}, std::pair{"heldgap", ":duration=9,asetpts='PTS+if(gte(T\\,3)\\,1/TB\\,0)'"}})
      qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=2 -f lavfi -i "
                  "\"sine=frequency=500:sample_rate=44100" + std::string(Sound) + "\" -vf 'setpts=PTS+if(gte(T\\,1)\\,8/TB\\,0)' "
                  "-fps_mode passthrough -c:v mpeg2video -c:a mp2 " + Dir + "/" + Name + ".ts");
    // A recording without sound joined before one with a 1 kHz tone: the sound stream is found only after
    // the first part, where the probe has read no block of it.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -c:v mpeg2video -muxdelay 0 "
                "-muxpreload 0 " + Dir + "/mute-0.ts");
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -f lavfi -i "
                "sine=frequency=1000:sample_rate=44100:duration=1 -c:v mpeg2video -c:a mp2 -muxdelay 0 -muxpreload 0 " +
                Dir + "/mute-1.ts");
    qvio::Shell("cat " + Dir + "/mute-0.ts " + Dir + "/mute-1.ts > " + Dir + "/mute.ts");
    // 3 s of picture with a 1 kHz tone for its last second, on one clock.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=3 -itsoffset 2 -f lavfi -i "
                "sine=frequency=1000:sample_rate=44100:duration=1 -c:v mpeg2video -c:a mp2 -muxdelay 0 -muxpreload 0 " +
                Dir + "/tail.ts");
    // Two sound streams declared, 500 Hz (PID 0x101) and 1 kHz (0x102), after a part without sound; the first
    // never sends a packet. And a file that declares both and sends neither.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -f lavfi -i sine=frequency=500:duration=1 "
                "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 "
                "-muxdelay 0 -muxpreload 0 " + Dir + "/two.ts");
    const auto Two = qvio::ReadFile(Dir + "/two.ts"), Mute = qvio::ReadFile(Dir + "/mute-0.ts");
    auto Joined = DropPids(Two, {0x101});
    Joined.insert(Joined.begin(), Mute.begin(), Mute.end());
    qvio::WriteFile(Dir + "/second.ts", Joined);
    qvio::WriteFile(Dir + "/unsent.ts", DropPids(Two, {0x101, 0x102}));
  }
  // A transport stream without the packets of Pids.
  static std::vector<uint8_t> DropPids(const std::vector<uint8_t>& Ts, std::set<int> Pids) {
    std::vector<uint8_t> Out;
    for (size_t I = 0; I + 188 <= Ts.size(); I += 188)
      if (!Pids.count((Ts[I + 1] & 0x1f) << 8 | Ts[I + 2])) Out.insert(Out.end(), Ts.begin() + I, Ts.begin() + I + 188);
    return Out;
  }
  // Frame K of File as ffmpeg decodes it, blue-green-red rows.
  static std::vector<uint8_t> Decoded(const std::string& File, int K) {
    const std::string Out = Dir + "/ref.raw";
    qvio::Shell("ffmpeg -y -loglevel error -i " + File + " -vf 'select=eq(n\\," + std::to_string(K) +
                ")' -vsync 0 -frames:v 1 -f rawvideo -pix_fmt bgr24 " + Out);
    return qvio::ReadFile(Out);
  }
  static std::vector<uint8_t> Rows(TQxBitmap& B) {
    std::vector<uint8_t> V;
    for (int32_t Y = 0; Y < B.Height(); ++Y) V.insert(V.end(), B.ScanlineToRead(Y), B.ScanlineToRead(Y) + B.Width() * 3);
    return V;
  }
  // A media object on File of Dir, connected, grabbing frames or rendering them.
  static std::unique_ptr<TQxDirectShow> Open(const std::string& File, bool Grab, bool Render) {
    auto Ds = std::make_unique<TQxDirectShow>();
    Ds->SourceMediaFile = File;
    Ds->GrabFrames = Grab;
    Ds->RenderVideo = Render;
    Ds->Connect();
    EXPECT_TRUE(Ds->Connected()) << Ds->LastError();
    return Ds;
  }
  // What ffprobe says of one stream of File ("a:0", "v:0"), as key=value pairs.
  static std::map<std::string, std::string> Probe(const std::string& File, const std::string& Stream) {
    const std::string Out = Dir + "/probe.txt";
    qvio::Shell("ffprobe -v error -select_streams " + Stream +
                " -show_entries stream=codec_name,sample_rate,channels,duration,width,height -of default=nw=1 '" + File +
                "' > " + Out);
    std::map<std::string, std::string> M;
    const auto Text = qvio::ReadFile(Out);
    std::istringstream In(std::string(Text.begin(), Text.end()));
    for (std::string Line; std::getline(In, Line);)
      if (const size_t Eq = Line.find('='); Eq != std::string::npos) M[Line.substr(0, Eq)] = Line.substr(Eq + 1);
    return M;
  }
  // The pitch of the first sound track of File in Hz, from the sign changes of what ffmpeg decodes (leaving
  // out Trim seconds at either end, where a lossy coder's edges ring), and its length in seconds.
  static std::pair<double, double> Tone(const std::string& File, double Trim = 0) {
    const std::string Out = Dir + "/tone.raw";
    qvio::Shell("ffmpeg -y -loglevel error -i '" + File + "' -map 0:a:0 -ac 1 -ar 44100 -f s16le " + Out);
    const auto Bytes = qvio::ReadFile(Out);
    const size_t N = Bytes.size() / 2;
    if (N < 2) return {0, 0};
    std::vector<int16_t> S(N);
    std::memcpy(S.data(), Bytes.data(), N * 2);
    // Between the first and the last rising crossing, to leave out silence at either end.
    std::vector<size_t> Rising;
    const size_t Edge = size_t(Trim * 44100);
    for (size_t I = std::max<size_t>(1, Edge); I + Edge < N; ++I)
      if (S[I - 1] < 0 && S[I] >= 0) Rising.push_back(I);
    const double Pitch = Rising.size() < 2 ? 0 : (Rising.size() - 1) * 44100.0 / double(Rising.back() - Rising.front());
    return {Pitch, N / 44100.0};
  }
  // The pitch of the first sound track of File in each 20 ms from the track's first sample (0 where it is
  // silent), from the rising crossings of what ffmpeg decodes.
  static constexpr double Window = 0.02;
  static std::vector<double> Pitches(const std::string& File) {
    const std::string Out = Dir + "/pitches.raw";
    qvio::Shell("ffmpeg -y -loglevel error -i '" + File + "' -map 0:a:0 -ac 1 -ar 44100 -f s16le " + Out);
    const auto Bytes = qvio::ReadFile(Out);
    std::vector<int16_t> S(Bytes.size() / 2);
    std::memcpy(S.data(), Bytes.data(), S.size() * 2);
    const size_t Step = size_t(Window * 44100);
    std::vector<double> P;
    for (size_t At = 0; At + Step <= S.size(); At += Step) {
      std::vector<size_t> Rising;
      int Peak = 0;
      for (size_t I = At + 1; I < At + Step; ++I) {
        Peak = std::max(Peak, std::abs(int(S[I])));
        if (S[I - 1] < 0 && S[I] >= 0) Rising.push_back(I);
      }
      P.push_back(Peak < 2000 || Rising.size() < 2 ? 0 : (Rising.size() - 1) * 44100.0 / double(Rising.back() - Rising.front()));
    }
    return P;
  }
  // The start of stream Stream ("a:0", "v:0") of File in seconds, and the times of its packets.
  static double StartTime(const std::string& File, const std::string& Stream) {
    const std::string Out = Dir + "/start.txt";
    qvio::Shell("ffprobe -v error -select_streams " + Stream + " -show_entries stream=start_time -of csv=p=0 '" + File + "' > " + Out);
    const auto Text = qvio::ReadFile(Out);
    return std::atof(std::string(Text.begin(), Text.end()).c_str());
  }
  static std::vector<double> FrameTimes(const std::string& File) {
    const std::string Out = Dir + "/frames.txt";
    qvio::Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size -of csv=p=0 '" + File + "' > " + Out);
    const auto Text = qvio::ReadFile(Out);
    std::istringstream In(std::string(Text.begin(), Text.end()));
    std::vector<double> T;
    for (std::string Line; std::getline(In, Line);) {
      double Pts = 0, Size = 0;
      char Comma = 0;
      std::istringstream L(Line);
      if (L >> Pts >> Comma >> Size && Size > 0) T.push_back(Pts);
    }
    return T;
  }
  // Checks that the sound of Captured at each of its picture's frames is the sound of Source at the same
  // time of the source's picture (both counted from the first frame), to a window: where the picture is,
  // the pitch heard is the source's there. Times within Slack seconds of a change of the source's sound are
  // left out (a lossy coder's own delay).
  static void ExpectSoundFollowsPicture(const std::string& Source, const std::string& Captured, double FrameSeconds,
                                        double Slack = Window) {
    const auto Want = Pitches(Source);
    const auto Got = Pitches(Captured);
    const double SourceShift = StartTime(Source, "v:0") - StartTime(Source, "a:0");
    const double CapturedShift = StartTime(Captured, "v:0") - StartTime(Captured, "a:0");
    const auto Frames = FrameTimes(Captured);
    ASSERT_FALSE(Frames.empty());
    auto WantAt = [&](long W) { return W >= 0 && W < long(Want.size()) ? Want[W] : 0.0; };
    auto Same = [](double A, double B) { return (A == 0 && B == 0) || (A > 0 && B > 0 && std::abs(A - B) < 0.1 * B); };
    const double End = Frames.back() - Frames.front() + FrameSeconds;
    int Checked = 0, Wrong = 0;
    std::ostringstream Where;
    for (const double F : Frames)
      for (double T = F - Frames.front(); T < F - Frames.front() + FrameSeconds - 1e-6; T += Window) {
        const long Out = std::lround((T + CapturedShift) / Window), In = std::lround((T + SourceShift) / Window);
        // The first and last windows, where a lossy coder's edges ring, are left out.
        bool Steady = Out >= 1 && T <= End - 2 * Window;
        for (long K = 1; K <= std::lround(Slack / Window); ++K) Steady = Steady && Same(WantAt(In - K), WantAt(In)) && Same(WantAt(In + K), WantAt(In));
        if (!Steady) continue;
        ++Checked;
        const double Heard = Out < long(Got.size()) ? Got[Out] : 0.0;
        if (!Same(Heard, WantAt(In)) && ++Wrong <= 5)
          Where << " at " << T << " s " << Heard << " Hz for the source's " << WantAt(In) << " Hz;";
      }
    EXPECT_GT(Checked, 10);
    EXPECT_EQ(Wrong, 0) << "of " << Checked << " times:" << Where.str();
  }
  // Waits until the running Ds has captured Frames frames, and stops it.
  static void CaptureTo(TQxDirectShow& Ds, int64_t Frames) {
    qvtest::WaitUntil([&] { return Ds.CapturedFrames() >= Frames; });
    EXPECT_EQ(Ds.CapturedFrames(), Frames);
    Ds.Stop();
  }
  // Captures Frames frames of Name.ts of Dir with its own sound, as fast as decoded, to Name.avi; its path.
  static std::string CaptureWithSound(const std::string& Name, int64_t Frames) {
    const std::string Out = Dir + "/" + Name + ".avi";
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/" + Name + ".ts";
    Ds.CaptureOutputFile = Out;
    Ds.AudioCompressor = "pcm_s16le";
    Ds.ReferenceClock = 1;
    Ds.Connect();
    EXPECT_TRUE(Ds.Connected()) << Ds.LastError();
    if (!Ds.Connected()) return Out;
    Ds.Run();
    CaptureTo(Ds, Frames);
    EXPECT_EQ(Ds.LastError(), "");
    return Out;
  }
  // Recordings joined end to end with cat, each part {picture start, sound start, seconds, tone in Hz} on a
  // clock of its own: mpeg2video and mp2 with the parts' times as given.
  struct TPart {
    double Picture, Sound, Seconds;
    int Hz;
  };
  static void MakeJoined(const std::string& Name, const std::vector<TPart>& Parts) {
    std::string Cat = "cat";
    for (size_t K = 0; K < Parts.size(); ++K) {
      const TPart& P = Parts[K];
      const std::string Part = Dir + "/" + Name + "-" + std::to_string(K) + ".ts";
      std::ostringstream Cmd;
      Cmd << "ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=" << P.Seconds
          << " -f lavfi -i sine=frequency=" << P.Hz << ":sample_rate=44100:duration=" << P.Seconds
          << " -vf setpts=PTS+" << P.Picture << "/TB -af asetpts=PTS+" << P.Sound
          << "/TB -c:v mpeg2video -c:a mp2 -muxdelay 0 -muxpreload 0 " << Part;
      qvio::Shell(Cmd.str());
      Cat += " " + Part;
    }
    qvio::Shell(Cat + " > " + Dir + "/" + Name + ".ts");
  }
  // Captures Name.ts of Dir with its own sound, as fast as decoded, until the file has played out; a capture
  // that hangs in its Stop fails the test run instead of stalling it.
  static std::string CaptureJoined(const std::string& Name) {
    const std::string Out = Dir + "/" + Name + ".avi";
    TQxView View(nullptr);
    PostedEvents Events;
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/" + Name + ".ts";
    Ds.CaptureOutputFile = Out;
    Ds.AudioCompressor = "pcm_s16le";
    Ds.ReferenceClock = 1;
    Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    Ds.Connect();
    EXPECT_TRUE(Ds.Connected()) << Ds.LastError();
    if (!Ds.Connected()) return Out;
    Ds.Run();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Events.Ended(Ds); })) << "the capture of " << Name << " never ended";
    std::mutex Lock;
    std::condition_variable Done;
    bool Stopped = false;
    std::thread Watch([&] {
      std::unique_lock<std::mutex> L(Lock);
      if (!Done.wait_for(L, qvtest::kHangDeadline, [&] { return Stopped; })) {
        std::fprintf(stderr, "The capture of %s hangs\n", Name.c_str());
        std::abort();
      }
    });
    Ds.Stop();
    {
      std::lock_guard<std::mutex> L(Lock);
      Stopped = true;
    }
    Done.notify_all();
    Watch.join();
    EXPECT_EQ(Ds.LastError(), "");
    return Out;
  }
  // Runs Ds from frame StartFrame until its sound has played out, and stops it.
  static void PlaySoundFrom(TQxDirectShow& Ds, int64_t StartFrame) {
    Ds.SetTimeFormat(1);
    Ds.SetPosition(StartFrame);
    Ds.Run();
    EXPECT_EQ(Ds.LastError(), "");
    qvtest::WaitUntil([&] { return !Ds.PlayingAudio(); });
    EXPECT_FALSE(Ds.PlayingAudio());
    Ds.Stop();
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) qvio::Shell("rm -rf " + Dir);
    Dir.clear();
  }
  void SetUp() override {
    if (!qvio::HaveTool("ffmpeg") || !qvio::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  static inline std::string Dir;
};

}  // namespace

// The position of a playing file is asked for over and over while the play thread decodes: it never goes
// backwards and never leaves the file, not even when the thread has run out of frames.
TEST_F(MediaGraph, PositionWhilePlayingIsConsistent) {
  TQxView View(nullptr);
  PostedEvents Events;
  for (int Round = 0; Round < 3; ++Round) {
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/fast.avi";
    Ds.RenderVideo = true;
    Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.SetTimeFormat(1);
    const int64_t Frames = Ds.Duration();
    ASSERT_EQ(Frames, 400);
    Ds.SetPosition(1);
    Ds.Run();
    // The play thread may have moved on already; it never starts before where it was put.
    int64_t Last = Ds.Position(), Reads = 0;
    ASSERT_GE(Last, 1);
    ASSERT_LT(Last, Frames);
    const auto Until = std::chrono::steady_clock::now() + qvtest::kHangDeadline;
    while (Last < Frames - 1 && std::chrono::steady_clock::now() < Until) {
      const int64_t P = Ds.Position();
      ++Reads;
      ASSERT_GE(P, Last) << "after " << Reads << " reads";
      ASSERT_LT(P, Frames);
      Last = P;
    }
    EXPECT_EQ(Last, Frames - 1);
    // Once the play thread has run out of frames the last one stays the current one.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Events.Ended(Ds); }));
    EXPECT_EQ(Ds.Position(), Frames - 1);
    Ds.Disconnect();
  }
}

// A file plays at its own rate by the system clock, and as fast as it decodes without a clock: 400 frames at
// 250 a second take 1.6 s at least by a clock, and five minutes of frames a second apart end without one
// long before a clock would let them (a busy machine only makes the clocked play later).
TEST_F(MediaGraph, ReferenceClockPacesPlaying) {
  TQxView View(nullptr);
  for (const uint8_t Clock : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(7)}) {
    const bool Paced = Clock == 0 || Clock == 2;
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + (Paced ? "/fast.avi" : "/slow.avi");
    Ds.RenderVideo = true;
    Ds.ReferenceClock = Clock;
    Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    Ds.Connect();
    Ds.SetTimeFormat(1);
    const int64_t Last = Ds.Duration() - 1;
    ASSERT_EQ(Last, Paced ? 399 : 299);
    const auto Start = std::chrono::steady_clock::now();
    Ds.Run();
    // Without a clock the hang deadline is well short of the file's five minutes.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Ds.Position() >= Last; }, {}, std::chrono::seconds(Paced ? 120 : 150)))
        << int(Clock);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_EQ(Ds.Position(), Last);
    if (Paced) {
      EXPECT_GT(Seconds, 1.5) << int(Clock);
    }
  }
}

// A sample as a grabber hands it over (bottom-up rows padded to 4 bytes) and the current frame both land in
// the bitmap top-down at the frame's size, a bitmap in the temporary file is brought to memory, and a sample
// shorter than a frame is refused.
TEST_F(MediaGraph, SamplesAreCopiedIntoBitmaps) {
  const std::string File = Dir + "/odd.avi";
  auto Player = Open(File, true, false);
  TQxDirectShow& Ds = *Player;
  const std::vector<uint8_t> Frame2 = Decoded(File, 2);
  ASSERT_EQ(Frame2.size(), size_t(30 * 20 * 3));
  const size_t Stride = 92;  // 90 bytes of pixels, padded
  std::vector<uint8_t> Dib(Stride * 20, 0xEE);
  for (int Y = 0; Y < 20; ++Y) std::memcpy(&Dib[(19 - Y) * Stride], &Frame2[Y * 90], 90);

  TQxBitmap B(7, 5, TQxPixelFormat::qx8g);
  B.SetLocation(TQxLocation::qxFile);
  ASSERT_TRUE(Ds.CopySampleTo(Dib.data(), Dib.size(), &B)) << Ds.LastError();
  EXPECT_EQ(B.Location(), TQxLocation::qxMemory);
  EXPECT_EQ(B.PixelFormat(), TQxPixelFormat::qx24RGB);
  EXPECT_EQ(Rows(B), Frame2);

  TQxBitmap Short;
  EXPECT_FALSE(Ds.CopySampleTo(Dib.data(), Dib.size() - 1, &Short));
  EXPECT_EQ(Ds.LastError(), "The sample is shorter than a frame of 30x20");
  EXPECT_TRUE(Short.IsEmpty());

  // Without a buffer: the current frame.
  Ds.SetTimeFormat(1);
  Ds.SetPosition(3);
  ASSERT_TRUE(Ds.CopySampleTo(nullptr, 0, &B));
  EXPECT_EQ(Rows(B), Decoded(File, 3));

  TQxDirectShow Unconnected;
  EXPECT_FALSE(Unconnected.CopySampleTo(Dib.data(), Dib.size(), &B));
}

// The frame shown keeps the bitmap's size when asked to; the grabbed sample always comes at its own size.
TEST_F(MediaGraph, GrabFrameKeepsTheSizeOfTheShownFrame) {
  const std::string File = Dir + "/odd.avi";
  auto Player = Open(File, false, true);
  TQxDirectShow& Ds = *Player;
  const std::vector<uint8_t> Frame0 = Decoded(File, 0);
  auto Mean = [](const std::vector<uint8_t>& V, int C) {
    double Sum = 0;
    for (size_t I = C; I < V.size(); I += 3) Sum += V[I];
    return Sum / (V.size() / 3);
  };

  TQxBitmap B(15, 10, TQxPixelFormat::qx24RGB);
  ASSERT_TRUE(Ds.GrabFrame(&B, true));
  ASSERT_EQ(B.Width(), 15);
  ASSERT_EQ(B.Height(), 10);
  const std::vector<uint8_t> Small = Rows(B);
  for (int C = 0; C < 3; ++C) EXPECT_NEAR(Mean(Small, C), Mean(Frame0, C), 24.0) << "channel " << C;

  ASSERT_TRUE(Ds.GrabFrame(&B, false));
  EXPECT_EQ(Rows(B), Frame0);

  // With the grabber as well, its sample (at the frame's size) is what the bitmap ends with.
  Ds.GrabFrames = true;
  TQxBitmap C(15, 10, TQxPixelFormat::qx24RGB);
  ASSERT_TRUE(Ds.GrabFrame(&C, true));
  EXPECT_EQ(Rows(C), Frame0);
}

// The time per frame: as stated when the file states it, otherwise measured from the frames' own times,
// leaving the current frame where it was.
TEST_F(MediaGraph, TimePerFrameIsMeasuredWhenNotStated) {
  TQxDirectShow Stated;
  Stated.SourceMediaFile = Dir + "/odd.avi";
  Stated.Connect();
  EXPECT_EQ(Stated.AvgTimePerFrame(), 400000);

  auto Player = Open(Dir + "/vfr.asf", true, false);
  TQxDirectShow& Vfr = *Player;
  EXPECT_EQ(Vfr.AvgTimePerFrame(), 100000);  // 0 ms to 10 ms
  EXPECT_EQ(Vfr.Position(), 0);
  TQxBitmap B;
  ASSERT_TRUE(Vfr.GrabFrame(&B, false));
  EXPECT_EQ(Rows(B), Decoded(Dir + "/vfr.asf", 0));
  // From the third frame (40 ms) the next is 50 ms on.
  Vfr.SetPosition(400000);
  EXPECT_EQ(Vfr.AvgTimePerFrame(), 500000);
  EXPECT_EQ(Vfr.Position(), 400000);

  // The frame count of such a file comes from the measured time, as a media file's frames.
  TQxBitmap Work;
  TQuillotIO IO(&Work);
  EXPECT_GT(IO.OpenMediaFile(Dir + "/vfr.asf"), 0);
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(IO.Params->MediaFileFrameDelay, 0);
  IO.LoadMediaFrame(0);
  EXPECT_EQ(Rows(Work), Decoded(Dir + "/vfr.asf", 0));
}

TEST_F(MediaGraph, NameLists) {
  TQxDirectShow Ds;
  const auto& Video = Ds.VideoCodecs();
  const auto& Audio = Ds.AudioCodecs();
  auto Has = [](const std::vector<std::string>& L, const char* Name) { return std::find(L.begin(), L.end(), Name) != L.end(); };
  for (const char* Name : {"rawvideo", "mjpeg", "wmv2", "mpeg4"}) EXPECT_TRUE(Has(Video, Name)) << Name;
  for (const char* Name : {"pcm_s16le", "wmav2"}) EXPECT_TRUE(Has(Audio, Name)) << Name;
  EXPECT_FALSE(Has(Video, "pcm_s16le"));
  EXPECT_FALSE(Has(Audio, "mjpeg"));
  EXPECT_TRUE(std::is_sorted(Video.begin(), Video.end()));
  for (const std::string& In : Ds.AudioInputs()) EXPECT_EQ(In.rfind("alsa:", 0), 0u) << In;
  std::vector<std::string> Cards;
  for (const TQxCaptureDeviceInfo& D : QxCaptureDevices()) Cards.push_back(D.Name);
  EXPECT_EQ(Ds.VideoInputs(), Cards);
  // A card's name that is no card's says so, as a path does.
  TQxDirectShow Named;
  Named.VideoCaptureDevice = "No Such Card";
  Named.Connect();
  EXPECT_FALSE(Named.Connected());
  EXPECT_EQ(Named.LastError(), "No video capture device: No Such Card does not exist");
}

// A running file plays its sound track on the output device, from the current position; ALSA's file
// device stands in for a sound card, and ffprobe and ffmpeg read what it wrote.
TEST_F(MediaGraph, RenderAudioPlaysTheSoundTrack) {
  struct Case {
    int64_t StartFrame;
    double Seconds;
  };
  for (const Case& C : {Case{0, 0.4}, Case{5, 0.2}}) {
    const std::string Out = Dir + "/played" + std::to_string(C.StartFrame) + ".wav";
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/tone.avi";
    Ds.RenderAudio = true;
    Ds.AudioRenderDevice = "alsa:file:FILE=" + Out + ",FORMAT=wav";
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    PlaySoundFrom(Ds, C.StartFrame);
    auto Info = Probe(Out, "a:0");
    EXPECT_EQ(Info["codec_name"], "pcm_s16le");
    EXPECT_EQ(Info["sample_rate"], "44100");
    EXPECT_EQ(Info["channels"], "1");
    const auto [Pitch, Seconds] = Tone(Out);
    EXPECT_NEAR(Pitch, 1000, 5);
    EXPECT_NEAR(Seconds, C.Seconds, 0.03) << "from frame " << C.StartFrame;
  }
  // No device, or no sound track: the picture side still connects, and LastError says what is missing.
  TQxDirectShow Missing;
  Missing.SourceMediaFile = Dir + "/tone.avi";
  Missing.RenderAudio = true;
  Missing.AudioRenderDevice = "alsa:no_such_output";
  Missing.Connect();
  Missing.Run();
  EXPECT_EQ(Missing.LastError(), "No audio output: alsa:no_such_output cannot be opened");
  EXPECT_FALSE(Missing.PlayingAudio());
  TQxDirectShow Mute;
  Mute.SourceMediaFile = Dir + "/odd.avi";
  Mute.RenderAudio = true;
  Mute.AudioRenderDevice = "alsa:null";
  Mute.Connect();
  Mute.Run();
  EXPECT_EQ(Mute.LastError(), "No sound track that can be decoded in " + Dir + "/odd.avi");
}

// Sound from an audio capture device goes into the capture file beside the picture, through the chosen
// encoder. FFmpeg's generated source, paced to real time, stands in for a microphone.
TEST_F(MediaGraph, AudioCaptureIsWrittenWithThePicture) {
  struct Case {
    const char* Name;
    const char* Compressor;
    const char* Codec;
  };
  for (const Case& C : {Case{"cap.avi", "", "pcm_s16le"}, Case{"cap.asf", "", "wmav2"}, Case{"cap2.avi", "pcm_u8", "pcm_u8"}}) {
    const std::string Out = Dir + "/" + C.Name;
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/tone.avi";
    Ds.CaptureOutputFile = Out;
    Ds.AudioCaptureDevice = "lavfi:sine=frequency=440:sample_rate=22050,arealtime";
    Ds.AudioCompressor = C.Compressor;
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    const auto Began = std::chrono::steady_clock::now();
    Ds.Run();
    qvtest::WaitUntil([&] { return Ds.CapturedFrames() >= 10; });
    Ds.Stop();
    const double Ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    ASSERT_EQ(Ds.LastError(), "") << C.Name;
    auto Video = Probe(Out, "v:0");
    EXPECT_EQ(Video["width"], "32") << C.Name;
    auto Audio = Probe(Out, "a:0");
    EXPECT_EQ(Audio["codec_name"], C.Codec) << C.Name;
    const auto [Pitch, Seconds] = Tone(Out);
    EXPECT_NEAR(Pitch, 440, 5) << C.Name;
    // The sound runs about as long as the picture took to play: the device gives it in real time, so a
    // loaded machine that plays the frames slowly records more of it.
    EXPECT_GT(Seconds, 0.2) << C.Name;
    EXPECT_LT(Seconds, Ran + 0.5) << C.Name;
  }
  struct Bad {
    const char* Device;
    const char* Compressor;
    std::string Error;
  };
  for (const Bad& B : {Bad{"alsa:no_such_input", "", "No audio capture device: alsa:no_such_input cannot be opened"},
                       Bad{"lavfi:sine", "mjpeg", "No audio encoder mjpeg is available for " + Dir + "/bad.avi"},
                       Bad{"lavfi:sine", "wmav2x", "No audio encoder wmav2x is available for " + Dir + "/bad.avi"}}) {
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/tone.avi";
    Ds.CaptureOutputFile = Dir + "/bad.avi";
    Ds.AudioCaptureDevice = B.Device;
    Ds.AudioCompressor = B.Compressor;
    Ds.Connect();
    EXPECT_FALSE(Ds.Connected()) << B.Device;
    EXPECT_EQ(Ds.LastError(), B.Error);
  }
  EXPECT_FALSE(std::filesystem::exists(Dir + "/bad.avi"));
}

// A DVD that ffmpeg and dvdauthor make at test time plays through the navigator: its picture, its length
// and its frames after a seek are those ffmpeg reads from the disc's own video object file.
TEST_F(MediaGraph, DvdPlaysThroughTheNavigator) {
  if (!qvio::HaveTool("dvdauthor")) GTEST_SKIP() << "dvdauthor is needed to make the DVD";
  const std::string Disc = Dir + "/disc";
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -target pal-dvd -an " +
                        Dir + "/title.mpg && VIDEO_FORMAT=PAL dvdauthor -o " + Disc + " -t " + Dir +
                        "/title.mpg && VIDEO_FORMAT=PAL dvdauthor -o " + Disc + " -T"),
            0);
  const std::string Vob = Disc + "/VIDEO_TS/VTS_01_1.VOB";
  auto Near = [](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    if (A.size() != B.size() || A.empty()) return false;
    double Sum = 0;
    for (size_t I = 0; I < A.size(); ++I) Sum += std::abs(int(A[I]) - int(B[I]));
    return Sum / A.size() < 1.0;
  };

  TQxDirectShow Ds;
  Ds.DvdPath = Disc;
  Ds.Connect();
  ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
  EXPECT_TRUE(Ds.RenderVideo);
  int32_t W = 0, H = 0;
  std::string Name;
  Ds.GetVideoFormat(W, H, Name);
  EXPECT_EQ(W, 720);
  EXPECT_EQ(H, 576);
  EXPECT_NEAR(Ds.Duration() / 1e7, 2.0, 0.1);
  EXPECT_EQ(Ds.AvgTimePerFrame(), 400000);
  TQxBitmap B;
  ASSERT_TRUE(Ds.GrabFrame(&B, false));
  EXPECT_TRUE(Near(Rows(B), Decoded(Vob, 0)));
  Ds.SetTimeFormat(1);
  for (int K : {30, 7, 0, 45}) {
    Ds.SetPosition(K);
    EXPECT_EQ(Ds.Position(), K);
    ASSERT_TRUE(Ds.GrabFrame(&B, false));
    EXPECT_TRUE(Near(Rows(B), Decoded(Vob, K))) << "frame " << K;
  }
  // Playing: the frames reach the view's latest picture in order.
  TQxView View(nullptr);
  Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
  Ds.SetPosition(40);
  Ds.Run();
  qvtest::WaitUntil([&] { return Ds.Position() >= 49; });
  EXPECT_EQ(Ds.Position(), 49);
  ASSERT_TRUE(Ds.GrabFrame(&B, false));
  EXPECT_TRUE(Near(Rows(B), Decoded(Vob, 49)));
  Ds.Disconnect();

  // No disc, no drive: said, never taken for success.
  struct Case {
    std::string Path, Error;
  };
  qvio::Shell("mkdir -p " + Dir + "/empty");
  for (const Case& C : {Case{Dir + "/nodisc", "No DVD: " + Dir + "/nodisc does not exist"},
                        Case{Dir + "/empty", "No DVD: " + Dir + "/empty holds no DVD video"}}) {
    TQxDirectShow None;
    None.DvdPath = C.Path;
    None.Connect();
    EXPECT_FALSE(None.Connected());
    EXPECT_EQ(None.LastError(), C.Error);
  }
  if (access("/dev/dvd", F_OK) != 0) {
    TQxDirectShow Drive;
    Drive.DvdPath = "Default";
    Drive.Connect();
    EXPECT_FALSE(Drive.Connected());
    EXPECT_EQ(Drive.LastError(), "No DVD drive is present (/dev/dvd does not exist)");
  }
}

// A DVD plays its own sound beside its picture, from where the picture stands: a disc whose title carries a
// 1 kHz tone, made by ffmpeg and dvdauthor, is played on ALSA's file device, which ffmpeg then reads.
TEST_F(MediaGraph, DvdPlaysItsSound) {
  if (!qvio::HaveTool("dvdauthor")) GTEST_SKIP() << "dvdauthor is needed to make the DVD";
  const std::string Disc = Dir + "/tonedisc";
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
                        "sine=frequency=1000:sample_rate=48000:duration=2 -target pal-dvd " + Dir +
                        "/tonetitle.mpg && VIDEO_FORMAT=PAL dvdauthor -o " + Disc + " -t " + Dir +
                        "/tonetitle.mpg && VIDEO_FORMAT=PAL dvdauthor -o " + Disc + " -T"),
            0);
  struct Case {
    int64_t StartFrame;
    double Seconds;
  };
  for (const Case& C : {Case{0, 2.0}, Case{25, 1.0}}) {
    SCOPED_TRACE(C.StartFrame);
    const std::string Out = Dir + "/dvdsound" + std::to_string(C.StartFrame) + ".wav";
    TQxDirectShow Ds;
    Ds.DvdPath = Disc;
    Ds.AudioRenderDevice = "alsa:file:FILE=" + Out + ",FORMAT=wav";
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    PlaySoundFrom(Ds, C.StartFrame);
    auto Info = Probe(Out, "a:0");
    EXPECT_EQ(Info["sample_rate"], "48000");
    EXPECT_EQ(Info["channels"], "1");
    const auto [Pitch, Seconds] = Tone(Out, 0.1);
    EXPECT_NEAR(Pitch, 1000, 5);
    EXPECT_NEAR(Seconds, C.Seconds, 0.1);
  }
}

// Sound alone is captured when no video is asked for: the file holds one sound track and no picture, as
// long as the capture ran. FFmpeg's generated source, paced to real time, stands in for a microphone.
TEST_F(MediaGraph, SoundAloneIsCaptured) {
  for (const char* Name : {"sound.avi", "sound.asf"}) {
    SCOPED_TRACE(Name);
    const std::string Out = Dir + "/" + Name;
    TQxDirectShow Ds;
    Ds.CaptureVideo = false;
    Ds.CaptureOutputFile = Out;
    Ds.AudioCaptureDevice = "lavfi:sine=frequency=440:sample_rate=22050,arealtime";
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.Run();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Ds.CapturedSound() >= 6000000; }));
    Ds.Stop();
    ASSERT_EQ(Ds.LastError(), "");
    EXPECT_TRUE(Probe(Out, "v").empty());
    auto Audio = Probe(Out, "a:0");
    EXPECT_EQ(Audio["sample_rate"], "22050");
    // All the sound captured until the Stop, however long that took, is in the file.
    const auto [Pitch, Seconds] = Tone(Out, 0.05);
    EXPECT_NEAR(Pitch, 440, 5);
    EXPECT_GE(Ds.CapturedSound(), 6000000);
    EXPECT_NEAR(Seconds, Ds.CapturedSound() / 1e7, 0.1);
  }
  // Nothing to capture, or stopped before any sound came: said, and no file is left.
  TQxDirectShow Nothing;
  Nothing.CaptureVideo = false;
  Nothing.Connect();
  EXPECT_FALSE(Nothing.Connected());
  EXPECT_EQ(Nothing.LastError(), "Nothing to capture: no video and no audio capture device");
  TQxDirectShow Early;
  Early.CaptureVideo = false;
  Early.CaptureOutputFile = Dir + "/early.avi";
  Early.AudioCaptureDevice = "lavfi:sine=frequency=440:sample_rate=22050,arealtime";
  Early.Connect();
  ASSERT_TRUE(Early.Connected()) << Early.LastError();
  Early.Stop();
  EXPECT_EQ(Early.LastError(), "No sound was captured for " + Dir + "/early.avi");
  EXPECT_FALSE(std::filesystem::exists(Dir + "/early.avi"));
}

// Run on a running graph leaves it running as it was: a file whose picture has played out does not start
// its sound over, and a running sound capture keeps its sound thread undisturbed (the data-race build of
// this test shows the sound callback is not replaced while that thread calls it).
TEST_F(MediaGraph, RunWhileRunningChangesNothing) {
  TQxView View(nullptr);
  PostedEvents Events;
  const std::string Played = Dir + "/again.wav";
  TQxDirectShow Ds;
  Ds.SourceMediaFile = Dir + "/tone.avi";
  Ds.RenderVideo = true;
  Ds.RenderAudio = true;
  Ds.AudioRenderDevice = "alsa:file:FILE=" + Played + ",FORMAT=wav";
  Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
  Ds.Connect();
  ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
  Ds.SetTimeFormat(1);
  Ds.Run();
  // Both the sound and the picture have played out.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return !Ds.PlayingAudio() && Events.Ended(Ds); }));
  EXPECT_EQ(Ds.Position(), 9);
  Ds.Run();
  EXPECT_FALSE(Ds.PlayingAudio());
  EXPECT_EQ(Ds.State(), 2);
  Ds.Stop();
  EXPECT_NEAR(Tone(Played).second, 0.4, 0.03);

  const std::string Out = Dir + "/twice.avi";
  TQxDirectShow Sound;
  Sound.CaptureVideo = false;
  Sound.CaptureOutputFile = Out;
  Sound.AudioCaptureDevice = "lavfi:sine=frequency=440:sample_rate=22050,arealtime";
  Sound.Connect();
  ASSERT_TRUE(Sound.Connected()) << Sound.LastError();
  Sound.Run();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Sound.CapturedSound() >= 3000000; }));
  Sound.Run();
  // The sound goes on into the same file.
  const int64_t Before = Sound.CapturedSound();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Sound.CapturedSound() >= Before + 3000000; }));
  Sound.Stop();
  ASSERT_EQ(Sound.LastError(), "");
  const auto [Pitch, Seconds] = Tone(Out, 0.05);
  EXPECT_NEAR(Pitch, 440, 5);
  EXPECT_NEAR(Seconds, Sound.CapturedSound() / 1e7, 0.1);
}

// A media file captured with an audio compressor brings its own sound track into the capture file, in
// time with its picture; without a compressor the file holds the picture alone. ffprobe and ffmpeg read
// what was written.
TEST_F(MediaGraph, TheFilesOwnSoundIsCaptured) {
  struct Case {
    const char* Name;
    const char* Compressor;
    const char* Codec;
  };
  for (const Case& C : {Case{"own.avi", "pcm_s16le", "pcm_s16le"}, Case{"own.asf", "wmav2", "wmav2"},
                        Case{"mute.avi", "", nullptr}}) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Dir + "/" + C.Name;
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/tone.avi";
    Ds.CaptureOutputFile = Out;
    Ds.AudioCompressor = C.Compressor;
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.Run();
    qvtest::WaitUntil([&] { return Ds.CapturedFrames() >= 10; });
    Ds.Stop();
    ASSERT_EQ(Ds.LastError(), "");
    EXPECT_EQ(Probe(Out, "v:0")["width"], "32");
    auto Audio = Probe(Out, "a:0");
    if (!C.Codec) {
      EXPECT_TRUE(Audio.empty());
      continue;
    }
    EXPECT_EQ(Audio["codec_name"], C.Codec);
    EXPECT_EQ(Audio["sample_rate"], "44100");
    const auto [Pitch, Seconds] = Tone(Out, 0.03);
    EXPECT_NEAR(Pitch, 1000, 5);
    EXPECT_NEAR(Seconds, 0.4, 0.06);
  }
}

// The file's sound keeps time with its picture in the capture file also where the source's sound starts
// after its picture (leading silence) or before it (the sound before the first frame is left out).
TEST_F(MediaGraph, TheFilesOwnSoundKeepsTimeWithThePicture) {
  struct Case {
    const char* Source;
    const char* Out;
    const char* Compressor;
    int64_t Frames;
    double Slack;
  };
  // The lossy coder's sound is some 0.1 s off its timestamps however it is written (ffmpeg's own ASF too).
  for (const Case& C : {Case{"late.mp4", "after.asf", "wmav2", 40, 0.1}, Case{"late.mp4", "after.avi", "pcm_s16le", 40, Window},
                        Case{"early.ts", "before.avi", "pcm_s16le", 25, Window}}) {
    SCOPED_TRACE(C.Out);
    const std::string Out = Dir + "/" + C.Out;
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/" + C.Source;
    Ds.CaptureOutputFile = Out;
    Ds.AudioCompressor = C.Compressor;
    Ds.ReferenceClock = 1;  // as fast as decoded
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.Run();
    CaptureTo(Ds, C.Frames);
    ASSERT_EQ(Ds.LastError(), "");
    ExpectSoundFollowsPicture(Ds.SourceMediaFile, Out, 0.04, C.Slack);
  }
}

// A seek while the file is captured: the sound written goes on from the picture's new place, so that the
// sound at each frame is the source's sound at that frame.
TEST_F(MediaGraph, CapturedSoundFollowsASeek) {
  const std::string Out = Dir + "/jumped.avi";
  TQxDirectShow Ds;
  Ds.SourceMediaFile = Dir + "/jump.avi";
  Ds.CaptureOutputFile = Out;
  Ds.AudioCompressor = "pcm_s16le";
  Ds.Connect();
  ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
  Ds.SetTimeFormat(1);
  Ds.Run();
  qvtest::WaitUntil([&] { return Ds.CapturedFrames() >= 8; });
  Ds.SetPosition(50);  // 2.0 s
  const int64_t Before = Ds.CapturedFrames();
  Ds.Run();
  CaptureTo(Ds, Before + 25);
  ASSERT_EQ(Ds.LastError(), "");
  const auto Frames = FrameTimes(Out);
  ASSERT_FALSE(Frames.empty());
  EXPECT_NEAR(Frames.back(), 2.96, 0.01);
  ExpectSoundFollowsPicture(Ds.SourceMediaFile, Out, 0.04);
}

// The file's own times jumping far ahead while it plays are a break in its clock, not a gap to fill: the
// capture goes on from the frame before, small, and its sound keeps time with the picture after the break.
TEST_F(MediaGraph, ABreakInTheFilesTimesIsNotFilled) {
  for (const char* Name : {"break", "break8k"}) {
    SCOPED_TRACE(Name);
    const std::string Out = CaptureWithSound(Name, 75);
    EXPECT_LT(std::filesystem::file_size(Out), 5u << 20);
    const auto Frames = FrameTimes(Out);
    ASSERT_FALSE(Frames.empty());
    EXPECT_NEAR(Frames.back(), 2.96, 0.05);
    // 500 Hz until 1.5 s of the picture's time, 2000 Hz after it, to the picture's end.
    const auto P = Pitches(Out);
    size_t High = 0;
    while (High < P.size() && !(P[High] > 1800 && P[High] < 2200)) ++High;
    EXPECT_NEAR(High * Window, 1.5, 2 * Window);
    EXPECT_NEAR(P.size() * Window, 3.0, 0.1);
  }
}

// Recordings joined end to end, their own clocks going back or far ahead at the joins and their sound stepping
// back a little on its own: every frame is captured (one at the time of the frame before it, once), and none of
// the sound is lost or put out of order. The stretch of sound the file has twice is heard once.
TEST_F(MediaGraph, JoinedRecordingsKeepTheirFramesAndSound) {
  if (Dir.empty()) GTEST_SKIP() << "ffmpeg or ffprobe is missing";
  struct TCase {
    const char* Name;
    std::vector<TPart> Parts;
    size_t Frames;   // frames captured, at least
    double Seconds;  // of sound heard, at least
    std::vector<int> Tones;  // the tones heard, in order (none: the phase jumps too often to tell)
    double LastFrom;         // where the last of them starts (seconds)
  };
  std::vector<TPart> Tens, Steps;
  for (int K = 0; K < 10; ++K) Tens.push_back({double(K), K - (K % 2 ? 0.04 : 0.0), 1, K % 2 ? 2000 : 500});
  for (int K = 0; K < 25; ++K) Steps.push_back({K * 0.08, K * 0.08 - (K ? 0.046 : 0.0), 0.08, 500});
  // The picture's clock going back at a join; going 9 s ahead while the sound's goes back; the sound alone
  // stepping back 40 ms every second, and 46 ms every 80 ms; such a step shortly before the clock goes back,
  // and before it goes 600 s ahead; a later part wholly below the first one's clock.
  const std::vector<TCase> Cases = {
      {"back", {{0, 0, 1, 500}, {0, 0, 2, 2000}}, 75, 3.0, {500, 2000}, 1.0},
      {"soundback", {{0, 0, 1, 500}, {10, 0.5, 2, 2000}}, 75, 2.46, {500, 2000}, 1.0},
      {"tens", Tens, 249, 9.82, {500, 2000, 500, 2000, 500, 2000, 500, 2000, 500, 2000}, 9.0},
      {"steps", Steps, 49, 1.92, {}, 0},
      {"stepback", {{0, 0, 1, 500}, {1, 0.96, 0.5, 1000}, {0, 0, 2, 2000}}, 87, 3.42, {500, 1000, 2000}, 1.5},
      {"stepjump", {{0, 0, 1, 500}, {1, 0.96, 0.5, 1000}, {601.5, 601.5, 1.5, 2000}}, 75, 2.92, {500, 1000, 2000}, 1.5},
      {"below", {{10, 10, 1, 500}, {0, 0, 2, 2000}}, 75, 3.0, {500, 2000}, 1.0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeJoined(C.Name, C.Parts);
    const std::string Out = CaptureJoined(C.Name);
    const auto Frames = FrameTimes(Out);
    const auto P = Pitches(Out);
    std::vector<int> Tones;
    double LastFrom = 0;
    for (size_t W = 0; W < P.size(); ++W) {
      // A tone counts where it lasts 0.1 s.
      const int Hz = P[W] > 400 && P[W] < 600 ? 500 : P[W] > 900 && P[W] < 1100 ? 1000 : P[W] > 1800 && P[W] < 2200 ? 2000 : 0;
      bool Lasts = Hz != 0 && W + 5 <= P.size();
      for (size_t K = W; Lasts && K < W + 5; ++K) Lasts = std::abs(P[K] - Hz) < 0.1 * Hz;
      if (Lasts && (Tones.empty() || Tones.back() != Hz)) Tones.push_back(Hz), LastFrom = W * Window;
    }
    EXPECT_GE(Frames.size(), C.Frames);
    for (size_t K = 1; K < Frames.size(); ++K) EXPECT_GT(Frames[K], Frames[K - 1]) << "frame " << K;
    EXPECT_GE(std::count_if(P.begin(), P.end(), [](double Hz) { return Hz > 0; }) * Window, C.Seconds - 0.05);
    if (!C.Tones.empty()) {
      EXPECT_EQ(Tones, C.Tones);
      EXPECT_NEAR(LastFrom, C.LastFrom, 0.1);
    }
  }
}

// A recording without sound joined before one with sound: the sound stream is found only after the
// first part, where the probe has read no block of it, and is captured all the same at its own rate.
TEST_F(MediaGraph, SoundThatStartsAfterThePictureIsKept) {
  const auto Source = Probe(Dir + "/mute.ts", "a:0");
  ASSERT_EQ(Source.count("sample_rate"), 1u) << "ffprobe finds no sound in the joined file";
  const std::string Out = CaptureJoined("mute");
  const auto Captured = Probe(Out, "a:0");
  EXPECT_EQ(Captured.count("sample_rate") ? Captured.at("sample_rate") : "no sound track", Source.at("sample_rate"));
  const auto P = Pitches(Out);
  EXPECT_GE(std::count_if(P.begin(), P.end(), [](double Hz) { return Hz > 900 && Hz < 1100; }) * Window, 0.8);
}

// Sound plays from a place on the picture's time line, as the media object's positions count: where the sound
// starts after that place, silence comes first. What is heard is checked against ffmpeg's decode of the track
// placed by ffprobe's start times of picture and sound. ALSA's file device stands in for a sound card. The
// joined file's second part starts its clock over, so there its sound begins with the picture.
TEST_F(MediaGraph, SoundThatStartsAfterThePicturePlays) {
  EXPECT_FALSE(TQxAudioPlayer::HasAudio(Dir + "/mute-0.ts"));
  EXPECT_TRUE(TQxAudioPlayer::HasAudio(Dir + "/mute.ts"));
  auto StartTime = [](const std::string& File, const std::string& Stream) {
    const std::string Out = Dir + "/start.txt";
    qvio::Shell("ffprobe -v error -select_streams " + Stream + " -show_entries stream=start_time -of csv=p=0 '" + File + "' > " + Out);
    const auto Text = qvio::ReadFile(Out);
    return std::atof(std::string(Text.begin(), Text.end()).c_str());
  };
  // The track's samples as ffmpeg decodes them (both tracks are 44.1 kHz mono).
  auto Samples = [](const std::string& File) {
    const std::string Raw = Dir + "/samples.raw";
    std::filesystem::remove(Raw);
    qvio::Shell("ffmpeg -y -loglevel quiet -i '" + File + "' -map 0:a:0 -f s16le " + Raw);
    const auto Bytes = qvio::ReadFile(Raw);
    std::vector<int16_t> S(Bytes.size() / 2);
    std::memcpy(S.data(), Bytes.data(), S.size() * 2);
    return S;
  };
  const int64_t Block = 1152;  // samples in a block of the tracks
  for (const auto& [Name, Start] : {std::pair{"tail", 0.0}, std::pair{"tail", 1.0}, std::pair{"tail", 2.5},
                                    std::pair{"mute", 0.0}, std::pair{"mute", 0.5}}) {
    const std::string File = Dir + "/" + Name + ".ts";
    SCOPED_TRACE(File + " from " + std::to_string(Start));
    const auto Source = Probe(File, "a:0");
    ASSERT_EQ(Source.count("sample_rate"), 1u) << "ffprobe finds no sound";
    ASSERT_EQ(Source.at("sample_rate"), "44100");
    const auto Track = Samples(File);
    ASSERT_GT(Track.size(), 44100u * 9 / 10);
    // Where the sound begins, in samples from the place played from: silence before it, or as much of the
    // track passed over (blocks that end before the place are; the one across it plays whole).
    const int64_t Lead = std::llround((StartTime(File, "a:0") - StartTime(File, "v:0") - Start) * 44100);
    const int64_t Silence = std::max<int64_t>(Lead, 0), Passed = std::max<int64_t>(-Lead, 0);
    const std::string Out = Dir + "/played.wav";
    std::filesystem::remove(Out);
    TQxAudioPlayer Player;
    ASSERT_TRUE(Player.Start(File, "alsa:file:FILE=" + Out + ",FORMAT=wav", int64_t(Start * 10000000))) << Player.Error();
    Player.Wait();
    EXPECT_FALSE(Player.Playing());
    const auto Played = Probe(Out, "a:0");
    EXPECT_EQ(Played.count("sample_rate") ? Played.at("sample_rate") : "nothing played", Source.at("sample_rate"));
    EXPECT_EQ(Played.count("channels") ? Played.at("channels") : "nothing played", Source.at("channels"));
    const auto Heard = Samples(Out);
    const int64_t Want = Silence + int64_t(Track.size()) - Passed;
    EXPECT_GE(int64_t(Heard.size()), Want - 2);
    EXPECT_LE(int64_t(Heard.size()), Want + Block + 2);
    ASSERT_LE(int64_t(Heard.size()), Silence + int64_t(Track.size()) + 2);
    // Where nothing of the track is passed over, it is heard from its own first sound on (a coder's delay
    // makes that a little after its start; below the loudness looked for, conversions round differently).
    if (Passed == 0) {
      auto FirstSound = [](const std::vector<int16_t>& S) {
        return std::find_if(S.begin(), S.end(), [](int16_t V) { return std::abs(V) > 100; }) - S.begin();
      };
      EXPECT_NEAR(FirstSound(Heard), Silence + FirstSound(Track), 2) << "the sound does not begin where the file has it";
    }
    // Past the silence, sample by sample to the rounding of a conversion from the decoder's floating point,
    // aligned at the end; after a seek the decoder's filters start afresh, so its first two blocks are left out.
    int Worst = 0;
    for (size_t K = size_t(Silence + 2) + (Start > 0 ? 2 * Block : 0); K < Heard.size(); ++K)
      Worst = std::max(Worst, std::abs(Heard[K] - Track[Track.size() - Heard.size() + K]));
    EXPECT_LE(Worst, 1) << "the sound played is not the track's";
  }
}

// Of two sound streams that start after the picture, the first declared sends nothing: the second is the
// file's sound, found and played.
TEST_F(MediaGraph, TheSoundStreamThatSendsIsPlayed) {
  const std::string File = Dir + "/second.ts";
  ASSERT_EQ(Probe(File, "a:1").count("sample_rate"), 1u) << "ffprobe finds no second sound stream";
  EXPECT_TRUE(TQxAudioPlayer::HasAudio(File));
  EXPECT_FALSE(TQxAudioPlayer::HasAudio(Dir + "/unsent.ts"));
  const std::string Out = Dir + "/second.wav";
  std::filesystem::remove(Out);
  TQxAudioPlayer Player;
  ASSERT_TRUE(Player.Start(File, "alsa:file:FILE=" + Out + ",FORMAT=wav", 0)) << Player.Error();
  Player.Wait();
  const auto [Pitch, Seconds] = Tone(Out, 0.05);
  EXPECT_NEAR(Pitch, 1000, 10);
  EXPECT_NEAR(Seconds, 1.0, 0.1);
}

// A pipe that a thread fills with a file's bytes over and over, with no end, until it is dropped; it counts
// what went in.
struct EndlessPipe {
  std::string Path;
  std::atomic<int64_t> Written{0};
  std::atomic<bool> Done{false}, Finished{false};
  std::thread Feeder;
  EndlessPipe(const std::string& At, std::vector<uint8_t> Data) : Path(At) {
    std::filesystem::remove(Path);
    EXPECT_EQ(mkfifo(Path.c_str(), 0600), 0);
    Feeder = std::thread([this, Data = std::move(Data)] {
      FILE* F = std::fopen(Path.c_str(), "wb");
      if (F) {
        while (!Done && std::fwrite(Data.data(), 1, Data.size(), F) == Data.size()) Written += int64_t(Data.size());
        std::fclose(F);
      }
      Finished = true;
    });
  }
  // Ends the feed: a reader still at it sees the end, and a feeder nobody reads is let go.
  ~EndlessPipe() {
    Done = true;
    const int Unblock = open(Path.c_str(), O_RDONLY | O_NONBLOCK);
    char Sink[65536];
    while (!Finished)
      if (Unblock < 0 || read(Unblock, Sink, sizeof Sink) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (Unblock >= 0) close(Unblock);
    Feeder.join();
    std::filesystem::remove(Path);
  }
};

// An endless source whose declared sound never comes: the search for it is bounded and says there is none,
// and a Stop from another thread ends a Start that is searching, leaving the player stopped.
TEST_F(MediaGraph, AnEndlessSourceWithoutSoundIsNotReadForever) {
  const auto Data = qvio::ReadFile(Dir + "/unsent.ts");
  ASSERT_FALSE(Data.empty());
  std::signal(SIGPIPE, SIG_IGN);  // the reader closes the pipe while it is fed
  {
    EndlessPipe Pipe(Dir + "/endless.ts", Data);
    std::atomic<int> Has{-1};
    std::thread Ask([&] { Has = TQxAudioPlayer::HasAudio(Pipe.Path); });
    const bool Returned = qvtest::WaitUntil([&] { return Has >= 0; });
    EXPECT_TRUE(Returned) << "HasAudio reads the endless source on";
    Pipe.Done = true;
    Ask.join();
    EXPECT_EQ(Has, 0);
  }
  {
    EndlessPipe Pipe(Dir + "/endless.ts", Data);
    TQxAudioPlayer Player;
    std::atomic<int> Started{-1};
    std::thread Start([&] { Started = Player.Start(Pipe.Path, "alsa:file:FILE=" + Dir + "/endless.wav,FORMAT=wav", 0); });
    // Well past the probe's 5 MB: the search for the sound is under way.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Pipe.Written > (int64_t(16) << 20) || Started >= 0; }));
    Player.Stop();
    const bool Returned = qvtest::WaitUntil([&] { return Started >= 0; });
    EXPECT_TRUE(Returned) << "the Stop did not end the Start";
    Pipe.Done = true;
    Start.join();
    EXPECT_EQ(Started, 0);
    EXPECT_FALSE(Player.Playing());
  }
  std::filesystem::remove(Dir + "/endless.wav");
}

// A file of known size is searched for its sound as far as it holds, however long its silent part (a joined
// recording of 450 MB lost its sound to a fixed bound); only an input without an end of its own is bounded.
TEST(SoundSearch, AFileIsSearchedToItsEndAndAnEndlessSourceIsBounded) {
  constexpr int64_t MB = int64_t(1) << 20, Bound = 256 * MB, PacketBound = 4000000;
  const struct {
    bool Seekable;
    int64_t Size;
    int64_t Bytes, Packets;  // at least, for a file; exactly, for a bounded source
    bool Bounded;
  } Cases[] = {
      {true, 450 * MB, 450 * MB, 450 * MB / 188, false},  // one packet per transport packet at most
      {true, 4096 * MB, 4096 * MB, 4096 * MB / 188, false},
      {true, 1 * MB, 1 * MB, 1 * MB / 188, false},
      {false, -1, Bound, PacketBound, true},  // a pipe or a device
      {false, 450 * MB, Bound, PacketBound, true},
      {true, -1, Bound, PacketBound, true},  // seekable but of unknown size
      {true, 0, Bound, PacketBound, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "seekable " << C.Seekable << ", size " << C.Size);
    const TQxSoundSearchBudget B = QxSoundSearchBudget(C.Seekable, C.Size);
    if (C.Bounded) {
      EXPECT_EQ(B.Bytes, C.Bytes);
      EXPECT_EQ(B.Packets, C.Packets);
    } else {
      EXPECT_GE(B.Bytes, C.Bytes);
      EXPECT_GE(B.Packets, C.Packets);
      EXPECT_GE(B.Bytes, Bound);  // never less than what a pipe gets
    }
  }
}

// A pipe standing for an output device that has stopped taking sound: it is opened for reading (so that the
// device opens) and read only once released, and then to its end.
struct HeldPipe {
  std::string Path;
  std::atomic<bool> Released{false};
  std::thread Reader;
  explicit HeldPipe(const std::string& At) : Path(At) {
    std::filesystem::remove(Path);
    EXPECT_EQ(mkfifo(Path.c_str(), 0600), 0);
    Reader = std::thread([this] {
      const int Fd = open(Path.c_str(), O_RDONLY);
      if (Fd < 0) return;
      while (!Released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      char Sink[65536];
      while (read(Fd, Sink, sizeof Sink) > 0) {
      }
      close(Fd);
    });
  }
  ~HeldPipe() {
    Released = true;
    // A reader still waiting for a writer is let go.
    const int Fd = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
    if (Fd >= 0) close(Fd);
    Reader.join();
    std::filesystem::remove(Path);
  }
};

// The system call the thread Tid of this process waits in; -1 while it runs.
long WaitingIn(long Tid) {
  std::ifstream F("/proc/self/task/" + std::to_string(Tid) + "/syscall");
  std::string First;
  if (!(F >> First) || First == "running") return -1;
  return std::strtol(First.c_str(), nullptr, 10);
}

bool SomeThreadWaitsIn(long Call) {
  for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task"))
    if (WaitingIn(std::strtol(Task.path().filename().c_str(), nullptr, 10)) == Call) return true;
  return false;
}

// While one Start waits for the sound it replaces to end (its device has stopped taking sound), another
// thread calls Stop, or Start: the later call wins. A Stop that has returned leaves nothing playing, and of
// two Starts the first gives way with a reason, the second plays (and two playing threads never meet).
TEST_F(MediaGraph, AStopOrStartWhileAStartWaitsForTheOldSoundWins) {
  const std::string File = Dir + "/jump.avi";
  for (const bool SecondStarts : {false, true}) {
    SCOPED_TRACE(SecondStarts ? "Start, then Start" : "Start, then Stop");
    const std::string Out = Dir + "/later.wav";
    std::filesystem::remove(Out);
    HeldPipe Held(Dir + "/held.raw");
    TQxAudioPlayer Player;
    ASSERT_TRUE(Player.Start(File, "alsa:file:FILE=" + Held.Path + ",FORMAT=raw", 0)) << Player.Error();
    // The old sound fills the pipe and waits to write on.
    ASSERT_TRUE(qvtest::WaitUntil([] { return SomeThreadWaitsIn(SYS_write); }));
    std::atomic<long> FirstTid{0}, SecondTid{0};
    std::atomic<int> First{-1}, Second{-1};
    std::thread A([&] {
      FirstTid = syscall(SYS_gettid);
      First = Player.Start(File, "alsa:file:FILE=" + Dir + "/earlier.wav,FORMAT=wav", 0);
    });
    ASSERT_TRUE(qvtest::WaitUntil([&] { return FirstTid && WaitingIn(FirstTid) == SYS_futex; })) << "the Start does not wait";
    std::thread B([&] {
      SecondTid = syscall(SYS_gettid);
      if (SecondStarts)
        Second = Player.Start(File, "alsa:file:FILE=" + Out + ",FORMAT=wav", 0);
      else {
        Player.Stop();
        Second = 1;
      }
    });
    ASSERT_TRUE(qvtest::WaitUntil([&] { return SecondTid && WaitingIn(SecondTid) == SYS_futex; }));
    Held.Released = true;
    A.join();
    B.join();
    EXPECT_EQ(First, 0) << "the earlier Start plays on";
    EXPECT_EQ(Second, 1) << Player.Error();
    if (SecondStarts) {
      Player.Wait();
      EXPECT_NEAR(Tone(Out, 0.05).second, 3.0, 0.1);
    } else {
      EXPECT_FALSE(Player.Playing());
      EXPECT_NE(Player.Error().find("Stopped before"), std::string::npos) << Player.Error();
    }
    Player.Stop();
    std::filesystem::remove(Dir + "/earlier.wav");
    std::filesystem::remove(Out);
  }
}

// A picture holding one frame for 8 s while the file's sound runs on is no break: the capture holds the frame
// as long and keeps all of the sound, also where the sound has a gap of its own early in the hold.
TEST_F(MediaGraph, AHeldFrameKeepsTheSoundBeneathIt) {
  for (const bool Gap : {false, true}) {
    SCOPED_TRACE(Gap);
    const std::string Out = CaptureWithSound(Gap ? "heldgap" : "held", 50);
    const auto Frames = FrameTimes(Out);
    ASSERT_FALSE(Frames.empty());
    EXPECT_NEAR(Frames.back() - Frames.front(), 9.96, 0.05);
    // The tone throughout, the held frame's 8 s included (the first and last windows, and those at the
    // gap's edges, left out), and silence in the gap.
    const auto P = Pitches(Out);
    EXPECT_NEAR(P.size() * Window, 10.0, 0.1);
    int Wrong = 0;
    for (size_t W = 1; W + 1 < P.size(); ++W) {
      const double T = W * Window;
      if (Gap && (std::abs(T - 3.0) < 2 * Window || std::abs(T - 4.0) < 2 * Window)) continue;
      Wrong += Gap && T > 3.0 && T < 4.0 ? P[W] != 0 : !(P[W] > 450 && P[W] < 550);
    }
    EXPECT_EQ(Wrong, 0);
  }
}

// With RenderAudio a running capture is heard: the audio capture device's sound plays on the output
// device, alone or while it is written to a capture file. FFmpeg's generated source, paced to real time,
// stands in for a microphone and ALSA's file device for a sound card.
TEST_F(MediaGraph, CapturedSoundIsHeard) {
  for (const bool Written : {false, true}) {
    SCOPED_TRACE(Written);
    const std::string Heard = Dir + "/heard.wav";
    std::filesystem::remove(Heard);
    TQxDirectShow Ds;
    Ds.CaptureVideo = false;
    Ds.RenderAudio = true;
    Ds.AudioRenderDevice = "alsa:file:FILE=" + Heard + ",FORMAT=wav";
    Ds.AudioCaptureDevice = "lavfi:sine=frequency=440:sample_rate=22050,arealtime";
    if (Written) Ds.CaptureOutputFile = Dir + "/heard.avi";
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.Run();
    // Until 0.6 s of sound has been written: to the capture file, or to the sound card's file (16-bit
    // samples of one channel after its header).
    ASSERT_TRUE(qvtest::WaitUntil([&] {
      if (Written) return Ds.CapturedSound() >= 6000000;
      std::error_code E;
      const auto Size = std::filesystem::file_size(Heard, E);
      return !E && Size >= 44 + 2 * 22050 * 6 / 10;
    }));
    Ds.Stop();
    ASSERT_EQ(Ds.LastError(), "");
    EXPECT_EQ(Probe(Heard, "a:0")["sample_rate"], "22050");
    const auto [Pitch, Seconds] = Tone(Heard, 0.05);
    EXPECT_NEAR(Pitch, 440, 5);
    EXPECT_GE(Seconds, 0.6);
    if (Written) {
      // Every block captured was both heard and written.
      const auto [FilePitch, FileSeconds] = Tone(Dir + "/heard.avi", 0.05);
      EXPECT_NEAR(FilePitch, 440, 5);
      EXPECT_NEAR(FileSeconds, Ds.CapturedSound() / 1e7, 0.1);
      EXPECT_NEAR(Seconds, FileSeconds, 0.1);
    }
  }
}

// A capture from the first frame reads the sound from its first block in every container, not only in those
// whose clock may start over (a byte seek to the start lands on an AVI header and loses or shifts blocks).
TEST_F(MediaGraph, TheSoundTrackFromTheFirstFrameStartsWithItsFirstBlock) {
  if (Dir.empty()) GTEST_SKIP() << "ffmpeg is needed";
  const char* cases[][2] = {{"mpeg4", "avi"}, {"mjpeg", "avi"}, {"libx264 -bf 0", "avi"},
                            {"mpeg2video -c:a mp2", "ts"}};
  for (const auto& c : cases) {
    const std::string file = Dir + "/first." + c[1];
    std::filesystem::remove(file);
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=2 -f lavfi -i "
                "sine=frequency=500:sample_rate=44100:duration=2 -c:v " + std::string(c[0]) +
                (std::string(c[0]).find("-c:a") == std::string::npos ? " -c:a pcm_s16le " : " ") + file);
    if (!std::filesystem::exists(file)) continue;  // an encoder this ffmpeg lacks
    const int64_t start = std::llround(StartTime(file, "a:0") * 1e7);  // as ffprobe reads the track
    TQxSoundTrack t;
    ASSERT_TRUE(t.Open(file)) << c[0];
    // Twice: at the start, and back at the start after reading on.
    for (int pass = 0; pass < 2; ++pass) {
      t.Seek(start);
      int64_t first = INT64_MIN, last = 0;
      t.ReadUntil(pass == 0 ? INT64_MAX : start + 10000000, [&](const AVFrame* B, int64_t Time) {
        if (first == INT64_MIN) first = Time;
        last = Time + int64_t(B->nb_samples) * 10000000 / 44100;
      });
      EXPECT_LE(std::llabs(first - start), 20000) << c[0] << " pass " << pass;  // within 2 ms of the start
      if (pass == 0) {
        EXPECT_GE(last - start, 19000000) << c[0];
      }
    }
  }
}
