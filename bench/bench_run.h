// What the benchmarks share for running outside programs and keeping their files: a temporary folder
// of this process alone, removed at exit, and a child process timed with its peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qvbench {

// A folder of this process under the system's temporary directory, made on first use and removed with
// everything in it when the process ends (QV_BENCH_KEEP keeps it, to look at what was written).
class TTempFolder {
 public:
  TTempFolder() {
    std::string Tmpl = (std::filesystem::temp_directory_path() / "qv_bench_XXXXXX").string();
    if (mkdtemp(Tmpl.data())) Path = Tmpl;
    Owner = ::getpid();
  }
  ~TTempFolder() {
    // A forked child that returns through exit() must not take the parent's files with it.
    if (Path.empty() || ::getpid() != Owner) return;
    if (std::getenv("QV_BENCH_KEEP")) {
      std::printf("files kept in %s\n", Path.c_str());
      return;
    }
    std::error_code Ec;
    std::filesystem::remove_all(Path, Ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::string Path;

 private:
  pid_t Owner = 0;
};

// The folder's path; a run that cannot make one stops here rather than write into a shared place.
inline const std::string& TempFolder() {
  static TTempFolder F;
  if (F.Path.empty()) {
    std::perror("qv_bench: no temporary folder");
    std::exit(2);
  }
  return F.Path;
}
inline std::string TempFile(const std::string& Name) { return TempFolder() + "/" + Name; }

enum class TChildOutput { Shown, NoStdout, Silent };

struct TChildRun {
  bool Ok = false;        // started and exited with 0
  double Seconds = 0;     // wall time from fork to exit
  double PeakBytes = 0;   // peak resident memory of the child
  double Cpu = 0;         // processor seconds of every thread of the child
};

inline TChildRun RunChild(const std::vector<std::string>& Args, TChildOutput Output = TChildOutput::Shown) {
  TChildRun R;
  if (Args.empty()) return R;
  const auto T0 = std::chrono::steady_clock::now();
  const pid_t Pid = fork();
  if (Pid == 0) {
    std::vector<char*> Argv;
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    if (Output != TChildOutput::Shown && !freopen("/dev/null", "w", stdout)) _exit(126);
    if (Output == TChildOutput::Silent && !freopen("/dev/null", "w", stderr)) _exit(126);
    execvp(Argv[0], Argv.data());
    _exit(127);
  }
  if (Pid < 0) return R;
  int Status = 0;
  rusage U{};
  if (wait4(Pid, &Status, 0, &U) != Pid) return R;
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  R.PeakBytes = double(U.ru_maxrss) * 1024.0;
  R.Cpu = double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
  R.Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  return R;
}

}  // namespace qvbench
