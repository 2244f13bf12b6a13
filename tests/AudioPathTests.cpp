// Proves that the audio path allocates nothing, takes no lock and makes no
// system call. This program replaces the allocator entry points and
// pthread_mutex_lock with counting versions; system calls are caught by the
// kernel itself, by running the audio path in a child under seccomp's strict
// mode, where any call but read, write and exit kills the process.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <linux/seccomp.h>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
    thread_local bool watching = false;
    std::atomic<int> allocations { 0 };
    std::atomic<int> locks { 0 };

    void noteAllocation() noexcept
    {
        if (watching)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    using MutexLockFn = int (*) (pthread_mutex_t*);

    MutexLockFn realMutexLock()
    {
        static auto fn = reinterpret_cast<MutexLockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        return fn;
    }

    struct Watch
    {
        Watch()
        {
            allocations = 0;
            locks = 0;
            watching = true;
        }

        ~Watch() { watching = false; }
    };
}

extern "C"
{
    void* malloc (size_t size) { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size) { noteAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size) { noteAllocation(); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    void free (void* p) { __libc_free (p); }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (watching)
            locks.fetch_add (1, std::memory_order_relaxed);
        return realMutexLock() (mutex);
    }
}

void* operator new (size_t size)
{
    noteAllocation();
    if (auto* p = __libc_malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }

using namespace testing_helpers;

namespace
{
    struct AudioPath : ::testing::Test
    {
        TesselAudioProcessor p;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer { 2, 1024 };

        void SetUp() override
        {
            realMutexLock(); // resolve before anything is watched
            setPlain (p, "low", 3.0f);
            setPlain (p, "drive", 55.0f);
            setPlain (p, "width", 140.0f);
        }

        /** Lifecycle and audio calls as a host makes them, with changing parameters between blocks. */
        void exerciseAudioPath (const juce::AudioBuffer<float>& signal)
        {
            for (int round = 0; round < 4; ++round)
            {
                p.prepareToPlay (round % 2 == 0 ? 48000.0 : 44100.0, 1024);

                for (int block = 0; block < 32; ++block)
                {
                    const int n = 1 + (block * 97) % 1024;
                    buffer.setSize (2, n, false, false, true);
                    buffer.copyFrom (0, 0, signal, 0, 0, n);
                    buffer.copyFrom (1, 0, signal, 1, 0, n);
                    p.processBlock (buffer, midi);
                }

                p.releaseResources();
            }
        }
    };
}

TEST_F (AudioPath, TheCountersSeeWhatTheyWatch)
{
    std::mutex mutex;
    {
        Watch watch;
        std::unique_ptr<int> owned (new int (3));
        std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_EQ (allocations.load(), 1);
    EXPECT_EQ (locks.load(), 1);
}

TEST_F (AudioPath, NoAllocationAndNoLock)
{
    const auto signal = makeTestSignal (1024);
    {
        Watch watch;
        exerciseAudioPath (signal);
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);

    // A parameter set from another thread is seen without locking on the audio side.
    std::thread editor ([this] { setPlain (p, "mix", 20.0f); });
    editor.join();
    {
        Watch watch;
        exerciseAudioPath (signal);
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

namespace
{
    /** Runs fn in a child process under seccomp's strict mode and reports how it ended. */
    template <typename Fn>
    int runWithoutSystemCalls (Fn&& fn)
    {
        const pid_t child = fork();

        if (child == 0)
        {
            if (prctl (PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
                _exit (3);

            const bool ok = fn();
            syscall (SYS_exit, ok ? 0 : 1); // strict mode allows exit, not exit_group
        }

        int status = 0;
        waitpid (child, &status, 0);
        return status;
    }
}

TEST_F (AudioPath, NoSystemCall)
{
    const auto signal = makeTestSignal (1024);
    exerciseAudioPath (signal); // the same work outside the sandbox first

    const int status = runWithoutSystemCalls ([&]
    {
        exerciseAudioPath (signal);
        return buffer.getSample (0, 0) == buffer.getSample (0, 0);
    });

    ASSERT_TRUE (WIFEXITED (status)) << "killed by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);

    // The sandbox does catch a system call.
    const int caught = runWithoutSystemCalls ([] { return getpid() > 0; });
    ASSERT_TRUE (WIFSIGNALED (caught));
    EXPECT_EQ (WTERMSIG (caught), SIGKILL);
}
