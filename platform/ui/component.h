#pragma once
// Root classes of the class library: objects, persistents and components with ownership.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/base/exceptions.h"

// A small set over an enum whose values are below 64.
template <class E>
class TSetOf {
 public:
  using Bits = uint64_t;
  constexpr TSetOf() = default;
  constexpr TSetOf(E e) : bits_(Bit(e)) {}
  constexpr TSetOf(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  static constexpr TSetOf FromBits(Bits b) {
    TSetOf s;
    s.bits_ = b;
    return s;
  }
  constexpr Bits bits() const { return bits_; }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSetOf& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr TSetOf& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr TSetOf operator+(TSetOf o) const { return FromBits(bits_ | o.bits_); }
  constexpr TSetOf operator-(TSetOf o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr TSetOf operator*(TSetOf o) const { return FromBits(bits_ & o.bits_); }
  constexpr TSetOf& operator+=(TSetOf o) {
    bits_ |= o.bits_;
    return *this;
  }
  constexpr TSetOf& operator-=(TSetOf o) {
    bits_ &= ~o.bits_;
    return *this;
  }
  constexpr bool operator==(const TSetOf&) const = default;

 private:
  static constexpr Bits Bit(E e) { return Bits(1) << static_cast<unsigned>(e); }
  Bits bits_ = 0;
};

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // Name of the most derived class as the library reports it (overridden where callers ask).
  virtual std::string ClassName() const { return "TObject"; }
  // Runs while the object is still whole, just before it is freed by its owner (or by a creator
  // that calls it); handlers that need the complete object (a form's OnDestroy) run here.
  virtual void BeforeDestruction() {}
};

class TPersistent : public TObject {
 public:
  // Copies Source into this object; raises EConvertError-like EComponentError when unsupported.
  virtual void Assign(TPersistent* Source);
  std::string ClassName() const override { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent* Dest);
};

// Raised by misuse of components (duplicate names, unsupported assignment).
class EComponentError : public Exception {
 public:
  explicit EComponentError(std::string Msg) : Exception(std::move(Msg)) {}
};

enum class TOperation : uint8_t { opInsert, opRemove };
inline constexpr TOperation opInsert = TOperation::opInsert;
inline constexpr TOperation opRemove = TOperation::opRemove;

enum class TComponentStateItem : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSetOf<TComponentStateItem>;
inline constexpr TComponentStateItem csLoading = TComponentStateItem::csLoading;
inline constexpr TComponentStateItem csReading = TComponentStateItem::csReading;
inline constexpr TComponentStateItem csWriting = TComponentStateItem::csWriting;
inline constexpr TComponentStateItem csDestroying = TComponentStateItem::csDestroying;
inline constexpr TComponentStateItem csDesigning = TComponentStateItem::csDesigning;
inline constexpr TComponentStateItem csUpdating = TComponentStateItem::csUpdating;

class TComponent;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  std::string ClassName() const override { return "TComponent"; }
  // One freed on another thread keeps its memory until its owner has heard of it on the GUI thread: that
  // notice names it by address, which nothing made meanwhile may take.
  // Freeing an owned component on another thread than the GUI's is sound only while its owner is not being
  // freed at the same time: the owner's free frees what it owns, and two frees of one object cannot be told
  // apart once both have begun. A component another thread is to free is taken out of its owner on the GUI
  // thread first (Owner()->RemoveComponent(C)), or its owner outlives that free.
  static void* operator new(std::size_t Size);
  static void* operator new(std::size_t Size, std::align_val_t Align);
  static void* operator new(std::size_t, void* Place) noexcept { return Place; }
  static void* operator new(std::size_t Size, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept;
  static void operator delete(void* P);
  static void operator delete(void* P, std::align_val_t Align);
  // Called only when a constructor run by a nothrow new raises: nothing can have noticed that memory yet.
  static void operator delete(void* P, const std::nothrow_t&) noexcept;
  static void operator delete(void* P, std::align_val_t Align, const std::nothrow_t&) noexcept;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Raises EComponentError when a sibling already carries the name (case-insensitive).
  virtual void SetName(const std::string& NewName);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t v) { tag_ = v; }

  int32_t ComponentCount() const;
  TComponent* Components(int32_t Index) const;
  // True while AComponent is in this component's list (a component freed on another thread leaves it as its
  // freeing begins). Compares the pointer only.
  bool Owns(const TComponent* AComponent) const;
  // Runs Fn under the list's lock when AComponent is in the list (one freed on another thread cannot leave
  // meanwhile), and says whether it ran. Fn calls nothing out.
  bool WhileOwned(const TComponent* AComponent, const std::function<void()>& Fn) const;
  int32_t ComponentIndex() const;
  // Case-insensitive search among the owned components; nullptr when absent.
  TComponent* FindComponent(const std::string& AName) const;
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last first. Derived destructors may call it early so
  // owned components go while the owner is still whole. TellEach: this component and the other owned ones
  // hear of each first (Notification opRemove), as at the program's end. One freed on another thread
  // meanwhile has left the list and is skipped.
  void DestroyComponents(bool TellEach = false);

  // Asks that AComponent hears Notification(this, opRemove) when this component goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return state_; }
  void SetDesigning(bool Value);
  // Loading bracket for components built in code: properties set between BeginLoading and
  // EndLoading see csLoading; EndLoading calls Loaded.
  void BeginLoading();
  void EndLoading();
  // Marks the component as going away (csDestroying) and tells its owned components.
  virtual void Destroying();

  // Application-defined pointer-sized value beside Tag, for callers that store objects.
  void* DataObject() const { return data_object_; }
  void SetDataObject(void* p) { data_object_ = p; }

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void Loaded();
  void SetState(TComponentState s) { state_ = s; }
  void IncludeState(TComponentStateItem i) { state_.Include(i); }
  void ExcludeState(TComponentStateItem i) { state_.Exclude(i); }
  // Freed on another thread than the GUI's: leaves the owner's list at once (the owner no longer frees it),
  // and the owner and its other components hear of it on the GUI thread, where they change, without the
  // freeing thread waiting for that. Derived destructors call it first thing; the base destructor does too.
  void LeaveOwnerElsewhere();

 private:
  // The owner (and, through it, its other components) hears on the GUI thread that Gone left it, unless the
  // owner went meanwhile.
  static void TellOwnerOfLeft(TComponent* owner, const std::weak_ptr<char>& life, const TComponent* gone);
  friend class TComponentLoader;
  void InsertInto(TComponent* AComponent);
  void RemoveFrom(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);
  // A copy of the list, taken under its lock.
  std::vector<TComponent*> OwnedNow() const;

  TComponent* owner_ = nullptr;
  std::string name_;
  int32_t tag_ = 0;
  void* data_object_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  TComponentState state_;
  // Lives as long as the component: what was queued for it on the GUI thread runs only while it does.
  std::shared_ptr<char> life_ = std::make_shared<char>(0);
  // The thread it was made on: the owner's list of one made on another thread than the GUI's is that thread's.
  std::thread::id home_ = std::this_thread::get_id();
};

// Loading bracket for a form built in code: each added component is in csLoading until the
// loader ends, then every one of them gets Loaded() in the order added.
class TComponentLoader {
 public:
  TComponentLoader() = default;
  ~TComponentLoader();
  TComponentLoader(const TComponentLoader&) = delete;
  TComponentLoader& operator=(const TComponentLoader&) = delete;
  template <class T>
  T* Add(T* c) {
    AddComponent(c);
    return c;
  }
  void AddComponent(TComponent* c);
  // Calls Loaded on every component now (also done by the destructor if not called).
  void Finish();

 private:
  std::vector<TComponent*> items_;
  bool finished_ = false;
};
