// What loading a large memo allocates, counted in the blocks of a megabyte or more that this thread asks
// for: the text and its formats are held once each past the inflated records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "tests/huge_allocations.h"

namespace {
thread_local bool Counting = false;
thread_local int64_t BigBytes = 0;
}  // namespace

// A sanitizer keeps its own allocator (and its checks of new against delete): nothing is counted there.
#if !QV_SANITIZER_BUILD
namespace {
void* Allocate(size_t N) {
  if (Counting && N >= (size_t(1) << 20)) BigBytes += int64_t(N);
  if (void* P = std::malloc(N ? N : 1)) return P;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t N) { return Allocate(N); }
void* operator new[](size_t N) { return Allocate(N); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }
void operator delete[](void* P, size_t) noexcept { std::free(P); }
#endif

TEST(VectLoad, AMemoTextAndItsFormatsAreHeldOnce) {
  if (SanitizerBuild) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  constexpr int32_t N = 4 << 20;  // characters
  TQuillotVect Src(nullptr);
  TQxVObject Memo;
  Memo.Kind = TQxVObjectKind::qvkMemo;
  Memo.x1 = 0, Memo.y1 = 0, Memo.x2 = 200, Memo.y2 = 100;
  Memo.Text = std::string(N, 'a');
  Memo.CharFormatIndexes = std::vector<int32_t>(N, 0);
  Memo.CharFormats = std::vector<TQxCharFormat>(1);
  Memo.UniformFormat = false;
  Src.AddObjectCopy(Memo);
  TMemoryStream S;
  Src.SaveObjectsToStream(&S);
  S.SetPosition(0);

  TQuillotVect Dst(nullptr);
  BigBytes = 0;
  Counting = true;
  const bool Loaded = Dst.LoadObjectsFromStream(&S);
  Counting = false;
  ASSERT_TRUE(Loaded);
  ASSERT_EQ(Dst.ObjectCount(), 1);
  const TQxVObject* R = Dst.ObjectRecord(0);
  ASSERT_TRUE(R && R->Text && R->CharFormatIndexes);
  EXPECT_EQ(R->Text->size(), size_t(N));
  EXPECT_EQ(R->CharFormatIndexes->size(), size_t(N));
  // The inflated records (5 bytes a character) take under four times their size as their buffer grows by
  // doubling; the text and its indexes, once more their size when held once, twice when copied.
  const int64_t Records = int64_t(N) * 5;
  EXPECT_LT(BigBytes, 4 * Records + Records);
}
