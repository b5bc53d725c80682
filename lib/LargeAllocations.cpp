// Every allocation by new goes to malloc, as the standard library's does;
// one of kLargeBytes or more is also offered to the kernel for huge pages
// (2 MB where transparent huge pages are enabled "always" or "madvise").
//
// The buffers of a photograph (a layer of 12 megapixels is 48 MB) are
// otherwise backed page by 4 KB page: every fresh buffer takes a page fault
// and a zeroed page per 4 KB on first touch, which at those sizes costs
// more than a third of a run's processor time, and walking them misses the
// address cache. With huge pages the faults are 512 times fewer. Values and
// memory use are unchanged: only how the pages are backed differs.
//
// delete goes to free, so memory allocated here and freed by another
// library's delete (or the other way round) stays sound. Left out of the
// sanitizer builds, whose runtime keeps its own new and delete.

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARGE_ALLOCATIONS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LARGE_ALLOCATIONS_SANITIZED 1
#endif

#if defined(__linux__) && !defined(LARGE_ALLOCATIONS_SANITIZED)

#include <sys/mman.h>

namespace {

const std::size_t kLargeBytes = std::size_t(4) << 20;
const std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

void* allocate(std::size_t aBytes) {
  void* p = std::malloc(aBytes > 0 ? aBytes : 1);
  if (!p) throw std::bad_alloc();
  if (aBytes >= kLargeBytes) {
    // The whole huge pages inside the buffer; the advice is only a hint, so
    // its failure changes nothing.
    const std::uintptr_t first = ((std::uintptr_t)p + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = ((std::uintptr_t)p + aBytes) & ~(kHugePage - 1);
    if (last > first) madvise((void*)first, last - first, MADV_HUGEPAGE);
  }
  return p;
}

}  // namespace

void* operator new(std::size_t aBytes) { return allocate(aBytes); }
void* operator new[](std::size_t aBytes) { return allocate(aBytes); }
void operator delete(void* aPointer) noexcept { std::free(aPointer); }
void operator delete[](void* aPointer) noexcept { std::free(aPointer); }
void operator delete(void* aPointer, std::size_t) noexcept { std::free(aPointer); }
void operator delete[](void* aPointer, std::size_t) noexcept { std::free(aPointer); }

#endif
