/*
 * The floor: the least a filter can do. Reads its standard input once, writes
 * one byte and exits, through raw x86-64 Linux system calls: no C library, no
 * dynamic loader, no start-up code. Build: cc -O2 -static -nostdlib
 * -fno-stack-protector -o floor floor.c
 */

static long call3(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

void _start(void)
{
    char buffer[64];
    call3(0, 0, (long)buffer, sizeof buffer); /* read */
    call3(1, 1, (long)"7", 1);                /* write */
    call3(60, 0, 0, 0);                       /* exit */
    for (;;) {
    }
}
