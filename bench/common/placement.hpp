#pragma once

#include <alloca.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

/// Moves a benchmark's arrays and the stack depth of its measured loop to fresh, random places, so
/// that a layout that happens to be slow is drawn anew each round and shows as noise between
/// rounds, which the median removes, not as a bias that lasts the whole process. On this machine
/// such a bias followed the arrays' pages (it came with the arrays left in place whatever their
/// offsets within a page and the stack's depth, and went when the arrays moved each round).
class placement {
public:
    /// Spacers and stack shifts come in steps of a cache line (64 bytes) and of the stack's
    /// alignment (16 bytes), up to `reach` bytes: a page's worth covers every offset modulo 4 KiB.
    static constexpr std::size_t line = 64;
    static constexpr std::size_t stack_step = 16;
    static constexpr std::size_t reach = 4096;
    static constexpr std::size_t large = 64 * 1024;  // arrays above this get a spacer of their size

    explicit placement(std::uint64_t seed) : random(seed) {
        // Large arrays would otherwise be mapped whole pages apart, always 16 bytes into a page,
        // where no spacer can move them; from the heap, a spacer shifts them by any multiple of 64.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    }

    /// Moves the storage of each array in `arrays` (each keeping its contents, its capacity and
    /// the vector object itself, which collectors refer to) to a fresh address, each after a spacer
    /// of a random multiple of 64 bytes. The last move's spacers are freed first, and each array's
    /// old storage once its new storage is taken, so that no array falls back into its own old
    /// place while the process holds little more than one set of arrays and spacers.
    template <class Arrays = std::initializer_list<std::vector<int>*>>
    void move_arrays(const Arrays& arrays) {
        spacers.clear();
        for (std::vector<int>* array : arrays) {
            draw_spacers(array->capacity() * sizeof(int),
                         [&](std::size_t bytes) { spacers.emplace_back(bytes); });
            std::vector<int> moved;
            // Written whole once, so that no measured pass pays for the first touch of its pages.
            moved.resize(array->capacity());
            std::copy(array->begin(), array->end(), moved.begin());
            moved.resize(array->size());
            array->swap(moved);  // `moved` now holds the old storage, freed here
        }
    }

    /// Draws the sizes of the spacers taken before an array of `bytes` moves, and calls
    /// `take(size)` for each in turn. A freed chunk of an array's own size would be taken whole,
    /// wherever a small spacer went: a small array first draws a random number of chunks of its
    /// size (the allocator keeps up to 7 such at hand) and then a random multiple of 64 bytes, a
    /// large one a spacer as large as itself and a random multiple of 64 bytes more.
    template <class Take>
    void draw_spacers(std::size_t bytes, Take&& take) {
        if (bytes > large) {
            take(bytes + draw(line));
            return;
        }
        for (std::size_t k = draw_count(8); k > 0; --k) take(bytes);
        take(draw(line));
    }

    /// Calls `body()` with the stack pointer lowered by a random multiple of 16 bytes, so that its
    /// locals and the frames below fall at a fresh offset.
    template <class Body>
    void at_fresh_depth(Body&& body) {
        const std::size_t shift = draw(stack_step);
        // alloca: the only way to move the frames below by an amount chosen at run time.
        auto* gap = static_cast<volatile char*>(alloca(shift + stack_step));
        gap[0] = 0;  // a used gap, so that the compiler keeps it
        call_below(body);
        gap[shift] = 0;  // and keeps it live until the body returns
    }

private:
    /// A random multiple of `step` in [step, reach].
    std::size_t draw(std::size_t step) {
        return step * std::uniform_int_distribution<std::size_t>(1, reach / step)(random);
    }

    /// A random count in [0, limit).
    std::size_t draw_count(std::size_t limit) {
        return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
    }

    /// Out of line, so that `body`'s frame lies below the gap rather than beside it.
    template <class Body>
    [[gnu::noinline]] static void call_below(Body& body) {
        body();
    }

    std::mt19937_64 random;
    std::vector<std::vector<char>> spacers;
};
