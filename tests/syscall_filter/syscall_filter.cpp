// syscall-filter: runs a program under a seccomp filter that allows only the
// system calls named in a list, and names any other call the program makes.
//
// usage: syscall-filter LIST -- PROGRAM [ARGUMENT...]
//
// LIST holds one system call name a line; text after '#' is a comment. The
// program may also call execve, by which it is started. Any other call stops
// it: this launcher reports the call on standard error, kills the program and
// exits 125. Otherwise it ends as the program did, with its status or killed
// by its signal, so that a test sees the program's own outcome.
//
// A filter alone would kill the program with SIGSYS and say nothing of the
// call, and a handler for SIGSYS does not survive execve. So the filter hands
// such a call to this process, the program's tracer, which reads its number.

#include <seccomp.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int filter_refused = 125;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "syscall-filter: %s\n", message.c_str());
    std::exit(filter_refused);
}

std::vector<int> read_list(const char* path)
{
    std::ifstream list(path);
    if (!list)
        fail(std::string("cannot read ") + path);
    std::vector<int> calls;
    std::string line;
    while (std::getline(list, line)) {
        line = line.substr(0, line.find('#'));
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        const std::string name = line.substr(start, line.find_last_not_of(" \t") + 1 - start);
        const int number = seccomp_syscall_resolve_name(name.c_str());
        if (number == __NR_SCMP_ERROR)
            fail(std::string(path) + ": no such system call: " + name);
        calls.push_back(number);
    }
    return calls;
}

// In the child: allow the listed calls and execve, hand the tracer any other,
// and become the program.
[[noreturn]] void start_filtered(const std::vector<int>& allowed, char** program)
{
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        fail("ptrace(PTRACE_TRACEME) failed");
    // Wait for the tracer to set its options.
    raise(SIGSTOP);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRACE(0));
    if (filter == nullptr)
        fail("seccomp_init failed");
    bool added = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(execve), 0) == 0;
    for (const int call : allowed)
        added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    if (!added || seccomp_load(filter) != 0)
        fail("cannot load the filter");
    execv(program[0], program);
    // Only execve and the listed calls are left: leave without a word.
    _exit(127);
}

std::string call_name(long number)
{
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    std::string text = name != nullptr ? name : "system call " + std::to_string(number);
    std::free(name);
    return text;
}

// Ends this process as the program ended: with its status, or by its signal.
[[noreturn]] void end_as(int status)
{
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : filter_refused);
}

[[noreturn]] void trace(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        fail("the program did not start");
    // TRACEEXEC, so that execve raises no SIGTRAP of its own in the program.
    const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0)
        fail("ptrace(PTRACE_SETOPTIONS) failed");
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
            fail("ptrace(PTRACE_CONT) failed");
        if (waitpid(child, &status, 0) != child)
            fail("waitpid failed");
        if (!WIFSTOPPED(status))
            end_as(status);
        deliver = 0;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_SECCOMP) {
            user_regs_struct registers{};
            ptrace(PTRACE_GETREGS, child, nullptr, &registers);
            std::fprintf(stderr, "syscall-filter: the program called %s, which is not on the list\n",
                         call_name(static_cast<long>(registers.orig_rax)).c_str());
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            std::exit(filter_refused);
        }
        // A signal meant for the program goes on to it; a ptrace event does not.
        if (event == 0 && WSTOPSIG(status) != SIGTRAP)
            deliver = WSTOPSIG(status);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::string(argv[2]) != "--")
        fail("usage: syscall-filter LIST -- PROGRAM [ARGUMENT...]");
    const std::vector<int> allowed = read_list(argv[1]);
    // The program's output must not follow ours out of a shared buffer.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        fail("fork failed");
    if (child == 0)
        start_filtered(allowed, argv + 3);
    trace(child);
}
