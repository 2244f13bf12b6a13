// Proves that the audio path allocates nothing, takes no lock and makes no
// system call: processBlock, and the CLAP plug-in's process with parameter
// events, its flush and its reset. This program replaces the allocator entry points and
// pthread_mutex_lock with counting versions; system calls are caught by the
// kernel itself, by running the audio path in a child under seccomp's strict
// mode, where any call but read, write and exit kills the process.

#include "TestHelpers.h"

#include <clap/clap.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <linux/seccomp.h>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// These are glibc's own entry points. The replacements below forward to them, because calling
// malloc from inside the replaced malloc would recurse without end.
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
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t n, size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    void free (void* p) { __libc_free (p); }

    // Counts an uncontended lock too. Such a lock normally stays in user space, so the system call
    // test alone would not notice it.
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (watching)
            locks.fetch_add (1, std::memory_order_relaxed);
        return realMutexLock() (mutex);
    }
}

// Goes to __libc_malloc directly: through malloc, one new would count twice. A size of zero asks
// for one byte, because new must return a non-null pointer where malloc (0) may return null.
void* operator new (size_t size)
{
    noteAllocation();
    if (auto* p = __libc_malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Counted once, inside the operator new it calls.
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

// Guards the zero counts of the other tests: one new and one lock must give exactly one each, so a
// replacement that was not linked in, or that counted twice, fails here.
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
    // Built before the watch starts, because creating a buffer allocates.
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

    const int status = runWithoutSystemCalls ([&] {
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

namespace
{
/** The built Corvantis.clap as a host runs it: loaded and activated on
    this thread, then processing blocks of changing sizes, each with
    parameter events, and flushing events in between. */
struct ClapAudioPath : ::testing::Test
{
    static inline std::atomic<int> callbacksRequested { 0 };

    clap_host_t host { CLAP_VERSION_INIT, nullptr, "audio path test", "", "", "1",
                       [] (const clap_host_t*, const char*) -> const void* { return nullptr; },
                       [] (const clap_host_t*) {}, [] (const clap_host_t*) {},
                       [] (const clap_host_t*) { callbacksRequested.fetch_add (1, std::memory_order_relaxed); } };

    void* module = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;

    std::array<clap_event_param_value_t, 3> events {};
    clap_input_events_t eventList { this,
                                    [] (const clap_input_events_t* list) { return (uint32_t) static_cast<ClapAudioPath*> (list->ctx)->events.size(); },
                                    [] (const clap_input_events_t* list, uint32_t i) -> const clap_event_header_t* { return &static_cast<ClapAudioPath*> (list->ctx)->events[i].header; } };
    clap_output_events_t noOutput { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*) { return false; } };
    juce::AudioBuffer<float> input { 2, 1024 }, output { 2, 1024 };

    void SetUp() override
    {
        realMutexLock();
        module = dlopen (CORVANTIS_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->init (CORVANTIS_CLAP_MODULE));
        auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id);
        ASSERT_TRUE (plugin != nullptr && plugin->init (plugin));
        params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 1024) && plugin->start_processing (plugin));
        input.makeCopyOf (makeTestSignal (1024));
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
            plugin->on_main_thread (plugin);
            plugin->destroy (plugin);
        }
        if (entry != nullptr)
            entry->deinit();
        if (module != nullptr)
            dlclose (module);
    }

    void setEvents (int block)
    {
        for (uint32_t i = 0; i < events.size(); ++i)
        {
            auto& e = events[i];
            e.header = { sizeof e, i * 7, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            e.param_id = (uint32_t) (block + (int) i) % 8;
            e.note_id = -1;
            e.port_index = e.channel = e.key = -1;
            e.value = (block * 13 + (int) i * 5) % 40 - 12;
        }
    }

    /** Blocks as a host processes them, with events that cut them (some past
        their end), and flushes and resets between them. */
    bool exerciseAudioPath()
    {
        bool ok = true;
        for (int block = 0; block < 64; ++block)
        {
            const auto n = (uint32_t) (1 + (block * 97) % 1024);
            setEvents (block);
            const float* in[] = { input.getReadPointer (0), input.getReadPointer (1) };
            float* out[] = { output.getWritePointer (0), output.getWritePointer (1) };
            clap_audio_buffer_t inBuffer { const_cast<float**> (in), nullptr, 2, 0, 0 };
            clap_audio_buffer_t outBuffer { out, nullptr, 2, 0, 0 };
            const clap_process_t process { -1, n, nullptr, &inBuffer, &outBuffer, 1, 1, &eventList, &noOutput };
            ok = ok && plugin->process (plugin, &process) == CLAP_PROCESS_CONTINUE;

            if (block % 8 == 0)
                params->flush (plugin, &eventList, &noOutput);

            if (block % 16 == 5)
                plugin->reset (plugin);
        }
        return ok;
    }
};
}

TEST_F (ClapAudioPath, ProcessFlushAndResetAllocateNothingAndTakeNoLock)
{
    callbacksRequested = 0;
    bool processed = false;
    {
        Watch watch;
        // The result is kept and checked after the scope, so that no test macro runs while
        // allocations are counted.
        processed = exerciseAudioPath();
    }
    EXPECT_TRUE (processed);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    // The events did reach the plug-in, which asked for the main thread.
    EXPECT_GT (callbacksRequested.load(), 0);
}

TEST_F (ClapAudioPath, ProcessFlushAndResetMakeNoSystemCall)
{
    exerciseAudioPath();

    // The child leaves through a raw exit inside the helper, so TearDown runs only in the parent,
    // on a plug-in the child's run has not touched.
    const int status = runWithoutSystemCalls ([&] { return exerciseAudioPath(); });

    ASSERT_TRUE (WIFEXITED (status)) << "killed by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
