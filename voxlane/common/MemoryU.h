// Memory for large data: mappings that grow in place, huge pages, arrays that grow without copying
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

// Asks the system to back the 2 MiB-aligned part of a large buffer with huge pages before it
// is first touched. On this kind of machine a first touch of each 4 KiB page is what a long
// run spends most of its time on. Only a hint: nothing changes where the system declines.
void AdviseHugePages(const void* data, std::size_t bytes);

// v.reserve(count), with the new room advised as above before anything is copied into it.
template <class T>
void ReserveLarge(std::vector<T>& v, std::size_t count) {
  if (count <= v.capacity()) return;
  std::vector<T> grown;
  grown.reserve(count);
  AdviseHugePages(grown.data(), grown.capacity() * sizeof(T));
  grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(grown);
}

// A mapping of at least bytes holding the first oldBytes of old (none: a new mapping); bytes
// becomes its real size. The pages already written move to the new place rather than being
// copied into fresh ones. Raises std::bad_alloc when the system has no room.
void* GrowMapping(void* old, std::size_t oldBytes, std::size_t& bytes);
// Gives a mapping back. The thread keeps its largest one for the next array, so a batch of
// files does not pay again for pages it has already touched.
void FreeMapping(void* data, std::size_t bytes);

// An array of plain values that grows by doubling without ever copying what it holds, so a
// long array touches only its own pages, once.
template <class T>
class TGrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TGrowingArray() = default;
  TGrowingArray(const TGrowingArray&) = delete;
  TGrowingArray& operator=(const TGrowingArray&) = delete;
  ~TGrowingArray() { FreeMapping(data_, capacity_ * sizeof(T)); }

  void push_back(T value) {
    if (size_ == capacity_) Grow();
    data_[size_++] = value;
  }
  // Room for count more values after the last, which the caller then writes.
  T* Extend(std::size_t count) {
    while (capacity_ - size_ < count) Grow();
    T* room = data_ + size_;
    size_ += count;
    return room;
  }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const T* data() const { return data_; }
  const T& operator[](std::size_t index) const { return data_[index]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void Grow() {
    constexpr std::size_t kFirst = std::size_t{1} << 16;
    std::size_t bytes = (capacity_ ? capacity_ * 2 : kFirst) * sizeof(T);
    data_ = static_cast<T*>(GrowMapping(data_, capacity_ * sizeof(T), bytes));
    capacity_ = bytes / sizeof(T);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Private memory for bytes, from 256 KiB on aligned to and advised onto 2 MiB pages; the
// length mapped in mapped, for munmap. Raises std::bad_alloc when the system has no room.
void* MapAligned(std::size_t bytes, std::size_t& mapped);
