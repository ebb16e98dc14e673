// Bitmap-change callbacks run while a view's bitmap changes and its linked views follow: a callback that
// frees a view of the chain or links views anew ends the work there, leaves no view showing a bitmap that
// is gone, and never runs while the view's thread holds a picture lock. Run under AddressSanitizer to see
// the reads that are no longer there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/view/layer.h"
#include "view_fixture.h"

namespace {

TQuillotView* NewView(int32_t W, int32_t H) { return MakeView(W, H, 80, 60).release(); }

// No view links round to itself.
bool NoRing(const std::vector<TQuillotView*>& Views) {
  for (TQuillotView* v : Views) {
    if (!v) continue;
    int steps = 0;
    for (TQuillotView* w = v->LinkedView(); w; w = w->LinkedView())
      if (w == v || ++steps > int(Views.size())) return false;
  }
  return true;
}

// A linked view shows its main view's current bitmap; every view still updates and paints.
void ExpectSound(const std::vector<TQuillotView*>& Views) {
  EXPECT_TRUE(NoRing(Views));
  for (TQuillotView* v : Views) {
    if (!v) continue;
    if (v->LinkedView()) {
      EXPECT_EQ(v->LinkedView()->CurrentBitmap(), v->CurrentBitmap());
    }
    v->UpdateView();
    v->PaintView();
  }
}

void FreeAll(std::vector<TQuillotView*>& Views) {
  for (TQuillotView* v : Views)
    if (v) v->SetLinkedView(nullptr, 0);
  for (TQuillotView*& v : Views) {
    delete v;
    v = nullptr;
  }
}

}  // namespace

// A chain of views (m, or m linked to l, or m to l to w); a bitmap-change callback of one view frees one of
// them while m's bitmap changes. (The code after the callback read the freed view, and a merge told the
// views further down the chain of their change while it still held m's picture lock.)
TEST(ViewLinkCallbacks, ACallbackThatFreesAViewOfTheChainEndsTheChange) {
  TQxBitmap ext(40, 30, TQxPixelFormat::qx24RGB);
  using TGo = std::function<void(TQuillotView*)>;
  struct Road {
    const char* Name;
    TGo Prepare, Go;  // m has two layers, the upper one current
  };
  const TGo none = [](TQuillotView*) {};
  const Road roads[] = {
      {"an external bitmap put in", none, [&ext](TQuillotView* m) { m->AttachExternalBitmap(&ext); }},
      {"a bitmap of its own again", [&ext](TQuillotView* m) { m->AttachExternalBitmap(&ext); },
       [](TQuillotView* m) { m->AttachExternalBitmap(nullptr); }},
      {"a layer made current", none, [](TQuillotView* m) { m->SetCurrentLayer(0); }},
      {"a layer added", none, [](TQuillotView* m) { m->AddLayer(); }},
      {"the layers merged", none, [](TQuillotView* m) { m->MergeAllLayers(); }},
      {"a layer's size applied", [](TQuillotView* m) { m->GetLayer(0)->Width = 12; },
       [](TQuillotView* m) { m->ApplyLayerSizes(-1); }},
      {"a layer's rotation applied", [](TQuillotView* m) { m->GetLayer(0)->SetRotationAngle(30); },
       [](TQuillotView* m) { m->ApplyLayerRotations(-1); }},
  };
  struct Pair {
    int Views;        // m; m -> l; m -> l -> w
    int Calls, Frees; // indexes into {m, l, w}
  };
  const Pair pairs[] = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {2, 1, 1}, {3, 2, 1}, {3, 2, 0}, {3, 2, 2}, {3, 1, 2}};
  const char* names[] = {"m", "l", "w"};
  for (const Road& road : roads)
    for (const Pair& p : pairs) {
      SCOPED_TRACE(std::string(road.Name) + ", " + std::to_string(p.Views) + " views, " + names[p.Calls] +
                   "'s callback frees " + names[p.Frees]);
      std::vector<TQuillotView*> views;
      for (int i = 0; i < p.Views; ++i) views.push_back(NewView(30 + i, 20));
      for (int i = 0; i + 1 < p.Views; ++i) views[size_t(i)]->SetLinkedView(views[size_t(i + 1)], 0);
      TQuillotView* m = views[0];
      m->AddLayer();
      road.Prepare(m);
      std::vector<std::shared_ptr<TQxPictureMutex>> locks;
      for (TQuillotView* v : views) locks.push_back(v->PictureLockShared());
      struct Ctx {
        std::vector<TQuillotView*>* Views;
        std::vector<std::shared_ptr<TQxPictureMutex>>* Locks;
        int Frees = -1;
        bool Armed = false, Ran = false, HeldDuring = false;
      };
      std::vector<std::unique_ptr<Ctx>> ctxs;
      for (int i = 0; i < p.Views; ++i) {
        ctxs.push_back(std::make_unique<Ctx>(Ctx{&views, &locks, i == p.Calls ? p.Frees : -1}));
        views[size_t(i)]->AddBitmapChangeCallback(
            [](void* Data, TQxView*, bool Destroying) {
              auto* c = static_cast<Ctx*>(Data);
              if (Destroying || !c->Armed) return;
              for (const auto& l : *c->Locks) c->HeldDuring = c->HeldDuring || l->HeldBy(std::this_thread::get_id());
              if (c->Frees < 0 || c->Ran) return;
              c->Ran = true;
              TQuillotView*& v = (*c->Views)[size_t(c->Frees)];
              TQuillotView* going = v;
              v = nullptr;
              delete going;
            },
            ctxs.back().get());
      }
      for (auto& c : ctxs) c->Armed = true;
      road.Go(m);
      for (auto& c : ctxs) c->Armed = false;
      EXPECT_TRUE(ctxs[size_t(p.Calls)]->Ran);
      for (auto& c : ctxs) EXPECT_FALSE(c->HeldDuring) << "a callback ran under a picture lock";
      // The freed view's neighbours let go of it.
      for (size_t i = 0; i + 1 < views.size(); ++i)
        if (views[i] && !views[i + 1]) {
          EXPECT_EQ(views[i]->LinkedView(), nullptr);
        }
      ExpectSound(views);
      for (TQuillotView* v : views)
        if (v && v->CurrentBitmap() == &ext) v->AttachExternalBitmap(nullptr);
      FreeAll(views);
    }
}

// a links old; a is then linked to b (or to nothing) and a bitmap-change callback of old (run as it gives
// a's bitmap back) or of b (run as it takes a's) links views or frees one. What the callback did stands, a
// link that would now close a ring is refused, and every view keeps showing what its links say. (A callback
// that linked b back to a while the old link came down left a ring that updated without end, or old showing
// b's bitmap after b was freed.) A watchdog turns a hang into a failure.
TEST(ViewLinkCallbacks, ACallbackRunWhileALinkChangesNeverClosesARing) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fputs("linked views update round a ring without end\n", stderr);
    std::abort();
  });
  enum { A, Old, B, X, kNone = -1, kFreed = -2 };
  using TViews = std::vector<TQuillotView*>;
  struct Row {
    const char* Name;
    int Calls;  // whose callback: Old or B
    bool ToB;   // a is linked to b, or to nothing
    std::function<void(TViews&)> Does;
    std::array<int, 4> Links;  // what each view links at the end
  };
  auto link = [](int From, int To) {
    return [From, To](TViews& v) { v[From]->SetLinkedView(To < 0 ? nullptr : v[To], 0); };
  };
  auto free = [](int Which) {
    return [Which](TViews& v) {
      TQuillotView* going = v[Which];
      v[Which] = nullptr;
      delete going;
    };
  };
  const Row rows[] = {
      {"old links b back to a", Old, true, link(B, A), {kNone, kNone, A, kNone}},
      {"old links b to x and x to a", Old, true, [link](TViews& v) { link(B, X)(v); link(X, A)(v); },
       {kNone, kNone, X, A}},
      {"old links a to x", Old, true, link(A, X), {X, kNone, kNone, kNone}},
      {"old links itself to a", Old, true, link(Old, A), {B, A, kNone, kNone}},
      {"old frees b", Old, true, free(B), {kNone, kNone, kFreed, kNone}},
      {"old frees a", Old, true, free(A), {kFreed, kNone, kNone, kNone}},
      {"old links b back to a, a unlinked", Old, false, link(B, A), {kNone, kNone, A, kNone}},
      {"b links itself back to a", B, true, link(B, A), {B, kNone, kNone, kNone}},
      {"b links a to x", B, true, link(A, X), {X, kNone, kNone, kNone}},
      {"b frees a", B, true, free(A), {kFreed, kNone, kNone, kNone}},
      {"b frees itself", B, true, free(B), {kNone, kNone, kFreed, kNone}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TViews views;
    for (int i = 0; i < 4; ++i) views.push_back(NewView(30 + i, 20));
    views[A]->AddLayer();
    views[A]->SetLinkedView(views[Old], 0);
    struct Ctx {
      TViews* Views;
      const Row* R;
      bool Armed = false, Ran = false;
    } ctx{&views, &r};
    views[size_t(r.Calls)]->AddBitmapChangeCallback(
        [](void* Data, TQxView*, bool Destroying) {
          auto* c = static_cast<Ctx*>(Data);
          if (Destroying || !c->Armed || c->Ran) return;
          c->Ran = true;
          c->R->Does(*c->Views);
        },
        &ctx);
    ctx.Armed = true;
    if (views[A]) views[A]->SetLinkedView(r.ToB ? views[B] : nullptr, 0);
    ctx.Armed = false;
    EXPECT_TRUE(ctx.Ran);
    for (int i = 0; i < 4; ++i) {
      const int want = r.Links[size_t(i)];
      if (want == kFreed) {
        EXPECT_EQ(views[size_t(i)], nullptr) << "view " << i;
        continue;
      }
      ASSERT_NE(views[size_t(i)], nullptr) << "view " << i;
      EXPECT_EQ(views[size_t(i)]->LinkedView(), want < 0 ? nullptr : views[size_t(want)]) << "view " << i;
    }
    ExpectSound(views);
    FreeAll(views);
  }
  done.set_value();
}
