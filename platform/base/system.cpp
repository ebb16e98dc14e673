/*
 * Reports physical memory and processor counts from sysconf, the process affinity mask and
 * /proc/cpuinfo, and decides once whether the locale environment names a right-to-left language.
 * The locale answer is cached in gMiddleEast, shared by the three locale functions. Set overrides
 * it, and Reset makes the next query read the environment again.
 */
#include "platform/base/system.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>

int64_t PhysicalMemory(bool Available) {
  long Pages = ::sysconf(Available ? _SC_AVPHYS_PAGES : _SC_PHYS_PAGES);
  long PageSize = ::sysconf(_SC_PAGESIZE);
  // Any failing or unknown sysconf value gives 0.
  if (Pages <= 0 || PageSize <= 0) return 0;
  return static_cast<int64_t>(Pages) * static_cast<int64_t>(PageSize);
}

int32_t ProcessorCount() {
  cpu_set_t Set;
  // Counts only the CPUs this process may run on, falling back to the online count.
  if (::sched_getaffinity(0, sizeof Set, &Set) == 0) {
    int N = CPU_COUNT(&Set);
    if (N > 0) return N;
  }
  long N = ::sysconf(_SC_NPROCESSORS_ONLN);
  return N > 0 ? static_cast<int32_t>(N) : 1;
}

int32_t ProcessorCoreCount() {
  // Distinct (physical id, core id) pairs; machines that do not report them count logical processors.
  std::ifstream F("/proc/cpuinfo");
  std::set<std::pair<int, int>> Cores;
  std::string Line;
  int Phys = 0;
  while (std::getline(F, Line)) {
    auto Value = [&]() { return std::atoi(Line.c_str() + Line.find(':') + 1); };
    // Phys keeps the last physical id seen and is paired with each following core id.
    if (Line.rfind("physical id", 0) == 0 && Line.find(':') != std::string::npos) Phys = Value();
    if (Line.rfind("core id", 0) == 0 && Line.find(':') != std::string::npos) Cores.insert({Phys, Value()});
  }
  int32_t Logical = ProcessorCount();
  if (Cores.empty()) return Logical;
  int32_t N = static_cast<int32_t>(Cores.size());
  // Capped at the logical count.
  return N < Logical ? N : Logical;
}

namespace {
// 0 means no and 1 means yes.
int gMiddleEast = -1;  // -1: not known yet
}  // namespace

bool SysLocaleMiddleEast() {
  if (gMiddleEast < 0) {
    gMiddleEast = 0;
    // Only the first non-empty variable decides. Its language is the text before '_', '.' or '@',
    // so "he_IL.UTF-8" gives "he".
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(var);
      if (!v || !*v) continue;
      const std::string lang = std::string(v).substr(0, std::string(v).find_first_of("_.@"));
      for (const char* rtl : {"ar", "he", "iw", "fa", "ur", "yi", "ps", "sd", "ug", "dv", "ckb", "syr"})
        if (lang == rtl) gMiddleEast = 1;
      break;
    }
  }
  return gMiddleEast == 1;
}

void SetSysLocaleMiddleEast(bool Value) { gMiddleEast = Value ? 1 : 0; }
void ResetSysLocaleMiddleEast() { gMiddleEast = -1; }
