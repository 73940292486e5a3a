// The armel build's atomic operations (src/arm_sync_libcalls.cpp), called as
// libc++ calls them: on ARMv5 the compiler turns each builtin below into a
// call to one of them. Bytes are tried at every place in a word, since each
// is updated within its word; its neighbours must not change.

#include <cstdio>

namespace {

int failures = 0;

void expect(bool holds, const char* what, int place)
{
    if (!holds) {
        std::printf("FAIL: %s (byte %d)\n", what, place);
        ++failures;
    }
}

} // namespace

int main()
{
    alignas(4) volatile unsigned char bytes[4] = {0x11, 0x22, 0x33, 0x44};
    for (int place = 0; place < 4; ++place) {
        volatile unsigned char& byte = bytes[place];
        const unsigned char before = byte;
        expect(__sync_val_compare_and_swap(&byte, static_cast<unsigned char>(before + 1), 0xee) ==
                   before,
               "a compare-and-swap that fails returns the byte", place);
        expect(byte == before, "a compare-and-swap that fails leaves the byte", place);
        expect(__sync_val_compare_and_swap(&byte, before, 0xee) == before,
               "a compare-and-swap that succeeds returns the old byte", place);
        expect(byte == 0xee, "a compare-and-swap that succeeds stores the byte", place);
        expect(__sync_lock_test_and_set(&byte, 0xff) == 0xee, "an exchange returns the old byte",
               place);
        expect(byte == 0xff, "an exchange stores the byte", place);
        for (int other = 0; other < 4; ++other)
            if (other != place)
                expect(bytes[other] == (other < place ? 0xff : 0x11 * (other + 1)),
                       "the other bytes of the word are left as they were", other);
    }

    volatile int word = 40;
    expect(__sync_fetch_and_add(&word, 2) == 40 && word == 42, "add returns the old word", 0);
    volatile int top = 0x7fffffff;
    expect(__sync_fetch_and_add(&top, 1) == 0x7fffffff && top == -0x7fffffff - 1,
           "add wraps", 0);
    expect(__sync_val_compare_and_swap(&word, 41, 7) == 42 && word == 42,
           "a word compare-and-swap that fails", 0);
    expect(__sync_val_compare_and_swap(&word, 42, 7) == 42 && word == 7,
           "a word compare-and-swap that succeeds", 0);
    expect(__sync_lock_test_and_set(&word, 9) == 7 && word == 9, "a word exchange", 0);

    std::printf("%s\n", failures ? "atomic operations: FAILED" : "atomic operations: ok");
    return failures ? 1 : 0;
}
