#pragma once
// Threads, locks and events.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A worker thread. Subclasses override Execute and poll Terminated().
class TThread {
 public:
  using TThreadMethod = std::function<void()>;
  using TSynchronizeHook = std::function<void(const TThreadMethod& Method)>;
  // Runs what the threads named (CurrentSerial) wait for in Synchronize, nothing else.
  using TServeFrom = std::function<void(const std::vector<uint64_t>& From)>;

  explicit TThread(bool CreateSuspended = true);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // A running thread is asked to terminate and waited for.
  virtual ~TThread();

  // Starts a suspended thread; a second call raises EThread.
  void Start();
  // Waits until Execute has returned; returns ReturnValue. Must not be called from the thread itself. On
  // the main thread it runs meanwhile what threads wait for in Synchronize, as the destructor does.
  int32_t WaitFor();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  bool Started() const { return FStarted; }
  // The thread deletes itself after Execute (and OnTerminate); do not touch it after Start then.
  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
  int32_t ReturnValue() const { return FReturnValue; }
  void SetReturnValue(int32_t Value) { FReturnValue = Value; }
  // An exception that escaped Execute; cleared by nobody.
  std::exception_ptr FatalException() const { return FFatalException; }
  std::thread::id ThreadID() const { return FThreadId; }

  // Runs after Execute, through Synchronize.
  std::function<void(TThread* Sender)> OnTerminate;

  // Runs Method on the main thread and returns once it has run; an exception it raises is raised again
  // here. The UI layer installs a hook that queues it for the message loop and waits, with Serve running
  // what is queued; without a hook (a program without the UI layer) it runs directly on the calling thread.
  static void Synchronize(const TThreadMethod& Method);
  static void SetSynchronizeHook(TSynchronizeHook Hook, std::function<void()> Serve = {}, TServeFrom ServeFrom = {});
  // What is installed now, so that a caller replacing it for a while can put it back.
  static void GetSynchronizeHook(TSynchronizeHook& Hook, std::function<void()>& Serve);
  static void GetSynchronizeHook(TSynchronizeHook& Hook, std::function<void()>& Serve, TServeFrom& ServeFrom);
  // On the main thread: runs the methods other threads wait for in Synchronize. The main thread calls it
  // while it waits for a thread that may be inside Synchronize, or each would wait for the other.
  static void CheckSynchronize();
  // As above for the calls of the threads From only (CurrentSerial), so that a wait for some threads runs no
  // other thread's handler. A hook installed without a way to tell them apart serves every call.
  static void CheckSynchronize(const std::vector<uint64_t>& From);
  // On the main thread: runs what threads wait for in Synchronize until Done() holds, looking again in short
  // slices; elsewhere it returns at once and the caller waits its own way. Call it holding no lock a served
  // method could need.
  static void ServeUntil(const std::function<bool()>& Done);
  // The thread that loaded the program (the GUI thread).
  static std::thread::id MainThreadID();
  static bool IsMainThread();
  // A number naming the calling thread that no other thread is ever given (an id may be reused once its
  // thread has ended); never 0.
  static uint64_t CurrentSerial();
  // The threads (CurrentSerial) whose Synchronize calls the calling thread runs for them now, innermost first:
  // each waits for its call to return. Empty when none.
  static std::vector<uint64_t> ServingFor();
  // Names that thread while its call runs here.
  class TServing {
   public:
    explicit TServing(uint64_t From);
    ~TServing();
    TServing(const TServing&) = delete;
    TServing& operator=(const TServing&) = delete;

   private:
    friend class TThread;
    uint64_t FFrom;
    const TServing* FOuter;
  };

 protected:
  virtual void Execute() = 0;

 private:
  void Run();
  void WaitFinished();
  std::thread FThread;
  std::thread::id FThreadId;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FStarted = false;
  bool FFreeOnTerminate = false;
  int32_t FReturnValue = 0;
  std::exception_ptr FFatalException;
  std::mutex FDoneLock;
  std::condition_variable FDoneCond;
};

// A recursive lock, as a critical section is.
class TCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

enum class TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// A manual-reset event: once set, every waiter is released until it is reset.
class TEvent {
 public:
  explicit TEvent(bool InitialState = false) : FSignaled(InitialState) {}
  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(uint32_t TimeoutMs = INFINITE);
  bool IsSet();

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignaled;
};
