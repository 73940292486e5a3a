// addints: read two decimal integers from standard input, write their sum.

#include <cstdint>
#include <cstdio>
#include <iostream>

int main()
{
    // Zero, not indeterminate: a number the input never supplies (early end, or a
    // failed first extraction that leaves the stream refusing the second) adds 0.
    int first = 0;
    int second = 0;
    std::cin >> first >> second;

    // Unsigned arithmetic wraps modulo 2^32 by definition; signed overflow would not.
    std::cout << static_cast<int>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(second));

    // Flush here rather than at exit so that a lost sum can still change the status.
    std::cout.flush();
    // std::cin reads through C's stdin (the streams are synchronised), whose error
    // indicator is set by a failed read alone: end of input and malformed text,
    // which std::cin's own flags cannot tell from it, leave it clear.
    const bool read_failed = std::ferror(stdin) != 0;
    return std::cout && !read_failed ? 0 : 1;
}
