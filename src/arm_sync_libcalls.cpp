// The atomic operations that libc++ and zig's runtime call out of line on
// ARMv5, which has no atomic instructions. GCC's libgcc supplies them on
// Linux; zig's runtime does not, so the armel build takes them from here.
// Each is a loop on the compare-and-swap helper that Linux maps at a fixed
// address in every ARM process (the kernel's "kernel user helpers"), which is
// atomic and a full barrier on any ARM core. armel is little-endian.

#include <cstdint>

namespace {

using kernel_cmpxchg_t = int (*)(int expected, int desired, volatile int* word);
// Returns 0 when it stored desired, which it does only if *word held expected.
const auto kernel_cmpxchg = reinterpret_cast<kernel_cmpxchg_t>(0xffff0fc0);

// Replaces *word with update(*word, argument); returns the old value.
template <typename Update>
int update_word(volatile int* word, Update update)
{
    for (;;) {
        const int seen = *word;
        if (kernel_cmpxchg(seen, update(seen), word) == 0)
            return seen;
    }
}

// The byte at address, within its aligned word, updated as above.
template <typename Update>
unsigned char update_byte(volatile unsigned char* address, Update update)
{
    const auto place = reinterpret_cast<std::uintptr_t>(address);
    auto* const word = reinterpret_cast<volatile int*>(place & ~std::uintptr_t{3});
    const unsigned shift = static_cast<unsigned>(place & 3) * 8;
    const unsigned mask = 0xffu << shift;
    unsigned char old_byte = 0;
    update_word(word, [&](int seen) {
        const auto bits = static_cast<unsigned>(seen);
        old_byte = static_cast<unsigned char>((bits & mask) >> shift);
        const unsigned new_byte = update(unsigned{old_byte});
        return static_cast<int>((bits & ~mask) | (new_byte << shift));
    });
    return old_byte;
}

} // namespace

// The compiler knows these names as builtins, so they are defined under
// names of their own and given the library's names for the linker. A byte
// argument is taken as a whole register and cut to its byte here: callers
// widen it as a signed char, which a parameter of type unsigned char would
// wrongly assume had been zero-extended.
#define LIBCALL(name) __asm__(#name)

int compare_and_swap_4(volatile int* word, int expected, int desired)
    LIBCALL(__sync_val_compare_and_swap_4);
unsigned char compare_and_swap_1(volatile unsigned char* byte, unsigned expected, unsigned desired)
    LIBCALL(__sync_val_compare_and_swap_1);
int fetch_and_add_4(volatile int* word, int addend) LIBCALL(__sync_fetch_and_add_4);
int exchange_4(volatile int* word, int value) LIBCALL(__sync_lock_test_and_set_4);
unsigned char exchange_1(volatile unsigned char* byte, unsigned value)
    LIBCALL(__sync_lock_test_and_set_1);

int compare_and_swap_4(volatile int* word, int expected, int desired)
{
    return update_word(word, [=](int seen) { return seen == expected ? desired : seen; });
}

unsigned char compare_and_swap_1(volatile unsigned char* byte, unsigned expected, unsigned desired)
{
    return update_byte(byte, [=](unsigned seen) {
        return seen == (expected & 0xffu) ? desired & 0xffu : seen;
    });
}

int fetch_and_add_4(volatile int* word, int addend)
{
    // Wraps, as the instruction would: no signed overflow.
    return update_word(word, [=](int seen) {
        return static_cast<int>(static_cast<unsigned>(seen) + static_cast<unsigned>(addend));
    });
}

int exchange_4(volatile int* word, int value)
{
    return update_word(word, [=](int) { return value; });
}

unsigned char exchange_1(volatile unsigned char* byte, unsigned value)
{
    return update_byte(byte, [=](unsigned) { return value & 0xffu; });
}
