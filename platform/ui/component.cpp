#include "platform/ui/component.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/base/threads.h"
#include "platform/ui/ui_internal.h"

namespace {
// A component freed on another thread (a worker's handler freeing its own) leaves the lists of those it
// watched there, while the GUI thread may change them: every list is read and changed under this lock, which
// is never held while a notification runs.
std::mutex FreeNotifyLock;
// Every owner's list and every owner link. A component freed on another thread takes itself out there while
// the GUI thread inserts, removes, frees and walks: never held while anything is called out.
std::mutex OwnedLock;
// The component a queued removal tells of: it is gone already, so nothing of it is reached.
thread_local const TComponent* tlLeft = nullptr;
// Owned components the GUI thread is calling right now (a notification, Destroying) from their owner's list,
// and how many times. One freed on another thread leaves the list and then waits only for these calls to end.
std::unordered_map<const TComponent*, int32_t> Pins;
std::condition_variable Unpinned;

// Components freed on another thread whose owner's notice, which names them by address, is still queued on the
// GUI thread: their memory is let go only once every such notice has run (or been dropped), so that nothing
// made meanwhile lands at that address and hears of another's going. Never freed: a notice left queued at the
// end is dropped while the program ends.
struct TKept {
  int32_t Notices = 0;
  bool Freed = false;  // deleted meanwhile: the memory waits for the last notice
  bool Aligned = false;
  std::align_val_t Align{};
};
std::mutex& KeptLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<const void*, TKept>& Kept() {
  static auto* k = new std::unordered_map<const void*, TKept>;
  return *k;
}
// How many are in Kept: a delete with none pending takes no lock.
std::atomic<int32_t> KeptCount{0};

void KeepForNotice(const void* P) {
  const std::lock_guard<std::mutex> l(KeptLock());
  if (++Kept()[P].Notices == 1) ++KeptCount;
}

// Held by the queued notice (and its copies): the last one to go lets the memory go if it was deleted.
struct TNoticeKeeps {
  explicit TNoticeKeeps(const void* AP) : P(AP) {}
  TNoticeKeeps(const TNoticeKeeps&) = delete;
  TNoticeKeeps& operator=(const TNoticeKeeps&) = delete;
  ~TNoticeKeeps() {
    TKept k;
    {
      const std::lock_guard<std::mutex> l(KeptLock());
      const auto it = Kept().find(P);
      if (it == Kept().end() || --it->second.Notices > 0) return;
      k = it->second;
      Kept().erase(it);
      --KeptCount;
    }
    if (!k.Freed) return;
    if (k.Aligned) ::operator delete(const_cast<void*>(P), k.Align);
    else ::operator delete(const_cast<void*>(P));
  }
  const void* P;
};

// Whether P waits for a notice: then it is let go when the notice has run.
bool KeptUntilNoticed(void* P, bool Aligned, std::align_val_t Align) {
  if (KeptCount.load() == 0) return false;
  const std::lock_guard<std::mutex> l(KeptLock());
  const auto it = Kept().find(P);
  if (it == Kept().end()) return false;
  it->second.Freed = true;
  it->second.Aligned = Aligned;
  it->second.Align = Align;
  return true;
}

// Runs Call on C while it is in Owner's list; a free of C begun on another thread waits for it to return.
template <class F>
void CallWhileOwned(const std::vector<TComponent*>& List, TComponent* C, F&& Call) {
  {
    const std::lock_guard<std::mutex> l(OwnedLock);
    if (std::find(List.begin(), List.end(), C) == List.end()) return;
    ++Pins[C];
  }
  struct TUnpin {
    const TComponent* C;
    ~TUnpin() {
      const std::lock_guard<std::mutex> l(OwnedLock);
      const auto it = Pins.find(C);
      if (it != Pins.end() && --it->second == 0) {
        Pins.erase(it);
        Unpinned.notify_all();
      }
    }
  } unpin{C};
  Call();
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

void TPersistent::Assign(TPersistent* Source) {
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  AssignTo(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  std::string from = ClassName();
  std::string to = Dest ? Dest->ClassName() : std::string("nil");
  throw EComponentError("Cannot assign a " + from + " to a " + to);
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  {
    const std::lock_guard<std::mutex> l(OwnedLock);
    life_.reset();
  }
  LeaveOwnerElsewhere();
  Destroying();
  // Everyone who asked hears that this component goes, before its owned ones are freed.
  for (;;) {
    TComponent* c;
    {
      const std::lock_guard<std::mutex> l(FreeNotifyLock);
      if (free_notifies_.empty()) break;
      c = free_notifies_.back();
      free_notifies_.pop_back();
    }
    c->RemoveNotification(this);
    c->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

int32_t TComponent::ComponentCount() const {
  const std::lock_guard<std::mutex> l(OwnedLock);
  return static_cast<int32_t>(components_.size());
}

TComponent* TComponent::Components(int32_t Index) const {
  const std::lock_guard<std::mutex> l(OwnedLock);
  if (Index < 0 || size_t(Index) >= components_.size())
    throw EComponentError("List index out of bounds (" + std::to_string(Index) + ")");
  return components_[static_cast<size_t>(Index)];
}

bool TComponent::Owns(const TComponent* AComponent) const {
  const std::lock_guard<std::mutex> l(OwnedLock);
  return AComponent && std::find(components_.begin(), components_.end(), AComponent) != components_.end();
}

bool TComponent::WhileOwned(const TComponent* AComponent, const std::function<void()>& Fn) const {
  const std::lock_guard<std::mutex> l(OwnedLock);
  if (!AComponent || std::find(components_.begin(), components_.end(), AComponent) == components_.end()) return false;
  Fn();
  return true;
}

int32_t TComponent::ComponentIndex() const {
  const std::lock_guard<std::mutex> l(OwnedLock);
  if (!owner_) return -1;
  auto& v = owner_->components_;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int32_t>(it - v.begin());
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  const std::lock_guard<std::mutex> l(OwnedLock);
  for (TComponent* c : components_)
    if (SameName(c->name_, AName)) return c;
  return nullptr;
}

void TComponent::SetName(const std::string& NewName) {
  if (NewName == name_) return;
  if (!NewName.empty() && owner_) {
    TComponent* other = owner_->FindComponent(NewName);
    if (other && other != this) throw EComponentError("A component named " + NewName + " already exists");
  }
  name_ = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ == this) return;
  if (!AComponent->name_.empty()) {
    TComponent* other = FindComponent(AComponent->name_);
    if (other) throw EComponentError("A component named " + AComponent->name_ + " already exists");
  }
  if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
  InsertInto(AComponent);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || !Owns(AComponent)) return;
  Notification(AComponent, opRemove);
  RemoveFrom(AComponent);
}

void TComponent::InsertInto(TComponent* AComponent) {
  const std::lock_guard<std::mutex> l(OwnedLock);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
}

void TComponent::RemoveFrom(TComponent* AComponent) {
  const std::lock_guard<std::mutex> l(OwnedLock);
  auto it = std::find(components_.begin(), components_.end(), AComponent);
  if (it == components_.end()) return;
  components_.erase(it);
  AComponent->owner_ = nullptr;
}

void TComponent::LeaveOwnerElsewhere() {
  if (TThread::IsMainThread()) return;
  TComponent* owner;
  std::weak_ptr<char> life;
  {
    // Still listed, so the owner is still whole: its list empties under this lock before it is freed.
    std::unique_lock<std::mutex> l(OwnedLock);
    owner = owner_;
    // An owner made on a worker lives there: that thread's own frees go as they always did.
    if (!owner || owner->home_ != TThread::MainThreadID()) return;
    auto& v = owner->components_;
    if (auto it = std::find(v.begin(), v.end(), this); it != v.end()) v.erase(it);
    owner_ = nullptr;
    life = owner->life_;
    // A call the GUI thread made on it from the owner's list before it left ends first (it needs nothing from
    // this thread); no new one begins.
    Unpinned.wait(l, [this] { return Pins.find(this) == Pins.end(); });
  }
  const TComponent* gone = this;
  // Without a message loop nobody else changes the list: the owner hears it here, as before.
  if (!Application) {
    TellOwnerOfLeft(owner, life, gone);
    return;
  }
  KeepForNotice(gone);
  auto keeps = std::make_shared<const TNoticeKeeps>(gone);
  TUiCore::QueueFn([owner, life, gone, keeps] { TellOwnerOfLeft(owner, life, gone); });
}

void TComponent::TellOwnerOfLeft(TComponent* owner, const std::weak_ptr<char>& life, const TComponent* gone) {
  // The owner went meanwhile, or one made since at the same address (a component not made with new) is in
  // its list: not this one.
  if (life.expired() || owner->Owns(gone)) return;
  struct TMark {
    explicit TMark(const TComponent* c) : Outer(tlLeft) { tlLeft = c; }
    ~TMark() { tlLeft = Outer; }
    const TComponent* Outer;
  } mark(gone);
  owner->Notification(const_cast<TComponent*>(gone), opRemove);
}

void* TComponent::operator new(std::size_t Size) { return ::operator new(Size); }

void* TComponent::operator new(std::size_t Size, std::align_val_t Align) { return ::operator new(Size, Align); }

void* TComponent::operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  return ::operator new(Size, std::nothrow);
}

void* TComponent::operator new(std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept {
  return ::operator new(Size, Align, std::nothrow);
}

void TComponent::operator delete(void* P) {
  if (!KeptUntilNoticed(P, false, {})) ::operator delete(P);
}

void TComponent::operator delete(void* P, std::align_val_t Align) {
  if (!KeptUntilNoticed(P, true, Align)) ::operator delete(P, Align);
}

void TComponent::operator delete(void* P, const std::nothrow_t&) noexcept { ::operator delete(P); }

void TComponent::operator delete(void* P, std::align_val_t Align, const std::nothrow_t&) noexcept {
  ::operator delete(P, Align);
}

void TComponent::DestroyComponents(bool TellEach) {
  for (;;) {
    TComponent* c;
    {
      const std::lock_guard<std::mutex> l(OwnedLock);
      if (components_.empty()) break;
      c = components_.back();
    }
    CallWhileOwned(components_, c, [c] { c->BeforeDestruction(); });
    if (TellEach) CallWhileOwned(components_, c, [this, c] { Notification(c, opRemove); });
    {
      // One freed on another thread meanwhile has left the list and is not freed twice.
      const std::lock_guard<std::mutex> l(OwnedLock);
      auto it = std::find(components_.begin(), components_.end(), c);
      if (it == components_.end()) continue;
      components_.erase(it);
      c->owner_ = nullptr;
    }
    delete c;
  }
}

std::vector<TComponent*> TComponent::OwnedNow() const {
  const std::lock_guard<std::mutex> l(OwnedLock);
  return components_;
}

void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : OwnedNow()) CallWhileOwned(components_, c, [c] { c->Destroying(); });
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  state_.Include(TComponentStateItem::csFreeNotification);
  const std::lock_guard<std::mutex> l(FreeNotifyLock);
  if (std::find(free_notifies_.begin(), free_notifies_.end(), AComponent) == free_notifies_.end())
    free_notifies_.push_back(AComponent);
  if (std::find(AComponent->free_notifies_.begin(), AComponent->free_notifies_.end(), this) ==
      AComponent->free_notifies_.end())
    AComponent->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  const std::lock_guard<std::mutex> l(FreeNotifyLock);
  auto it = std::find(free_notifies_.begin(), free_notifies_.end(), AComponent);
  if (it != free_notifies_.end()) free_notifies_.erase(it);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) {
    // One that left from another thread is gone, and took its entries away as it went.
    if (AComponent == tlLeft) RemoveNotification(AComponent);
    else RemoveFreeNotification(AComponent);
  }
  // Owned components hear about their siblings (copy: handlers may change the list).
  for (TComponent* c : OwnedNow()) {
    if (c != AComponent) CallWhileOwned(components_, c, [&] { c->Notification(AComponent, Operation); });
  }
}

void TComponent::SetDesigning(bool Value) {
  if (Value) state_.Include(csDesigning);
  else state_.Exclude(csDesigning);
  for (TComponent* c : OwnedNow()) CallWhileOwned(components_, c, [&] { c->SetDesigning(Value); });
}

void TComponent::BeginLoading() {
  state_.Include(csLoading);
  state_.Include(csReading);
}

void TComponent::EndLoading() {
  state_.Exclude(csReading);
  if (state_.Contains(csLoading)) Loaded();
}

void TComponent::Loaded() { state_.Exclude(csLoading); }

TComponentLoader::~TComponentLoader() {
  // Nothing may leave a destructor: a failing Loaded during unwinding is dropped.
  try {
    Finish();
  } catch (...) {
  }
}

void TComponentLoader::AddComponent(TComponent* c) {
  if (!c) return;
  c->BeginLoading();
  items_.push_back(c);
}

void TComponentLoader::Finish() {
  if (finished_) return;
  finished_ = true;
  for (TComponent* c : items_) c->ExcludeState(csReading);
  for (TComponent* c : items_)
    if (c->ComponentState().Contains(csLoading)) c->Loaded();
}
