#pragma once

// Replaces the global allocation functions with ones that count the blocks and can be told to
// fail. Define them once per test program: include this in one of its files only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replacement functions below pair malloc with free; g++ 12, inlining them into a test's
// `new` and `delete`, takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace counted_allocation {

inline long live_blocks = 0;     // allocated and not yet freed
inline long failing_after = -1;  // the allocations left before one throws, once; negative: none
inline std::size_t large = SIZE_MAX;  // blocks of at least this many bytes count in `large_blocks`
inline std::int64_t large_blocks = 0;

}  // namespace counted_allocation

void* operator new(std::size_t size) {
    namespace counted = counted_allocation;
    if (counted::failing_after >= 0 && counted::failing_after-- == 0) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    ++counted::live_blocks;
    if (size >= counted::large) ++counted::large_blocks;
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    --counted_allocation::live_blocks;
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
