// Times whole runs of programs, from spawn to exit, with Google Benchmark.
//
// usage: spawn_bench CONTESTANTS [--benchmark_... flags]
// Each line of CONTESTANTS is tab-separated: name, repetitions, stdin file,
// then the program and its arguments. Standard output goes to /dev/null.
// Peak memory is measured elsewhere: a child spawned from here would report
// this process's pages in its own high-water mark.
// Run with --benchmark_enable_random_interleaving=true so that drift of the
// machine falls on every contestant alike.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Contestant {
    std::string name;
    int repetitions = 1;
    std::string input;
    std::vector<std::string> argv;
};

// One run; returns an empty string, or what went wrong.
std::string run_once(const Contestant &contestant)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, contestant.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    std::vector<char *> argv;
    for (const auto &arg : contestant.argv)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return std::string("cannot spawn: ") + std::strerror(failed);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "did not exit with status 0";
    return {};
}

void spawn(benchmark::State &state, const Contestant *contestant)
{
    for (auto _ : state) {
        const std::string error = run_once(*contestant);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

std::vector<Contestant> read_contestants(const char *path)
{
    std::vector<Contestant> contestants;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        Contestant contestant;
        std::string repetitions;
        std::getline(fields, contestant.name, '\t');
        std::getline(fields, repetitions, '\t');
        std::getline(fields, contestant.input, '\t');
        for (std::string arg; std::getline(fields, arg, '\t');)
            contestant.argv.push_back(arg);
        contestant.repetitions = std::stoi(repetitions);
        contestants.push_back(contestant);
    }
    return contestants;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: spawn_bench CONTESTANTS [--benchmark_... flags]\n";
        return 2;
    }
    static const std::vector<Contestant> contestants = read_contestants(argv[1]);
    for (const auto &contestant : contestants)
        benchmark::RegisterBenchmark(contestant.name.c_str(), spawn, &contestant)
            ->Repetitions(contestant.repetitions)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
