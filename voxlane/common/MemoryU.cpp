// Memory for large data: mappings that grow in place, huge pages, arrays that grow without copying
#include "MemoryU.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The mapping a thread's last array gave back, kept for its next one.
struct TSpareMapping {
  void* Data = nullptr;
  std::size_t Bytes = 0;
  ~TSpareMapping() {
    if (Data) ::munmap(Data, Bytes);
  }
};
thread_local TSpareMapping spare;

}  // namespace

void* GrowMapping(void* old, std::size_t oldBytes, std::size_t& bytes) {
  const bool fromSpare = !old && spare.Data;
  if (fromSpare) {
    old = std::exchange(spare.Data, nullptr);
    oldBytes = std::exchange(spare.Bytes, 0);
    if (oldBytes >= bytes) {
      bytes = oldBytes;
      return old;
    }
  }
  void* grown = old ? ::mremap(old, oldBytes, bytes, MREMAP_MAYMOVE) : MAP_FAILED;
  if (grown == MAP_FAILED) {
    // A new mapping, and the bytes copied over, where the old one cannot be stretched or moved
    // as one (the system refuses a range that advice or a partial unmapping has split).
    grown = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) {
      if (fromSpare) FreeMapping(old, oldBytes);  // the caller's own mapping stays its own
      throw std::bad_alloc();
    }
    if (old) {
      if (!fromSpare) std::memcpy(grown, old, oldBytes);  // a spare holds nothing of the caller's
      ::munmap(old, oldBytes);
    }
  }
  // The whole mapping, not only its 2 MiB-aligned part, so that it stays one region.
  if (bytes >= 2 * (std::size_t{2} << 20)) ::madvise(grown, bytes, MADV_HUGEPAGE);
  return grown;
}

void FreeMapping(void* data, std::size_t bytes) {
  if (!data) return;
  if (bytes > spare.Bytes) {
    std::swap(data, spare.Data);
    std::swap(bytes, spare.Bytes);
  }
  if (data) ::munmap(data, bytes);
}

void AdviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* MapAligned(std::size_t bytes, std::size_t& mapped) {
  constexpr std::size_t kPage = 4096, kHuge = std::size_t{2} << 20, kHugeFrom = std::size_t{256} << 10;
  const int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (bytes < kHugeFrom) {
    mapped = (bytes + kPage - 1) / kPage * kPage;
    void* p = ::mmap(nullptr, mapped, prot, flags, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  mapped = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = ::mmap(nullptr, mapped + kHuge, prot, flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (at + kHuge - 1) / kHuge * kHuge;
  if (aligned > at) ::munmap(p, aligned - at);
  const std::size_t tail = at + kHuge - aligned;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + mapped), tail);
  ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}
