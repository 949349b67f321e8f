// The driver of the fuzz targets when they are not built with libFuzzer: runs the seeds, then
// mutates them for a bounded time or number of runs, deterministically for a given --seed.
//
//   fuzz_NAME [--seconds N] [--runs N] [--seed N] [--max-len BYTES] [--timeout SECONDS]
//             [--rss-limit-mb MB] SEED_FILE_OR_DIR...
//
// An input that crashes, trips a sanitizer, runs longer than --timeout or takes memory past
// --rss-limit-mb is written to "crash-<runs>" in the working directory before the process dies.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Defined by the target linked with this driver; the driver knows nothing else about it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// A weak function that nobody defines has a null address, which is why main() tests both before
// calling them.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

using Input = std::vector<uint8_t>;

// A negative runs means no limit on mutants. maxLen (1 MiB by default) cuts mutants only; seeds
// run at their full length.
struct Options {
    double seconds = 20;
    long long runs = -1;
    unsigned long long seed = 1;
    size_t maxLen = 1 << 20;
    unsigned timeout = 10;
    long rssLimitMb = 2048;
    std::vector<std::string> seedPaths;
};

// The input being run, for the death handlers: async-signal-safe access only.
const uint8_t *g_current = nullptr;
// Borrowed from the vector runOne() is given, not a copy, so the input must stay unchanged while
// it runs.
size_t g_currentSize = 0;
// Counts finished runs, seeds and mutants together, so it is also the index of the current one:
// with 12 seeds, a crash in the third mutant is saved as crash-14.
long long g_run = 0;

// Writes with open() and write() rather than stdio streams, whose locks or buffers the interrupted
// code may have left half-changed.
void saveCurrent(const char *why)
{
    char name[64];
    std::snprintf(name, sizeof name, "crash-%lld", g_run);
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        // write() may take only part of the data, so the loop goes on from there until all is out
        // or a call fails. With no input set the file stays empty.
        while (g_current && done < g_currentSize) {
            const ssize_t n = write(fd, g_current + done, g_currentSize - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fd);
    }
    const char *parts[] = {"fuzz: ", why, "; input written to ", name, "\n"};
    for (const char *p : parts) {
        if (write(2, p, std::strlen(p)) < 0)
            break;
    }
}

void onDeath()
{
    saveCurrent("the process dies");
}

// Saves the input, then restores the default action and raises the signal again, so the process
// still dies and its parent sees a failure. A timeout is turned into SIGABRT to end like other
// failures.
void onSignal(int sig)
{
    saveCurrent(sig == SIGALRM ? "input ran past the timeout" : "fatal signal");
    std::signal(sig, SIG_DFL);
    if (sig == SIGALRM)
        sig = SIGABRT;
    raise(sig);
}

// The peak of the process so far, which Linux gives in KiB; it never falls. Memory that builds up
// over many runs therefore counts too, and the input saved is the one that crossed the limit, not
// always the only cause.
long rssMb()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss / 1024;
}

// Appends to out, and returns false only when the file cannot be opened.
bool readFile(const std::string &path, Input &out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

// Walks directories recursively. A missing path ends the program, while a file that cannot be
// opened is skipped.
void collectSeeds(const std::string &path, std::vector<Input> &seeds)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "fuzz: no such seed file or directory: %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        Input in;
        if (readFile(path, in))
            seeds.push_back(std::move(in));
        return;
    }
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        // Skipping names with a leading dot also drops "." and "..", which would make the
        // recursion endless.
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.')
                names.push_back(path + "/" + e->d_name);
        }
        closedir(d);
    }
    // readdir() promises no order, and the mutator picks from the pool by index, so another order
    // would give other mutants for the same --seed.
    std::sort(names.begin(), names.end()); // the same order on every run
    for (const std::string &n : names)
        collectSeeds(n, seeds);
}

// Takes options and seed paths in any order.
Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value, so the loop does not read it as a path: for "--runs 100" at 1
        // and 2, the next argument looked at is 3.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fuzz: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seconds")
            o.seconds = std::atof(value());
        else if (a == "--runs")
            o.runs = std::atoll(value());
        else if (a == "--seed")
            o.seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--max-len")
            o.maxLen = size_t(std::atoll(value()));
        else if (a == "--timeout")
            o.timeout = unsigned(std::atoi(value()));
        else if (a == "--rss-limit-mb")
            o.rssLimitMb = std::atol(value());
        else if (a.rfind("--", 0) == 0) {
            // Reached by anything else that starts with "--"; a single dash counts as a path.
            std::fprintf(stderr, "fuzz: unknown option %s\n", a.c_str());
            std::exit(2);
        } else
            o.seedPaths.push_back(a);
    }
    return o;
}

// Stacked byte-level changes: bit flips, interesting bytes, inserts, deletes, splices with
// another input, duplicated chunks (nesting and repetition come from these).
class Mutator
{
public:
    // The standard fixes the sequence of mt19937_64, so one seed gives the same mutants
    // everywhere.
    Mutator(unsigned long long seed, size_t maxLen) : rng(seed), maxLen(maxLen) {}

    // Applies one to eight steps to a copy and cuts the result to maxLen at the end; it may be
    // longer in between. The pool must not be empty, as the steps index into it.
    Input mutate(const Input &base, const std::vector<Input> &pool)
    {
        Input in = base;
        const int steps = 1 + int(below(8));
        for (int s = 0; s < steps; ++s)
            step(in, pool);
        if (in.size() > maxLen)
            in.resize(maxLen);
        return in;
    }

    // A number from 0 to n - 1, and 0 for n = 0, which would otherwise divide by zero.
    size_t below(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }

private:
    void step(Input &in, const std::vector<Input> &pool)
    {
        static const uint8_t interesting[] = {0,   1,   '\n', '\r', ' ', '"',  '\'', '\\', '<',
                                              '>', '&', '/',  '@',  ';', 0x7f, 0x80, 0xc3, 0xff};
        // An empty input has no byte to change or delete, so only the first two cases, which add
        // bytes, can be drawn.
        switch (below(in.empty() ? 2 : 7)) {
            case 0: // insert random bytes
            {
                const size_t at = below(in.size() + 1);
                const size_t n = 1 + below(8);
                for (size_t i = 0; i < n; ++i)
                    in.insert(in.begin() + long(at), uint8_t(rng()));
                break;
            }
            case 1: // splice in a piece of another input
            {
                const Input &other = pool[below(pool.size())];
                if (other.empty())
                    break;
                // from is below the size, so at least one byte is left and the range cannot pass
                // the end: with 10 bytes and from = 7, n is 1 to 3.
                const size_t from = below(other.size());
                const size_t n = 1 + below(std::min<size_t>(other.size() - from, 256));
                in.insert(in.begin() + long(below(in.size() + 1)), other.begin() + long(from),
                          other.begin() + long(from + n));
                break;
            }
            case 2: // flip a bit
                in[below(in.size())] ^= uint8_t(1u << below(8));
                break;
            case 3: // an interesting byte
                in[below(in.size())] = interesting[below(sizeof interesting)];
                break;
            case 4: // delete a range
            {
                const size_t at = below(in.size());
                const size_t n = 1 + below(std::min<size_t>(in.size() - at, 64));
                in.erase(in.begin() + long(at), in.begin() + long(at + n));
                break;
            }
            case 5: // duplicate a chunk, sometimes many times
            {
                const size_t from = below(in.size());
                const size_t n = 1 + below(std::min<size_t>(in.size() - from, 64));
                // A copy, because inserting into the input would move the bytes it comes from.
                const Input chunk(in.begin() + long(from), in.begin() + long(from + n));
                // One time in four the chunk repeats up to 2000 times, 64 * 2000 = 128000 bytes at
                // most. The loop also stops once maxLen is reached.
                const size_t times = below(4) == 0 ? 1 + below(2000) : 1;
                const size_t at = below(in.size() + 1);
                Input repeated;
                for (size_t t = 0; t < times && repeated.size() < maxLen; ++t)
                    repeated.insert(repeated.end(), chunk.begin(), chunk.end());
                in.insert(in.begin() + long(at), repeated.begin(), repeated.end());
                break;
            }
            default: // cross over: the head of this, the tail of another
            {
                const Input &other = pool[below(pool.size())];
                // Keeps anything from nothing to the whole input.
                in.resize(below(in.size() + 1));
                if (!other.empty())
                    in.insert(in.end(), other.begin() + long(below(other.size())), other.end());
                break;
            }
        }
    }

    // Also drawn from by main() through below(), so one more draw anywhere changes every mutant
    // after it.
    std::mt19937_64 rng;
    size_t maxLen;
};

// The input is recorded before the alarm is set, so a timeout always has the right bytes to save.
// A timeout of 0 sets no alarm at all.
void runOne(const Input &in, const Options &o)
{
    g_current = in.data();
    g_currentSize = in.size();
    alarm(o.timeout);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    alarm(0);
    ++g_run;
    if (rssMb() > o.rssLimitMb) {
        std::fprintf(stderr, "fuzz: memory past %ld MB\n", o.rssLimitMb);
        saveCurrent("memory limit");
        std::abort();
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parseOptions(argc, argv);
    // The options are already parsed, so what this does to the arguments does not change them.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    // Under a sanitizer its own handlers report crashes, and then the death callback runs.
    if (__sanitizer_set_death_callback) {
        __sanitizer_set_death_callback(onDeath);
        // The sanitizer's callback does not cover the alarm, whose default action would end the
        // process without saving the input.
        std::signal(SIGALRM, onSignal);
    } else {
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM})
            std::signal(sig, onSignal);
    }

    std::vector<Input> pool;
    for (const std::string &p : o.seedPaths)
        collectSeeds(p, pool);
    // Gives the mutator something to index and to grow from when there are no seeds.
    if (pool.empty())
        pool.push_back(Input());
    // The clock starts before the seeds. They all run whatever the limit, but their time counts:
    // if they take 25 s of 20, no mutant follows.
    const auto start = std::chrono::steady_clock::now();
    for (const Input &in : pool)
        runOne(in, o);
    const size_t seeds = pool.size();

    Mutator mutator(o.seed, o.maxLen);
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    long long mutants = 0;
    // The time limit makes the number of mutants vary between machines; to repeat a run exactly,
    // --runs has to be the limit reached first.
    while ((o.runs < 0 || mutants < o.runs) && elapsed() < o.seconds) {
        const Input in = mutator.mutate(pool[mutator.below(pool.size())], pool);
        runOne(in, o);
        ++mutants;
        // Some mutants join the pool (never the seeds' place), so changes stack up.
        if (mutants % 16 == 0) {
            // The first 256 chosen mutants, up to number 4096, are appended. Later ones replace a
            // random one of them, at seeds + 0 to seeds + 255, so the pool stops growing.
            if (pool.size() < seeds + 256)
                pool.push_back(in);
            else
                pool[seeds + mutator.below(256)] = in;
        }
    }
    std::printf("fuzz: %zu seeds, %lld mutants in %.1f s, peak memory %ld MB\n", seeds, mutants,
                elapsed(), rssMb());
    return 0;
}
