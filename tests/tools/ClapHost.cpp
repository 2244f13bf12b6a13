// A small CLAP host for the tests, on the CLAP C API alone, for either
// platform's Corvantis.clap:
//   corvantis_clap_host info PLUGIN                   what the plug-in says of itself
//   corvantis_clap_host render PLUGIN RATE IN OUT [OPTIONS] BLOCK...
//       processes planar stereo float32 from IN to OUT in blocks of the given
//       sizes, taken in turn; OPTIONS, in any number:
//         --state FILE               loaded before activating
//         --flush ID VALUE           a parameter event flushed before activating
//         --event BLOCK TIME ID VALUE  a parameter event in that block, at that frame
//         --reset BLOCK              the plug-in reset before that block
//         --save FILE                the state saved after the last block
//   corvantis_clap_host state PLUGIN IN OUT           loads IN, saves to OUT
//   corvantis_clap_host values PLUGIN [STATE]         the parameters' values, after loading STATE
//   corvantis_clap_host misuse PLUGIN                 calls out of order, with each answer
//   corvantis_clap_host race PLUGIN ROUNDS
//       parameter events on an audio thread while the main thread runs
//       on_main_thread whenever the plug-in asks, as hosts do: in each round
//       a ramp of "Output", one point a block, then a check that the plug-in
//       holds the ramp's last point; prints "lost\tROUND\tVALUE" for a round
//       whose last point was lost, then "rounds\tN"
//   corvantis_clap_host presets PLUGIN [--draft]
//       the presets, as a host's preset indexer sees them: on a thread of its
//       own, with no plug-in created. One line for each provider
//       ("provider\tID\tNAME\tVENDOR"), location ("location\tFLAGS\tNAME\tKIND\tPATH"),
//       preset ("preset\tNAME\tKEY\tFLAGS\tCREATORS\tDESCRIPTION\tPLUGIN IDS", the
//       plug-in ids as ABI:ID, joined by commas) and error ("error\tMESSAGE");
//       a null text prints as "-". Then the same for a location of the FILE
//       kind, which a provider may be asked for ("file location\t...").
//       --draft asks for the factory by the draft's id, as older hosts do.
//   corvantis_clap_host load-preset PLUGIN KIND LOCATION KEY [--draft] [--active] [--save FILE]
//       loads a preset through preset-load ("-" for a null LOCATION or KEY),
//       and prints what the plug-in told the host ("loaded\tKIND\tLOCATION\tKEY",
//       "error\tKIND\tLOCATION\tKEY\tOS ERROR\tMESSAGE", "rescan\tFLAGS"), its
//       answer ("from_location\tyes|no") and then the values. --draft uses the
//       draft's ids for the extension, both ways; --active loads it while the
//       plug-in is active; --save saves the state after.
//   corvantis_clap_host find                          the plug-ins where hosts look, one line each:
//       path, id, name, vendor and version; the folders are CLAP_PATH's, then
//       ~/.clap and /usr/lib/clap, or on Windows %COMMONPROGRAMFILES%\CLAP
//       and %LOCALAPPDATA%\Programs\Common\CLAP
//   corvantis_clap_host editor PLUGIN [--destroy-open] [--scale S] [--create-on-thread]
//       opens the plug-in's editor in a window of its own at the top left,
//       "Corvantis CLAP editor", and runs the host's loop until an empty line
//       or the end of standard input; a line "set ID VALUE" sets a parameter
//       through a flush meanwhile. Prints each parameter event the plug-in sends
//       as it comes ("event\tvalue\tID\tVALUE", "event\tgesture-begin\tID",
//       "event\tgesture-end\tID"), then the values; on Windows before them
//       the sizes of the window and of the editor in it, in physical pixels
//       ("size\twindow\tW\tH", "size\teditor\tW\tH"). --scale S tells the
//       plug-in the screen's scale first and prints whether it took it
//       ("scale\ttaken" or "scale\trefused"). --destroy-open destroys the
//       plug-in with its editor still open, as a host that crashes out of a
//       session may. --create-on-thread creates the plug-in on a thread of
//       its own that then ends, as CLAP allows. On Windows the host is
//       per-monitor DPI-aware, as DAWs are.
// Exit status 0, or 1 with a line on standard error when the plug-in refused
// something a host has the right to ask.

#include <clap/clap.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <poll.h>
 #include <unistd.h>
 #include <X11/Xlib.h>
#endif

namespace
{

std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

[[noreturn]] void fail (const std::string& message)
{
    std::cerr << "corvantis_clap_host: " << message << "\n";
    std::exit (1);
}

//==============================================================================
// The host's side: one host, which notes what the plug-in asks of it for its
// loop to act on (the editor's loop; the other commands call on their own).

std::atomic<bool> callbackRequested { false }; // also from the audio thread
bool flushRequested = false;
bool answerDraftIds = false;
uint32_t requestedWidth = 0, requestedHeight = 0;

const char* shown (const char* text) { return text != nullptr ? text : "-"; }

const clap_host_params_t hostParams {
    [] (const clap_host_t*, clap_param_rescan_flags flags) { std::printf ("rescan\t%u\n", flags); },
    [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
    [] (const clap_host_t*) { flushRequested = true; }
};

const clap_host_gui_t hostGui {
    [] (const clap_host_t*) {},
    [] (const clap_host_t*, uint32_t width, uint32_t height) { requestedWidth = width; requestedHeight = height; return true; },
    [] (const clap_host_t*) { return false; },
    [] (const clap_host_t*) { return false; },
    [] (const clap_host_t*, bool) {}
};

const clap_host_preset_load_t hostPresetLoad {
    [] (const clap_host_t*, uint32_t kind, const char* location, const char* key, int32_t osError, const char* message) {
        std::printf ("error\t%u\t%s\t%s\t%d\t%s\n", kind, shown (location), shown (key), osError, shown (message));
    },
    [] (const clap_host_t*, uint32_t kind, const char* location, const char* key) {
        std::printf ("loaded\t%u\t%s\t%s\n", kind, shown (location), shown (key));
    }
};

#if ! defined(_WIN32)
std::map<int, clap_posix_fd_flags_t> pluginFds;

const clap_host_posix_fd_support_t hostFds {
    [] (const clap_host_t*, int fd, clap_posix_fd_flags_t flags) { return pluginFds.emplace (fd, flags).second; },
    [] (const clap_host_t*, int fd, clap_posix_fd_flags_t flags) { return pluginFds.count (fd) != 0 && (pluginFds[fd] = flags, true); },
    [] (const clap_host_t*, int fd) { return pluginFds.erase (fd) != 0; }
};
#endif

const clap_host_t host {
    CLAP_VERSION_INIT, nullptr, "corvantis_clap_host", "Tessel Studios", "", "1.0.0",
    [] (const clap_host_t*, const char* id) -> const void* {
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &hostParams;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)
            return &hostGui;
        if (std::strcmp (id, answerDraftIds ? CLAP_EXT_PRESET_LOAD_COMPAT : CLAP_EXT_PRESET_LOAD) == 0)
            return &hostPresetLoad;
#if ! defined(_WIN32)
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
            return &hostFds;
#endif
        return nullptr;
    },
    [] (const clap_host_t*) {},
    [] (const clap_host_t*) {},
    [] (const clap_host_t*) { callbackRequested = true; }
};

struct EventList
{
    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list {};

    /** The list as the plug-in reads it, pointing at this object where it is now. */
    const clap_input_events_t* input()
    {
        list = { this,
                 [] (const clap_input_events_t* l) { return (uint32_t) static_cast<const EventList*> (l->ctx)->events.size(); },
                 [] (const clap_input_events_t* l, uint32_t index) { return &static_cast<const EventList*> (l->ctx)->events[index].header; } };
        return &list;
    }

    void add (uint32_t time, clap_id id, double value)
    {
        clap_event_param_value_t event {};
        event.header = { sizeof event, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = id;
        event.note_id = -1;
        event.port_index = event.channel = event.key = -1;
        event.value = value;
        events.push_back (event);
    }
};

const clap_output_events_t noOutput { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*) { return false; } };

/** Prints the parameter events the plug-in sends, as they come. */
const clap_output_events_t printedOutput { nullptr, [] (const clap_output_events_t*, const clap_event_header_t* event) {
                                              if (event->space_id != CLAP_CORE_EVENT_SPACE_ID)
                                                  return true;

                                              if (event->type == CLAP_EVENT_PARAM_VALUE)
                                              {
                                                  const auto* value = reinterpret_cast<const clap_event_param_value_t*> (event);
                                                  std::printf ("event\tvalue\t%u\t%.9g\n", value->param_id, value->value);
                                              }
                                              else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
                                              {
                                                  std::printf ("event\tgesture-%s\t%u\n", event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin" : "end",
                                                               reinterpret_cast<const clap_event_param_gesture_t*> (event)->param_id);
                                              }

                                              std::fflush (stdout);
                                              return true;
                                          } };

struct ByteStreams
{
    std::vector<char> bytes;
    size_t readPosition = 0;

    clap_istream_t in { this, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                           auto& self = *static_cast<ByteStreams*> (s->ctx);
                           // Small reads, as a host reading a file may make.
                           const auto n = std::min<uint64_t> ({ size, 100, self.bytes.size() - self.readPosition });
                           std::memcpy (buffer, self.bytes.data() + self.readPosition, n);
                           self.readPosition += n;
                           return (int64_t) n;
                       } };

    clap_ostream_t out { this, [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                            auto& self = *static_cast<ByteStreams*> (s->ctx);
                            const auto n = std::min<uint64_t> (size, 100);
                            self.bytes.insert (self.bytes.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + n);
                            return (int64_t) n;
                        } };
};

//==============================================================================
// The plug-in's side.

/** The plug-in's file, loaded and its entry initialised, as a host does. */
class Module
{
public:
    explicit Module (const std::string& path)
    {
#if defined(_WIN32)
        module = LoadLibraryA (path.c_str());
        auto* symbol = module != nullptr ? (void*) GetProcAddress ((HMODULE) module, "clap_entry") : nullptr;
#else
        module = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* symbol = module != nullptr ? dlsym (module, "clap_entry") : nullptr;
#endif
        if (symbol == nullptr)
            fail (path + ": no clap_entry");

        entry = static_cast<const clap_plugin_entry_t*> (symbol);
        if (! clap_version_is_compatible (entry->clap_version) || ! entry->init (path.c_str()))
            fail (path + ": the entry did not initialise");
    }

    ~Module()
    {
        entry->deinit();
#if defined(_WIN32)
        FreeLibrary ((HMODULE) module);
#else
        dlclose (module);
#endif
    }

    void* module = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
};

class Plugin : public Module
{
public:
    explicit Plugin (const std::string& path, bool createOnThread = false) : Module (path)
    {
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        if (factory == nullptr || factory->get_plugin_count (factory) != 1)
            fail ("the factory does not offer one plug-in");

        descriptor = factory->get_plugin_descriptor (factory, 0);
        // CLAP lets a host create plug-ins on any thread; init is on the main one.
        if (createOnThread)
            std::thread ([this] { plugin = factory->create_plugin (factory, &host, descriptor->id); }).join();
        else
            plugin = factory->create_plugin (factory, &host, descriptor->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            fail ("the plug-in was not created");

        params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    }

    ~Plugin()
    {
        plugin->destroy (plugin);
    }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    void load (const std::vector<char>& bytes, bool mustTake = true)
    {
        ByteStreams streams { bytes };
        if (! state->load (plugin, &streams.in) && mustTake)
            fail ("the state was not loaded");
    }

    std::vector<char> save() const
    {
        ByteStreams streams;
        if (! state->save (plugin, &streams.out))
            fail ("the state was not saved");
        return streams.bytes;
    }

    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_descriptor_t* descriptor = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
};

void printValues (const Plugin& p)
{
    for (uint32_t i = 0; i < p.params->count (p.plugin); ++i)
    {
        clap_param_info_t info {};
        double value = 0.0;
        p.params->get_info (p.plugin, i, &info);
        p.params->get_value (p.plugin, info.id, &value);
        std::printf ("%u\t%.9g\n", info.id, value);
    }
}

int info (const std::string& path)
{
    Plugin p (path);
    const auto& d = *p.descriptor;
    std::printf ("plugin\t%s\t%s\t%s\t%s\n", d.id, d.name, d.vendor, d.version);
    for (auto* feature = d.features; feature != nullptr && *feature != nullptr; ++feature)
        std::printf ("feature\t%s\n", *feature);

    if (auto* ports = p.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS))
        for (const bool input : { true, false })
            for (uint32_t i = 0; i < ports->count (p.plugin, input); ++i)
            {
                clap_audio_port_info_t port {};
                ports->get (p.plugin, i, input, &port);
                std::printf ("port\t%s\t%s\t%u\t%s\t%u\t%u\n", input ? "in" : "out", port.name, port.channel_count,
                             port.port_type != nullptr ? port.port_type : "", port.flags, port.in_place_pair);
            }

    for (uint32_t i = 0; i < p.params->count (p.plugin); ++i)
    {
        clap_param_info_t param {};
        p.params->get_info (p.plugin, i, &param);
        char shown[64] {};
        p.params->value_to_text (p.plugin, param.id, param.default_value, shown, sizeof shown);
        double parsed = 0.0;
        const bool read = p.params->text_to_value (p.plugin, param.id, shown, &parsed);
        std::printf ("param\t%u\t%s\t%.9g\t%.9g\t%.9g\t%s\t%s\t%.9g\t%u\n", param.id, param.name, param.min_value,
                     param.max_value, param.default_value, shown, read ? "read" : "unread", parsed, param.flags);
    }

    auto* latency = p.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    auto* tail = p.extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    std::printf ("latency\t%d\ntail\t%d\nstate\t%s\n", latency != nullptr ? (int) latency->get (p.plugin) : -1,
                 tail != nullptr ? (int) tail->get (p.plugin) : -1, p.state != nullptr ? "yes" : "no");
    return 0;
}

int render (int argc, char** argv)
{
    Plugin p (argv[2]);
    const double rate = std::atof (argv[3]);
    const auto input = readFile (argv[4]);
    const std::string outPath = argv[5];

    std::vector<uint32_t> blocks;
    EventList flushed;
    std::map<size_t, EventList> blockEvents;
    std::vector<size_t> resets;
    std::string savePath;

    for (int i = 6; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--state" && i + 1 < argc)
            p.load (readFile (argv[++i]));
        else if (option == "--save" && i + 1 < argc)
            savePath = argv[++i];
        else if (option == "--flush" && i + 2 < argc)
            flushed.add (0, (clap_id) std::atoi (argv[i + 1]), std::atof (argv[i + 2])), i += 2;
        else if (option == "--reset" && i + 1 < argc)
            resets.push_back ((size_t) std::atoi (argv[++i]));
        else if (option == "--event" && i + 4 < argc)
        {
            blockEvents[(size_t) std::atoi (argv[i + 1])].add ((uint32_t) std::atoi (argv[i + 2]), (clap_id) std::atoi (argv[i + 3]),
                                                               std::atof (argv[i + 4]));
            i += 4;
        }
        else
            blocks.push_back ((uint32_t) std::atoi (argv[i]));
    }

    if (blocks.empty())
        fail ("no block size");

    if (! flushed.events.empty())
        p.params->flush (p.plugin, flushed.input(), &noOutput);

    const auto frames = input.size() / (2 * sizeof (float));
    std::vector<float> in (input.size() / sizeof (float)), out (in.size());
    std::memcpy (in.data(), input.data(), in.size() * sizeof (float));

    if (! p.plugin->activate (p.plugin, rate, 1, *std::max_element (blocks.begin(), blocks.end()))
        || ! p.plugin->start_processing (p.plugin))
        fail ("the plug-in was not activated");

    EventList none;
    size_t block = 0;
    for (size_t start = 0; start < frames; ++block)
    {
        const auto n = (uint32_t) std::min<size_t> (blocks[block % blocks.size()], frames - start);
        const float* inputs[] = { in.data() + start, in.data() + frames + start };
        float* outputs[] = { out.data() + start, out.data() + frames + start };
        clap_audio_buffer_t inBuffer { const_cast<float**> (inputs), nullptr, 2, 0, 0 };
        clap_audio_buffer_t outBuffer { outputs, nullptr, 2, 0, 0 };

        if (std::find (resets.begin(), resets.end(), block) != resets.end())
            p.plugin->reset (p.plugin);

        auto found = blockEvents.find (block);
        auto& events = found != blockEvents.end() ? found->second : none;
        clap_process_t process { -1, n, nullptr, &inBuffer, &outBuffer, 1, 1, events.input(), &noOutput };
        if (p.plugin->process (p.plugin, &process) == CLAP_PROCESS_ERROR)
            fail ("the plug-in refused to process block " + std::to_string (block));

        start += n;
    }

    p.plugin->stop_processing (p.plugin);
    p.plugin->deactivate (p.plugin);
    p.plugin->on_main_thread (p.plugin);

    if (! savePath.empty())
    {
        const auto saved = p.save();
        std::ofstream (savePath, std::ios::binary).write (saved.data(), (std::streamsize) saved.size());
    }

    std::ofstream file (outPath, std::ios::binary);
    file.write (reinterpret_cast<const char*> (out.data()), (std::streamsize) (out.size() * sizeof (float)));
    return file.good() ? 0 : 1;
}

int stateRoundTrip (const std::string& path, const std::string& in, const std::string& out)
{
    Plugin p (path);
    p.load (readFile (in));
    const auto saved = p.save();
    std::ofstream file (out, std::ios::binary);
    file.write (saved.data(), (std::streamsize) saved.size());
    return file.good() ? 0 : 1;
}

int values (int argc, char** argv)
{
    Plugin p (argv[2]);
    if (argc > 3)
        std::printf ("loaded\t%s\n", [&] { ByteStreams s { readFile (argv[3]) }; return p.state->load (p.plugin, &s.in); }() ? "yes" : "no");
    printValues (p);
    return 0;
}

/** Calls a host should not make, or makes out of order, each with the answer. */
int misuse (const std::string& path)
{
    Plugin p (path);
    auto* plugin = p.plugin;
    float silence[64] {};
    float* channels[] = { silence, silence };
    clap_audio_buffer_t buffer { channels, nullptr, 2, 0, 0 };
    clap_process_t process { -1, 64, nullptr, &buffer, &buffer, 1, 1, nullptr, &noOutput };
    EventList none;

    const auto say = [] (const char* what, bool answer) { std::printf ("%s\t%s\n", what, answer ? "accepted" : "refused"); };
    say ("process before activate", plugin->process (plugin, &process) != CLAP_PROCESS_ERROR);
    say ("activate", plugin->activate (plugin, 48000.0, 1, 64));
    say ("second activate", plugin->activate (plugin, 48000.0, 1, 64));
    p.params->flush (plugin, none.input(), &noOutput);
    say ("flush with no events", true);
    p.params->flush (plugin, nullptr, &noOutput);
    say ("flush with no event list", true);

    process.in_events = none.input();
    say ("process", plugin->process (plugin, &process) != CLAP_PROCESS_ERROR);
    say ("process with no process data", plugin->process (plugin, nullptr) != CLAP_PROCESS_ERROR);
    clap_audio_buffer_t noData { nullptr, nullptr, 2, 0, 0 };
    clap_process_t nullBuffers { -1, 64, nullptr, &noData, &noData, 1, 1, none.input(), &noOutput };
    say ("process with null buffers", plugin->process (plugin, &nullBuffers) != CLAP_PROCESS_ERROR);
    clap_process_t noPorts { -1, 64, nullptr, nullptr, nullptr, 0, 0, none.input(), &noOutput };
    say ("process with no ports", plugin->process (plugin, &noPorts) != CLAP_PROCESS_ERROR);
    clap_process_t tooLong = process;
    tooLong.frames_count = 65;
    say ("process beyond the largest block", plugin->process (plugin, &tooLong) != CLAP_PROCESS_ERROR);

    double value = 0.0;
    char text[16];
    say ("value of an unknown parameter", p.params->get_value (plugin, 99, &value));
    say ("text of an unknown parameter", p.params->value_to_text (plugin, 99, 0.0, text, sizeof text));
    say ("text to value of no number", p.params->text_to_value (plugin, 0, "loud", &value));
    say ("state load from no stream", p.state->load (plugin, nullptr));
    say ("state save to no stream", p.state->save (plugin, nullptr));

    plugin->deactivate (plugin);
    plugin->deactivate (plugin);
    say ("second deactivate", true);
    say ("process after deactivate", plugin->process (plugin, &process) != CLAP_PROCESS_ERROR);
    return 0;
}

/** A host's preset indexer, printing what the provider declares and lists. */
struct Indexer
{
    // The preset being listed, printed once the next begins or the listing ends.
    struct Preset
    {
        std::string name, key, creators, description, pluginIds;
        uint32_t flags = 0;
    };

    std::vector<clap_preset_discovery_location_t> locations;
    std::vector<std::string> locationTexts; // what the locations' pointers point at
    std::unique_ptr<Preset> preset;

    clap_preset_discovery_indexer_t indexer { CLAP_VERSION_INIT, "corvantis_clap_host", "Tessel Studios", "", "1.0.0", this,
                                              [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t* type) {
                                                  std::printf ("filetype\t%s\t%s\n", shown (type->name), shown (type->file_extension));
                                                  return true;
                                              },
                                              [] (const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* location) {
                                                  auto& self = *static_cast<Indexer*> (i->indexer_data);
                                                  std::printf ("location\t%u\t%s\t%u\t%s\n", location->flags, shown (location->name), location->kind, shown (location->location));
                                                  self.locations.push_back (*location);
                                                  return true;
                                              },
                                              [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t* pack) {
                                                  std::printf ("soundpack\t%s\t%s\n", shown (pack->id), shown (pack->name));
                                                  return true;
                                              },
                                              [] (const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; } };

    static Indexer& of (const clap_preset_discovery_metadata_receiver_t* r) { return *static_cast<Indexer*> (r->receiver_data); }

    static void append (std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; }

    clap_preset_discovery_metadata_receiver_t receiver { this,
                                                         [] (const clap_preset_discovery_metadata_receiver_t*, int32_t osError, const char* message) {
                                                             std::printf ("error\t%d\t%s\n", osError, shown (message));
                                                         },
                                                         [] (const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key) {
                                                             of (r).print();
                                                             of (r).preset = std::make_unique<Preset>();
                                                             of (r).preset->name = shown (name);
                                                             of (r).preset->key = shown (key);
                                                             return true;
                                                         },
                                                         [] (const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
                                                             append (of (r).preset->pluginIds, std::string (shown (id->abi)) + ":" + shown (id->id));
                                                         },
                                                         [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {},
                                                         [] (const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags) { of (r).preset->flags = flags; },
                                                         [] (const clap_preset_discovery_metadata_receiver_t* r, const char* creator) { append (of (r).preset->creators, shown (creator)); },
                                                         [] (const clap_preset_discovery_metadata_receiver_t* r, const char* text) { of (r).preset->description = shown (text); },
                                                         [] (const clap_preset_discovery_metadata_receiver_t*, clap_timestamp, clap_timestamp) {},
                                                         [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {},
                                                         [] (const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {} };

    void print()
    {
        if (preset != nullptr)
            std::printf ("preset\t%s\t%s\t%u\t%s\t%s\t%s\n", preset->name.c_str(), preset->key.c_str(), preset->flags,
                         preset->creators.c_str(), preset->description.c_str(), preset->pluginIds.c_str());
        preset.reset();
    }
};

/** The presets, as an indexer in a scanner process lists them. */
int presets (const std::string& path, bool draft)
{
    Module module (path);
    int status = 0;

    // On a thread of its own, as hosts index presets.
    std::thread ([&] {
        const auto* factory = static_cast<const clap_preset_discovery_factory_t*> (
            module.entry->get_factory (draft ? CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT : CLAP_PRESET_DISCOVERY_FACTORY_ID));
        if (factory == nullptr)
        {
            std::fprintf (stderr, "corvantis_clap_host: no preset-discovery factory\n");
            status = 1;
            return;
        }

        for (uint32_t i = 0; i < factory->count (factory); ++i)
        {
            const auto* d = factory->get_descriptor (factory, i);
            std::printf ("provider\t%s\t%s\t%s\n", shown (d->id), shown (d->name), shown (d->vendor));

            Indexer indexer;
            const auto* provider = factory->create (factory, &indexer.indexer, d->id);
            if (provider == nullptr || ! provider->init (provider))
            {
                std::fprintf (stderr, "corvantis_clap_host: the provider %s did not initialise\n", shown (d->id));
                status = 1;
                return;
            }

            for (const auto& location : indexer.locations)
            {
                if (! provider->get_metadata (provider, location.kind, location.location, &indexer.receiver))
                    std::printf ("get_metadata\trefused\n");
                indexer.print();
            }

            // A location the provider never declared.
            std::printf ("file location\t%s\n", provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/Default.corvantis",
                                                                        &indexer.receiver)
                                                    ? "taken"
                                                    : "refused");
            indexer.print();
            provider->destroy (provider);
        }
    }).join();

    return status;
}

int loadPreset (int argc, char** argv)
{
    std::string savePath;
    bool active = false;

    for (int i = 6; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--draft")
            answerDraftIds = true;
        else if (option == "--active")
            active = true;
        else if (option == "--save" && i + 1 < argc)
            savePath = argv[++i];
        else
            fail ("unknown option " + option);
    }

    Plugin p (argv[2]);
    const auto* load = p.extension<clap_plugin_preset_load_t> (answerDraftIds ? CLAP_EXT_PRESET_LOAD_COMPAT : CLAP_EXT_PRESET_LOAD);
    if (load == nullptr)
        fail ("the plug-in has no preset-load");

    if (active && ! p.plugin->activate (p.plugin, 48000.0, 1, 512))
        fail ("the plug-in was not activated");

    const auto text = [] (const char* arg) { return std::strcmp (arg, "-") == 0 ? nullptr : arg; };
    const bool loaded = load->from_location (p.plugin, (uint32_t) std::atoi (argv[3]), text (argv[4]), text (argv[5]));
    std::printf ("from_location\t%s\n", loaded ? "yes" : "no");

    if (active)
    {
        p.plugin->deactivate (p.plugin);
        p.plugin->on_main_thread (p.plugin);
    }

    printValues (p);

    if (! savePath.empty())
    {
        const auto saved = p.save();
        std::ofstream (savePath, std::ios::binary).write (saved.data(), (std::streamsize) saved.size());
    }

    return 0;
}

/** The folders a CLAP host searches, in the order the CLAP headers give. */
std::vector<std::filesystem::path> searchFolders()
{
    std::vector<std::filesystem::path> folders;

#if defined(_WIN32)
    const char separator = ';';
#else
    const char separator = ':';
#endif
    if (const char* paths = std::getenv ("CLAP_PATH"))
        for (std::string rest = paths; ! rest.empty();)
        {
            const auto end = rest.find (separator);
            if (end != 0)
                folders.emplace_back (rest.substr (0, end));
            rest = end == std::string::npos ? "" : rest.substr (end + 1);
        }

#if defined(_WIN32)
    if (const char* common = std::getenv ("COMMONPROGRAMFILES"))
        folders.push_back (std::filesystem::path (common) / "CLAP");
    if (const char* local = std::getenv ("LOCALAPPDATA"))
        folders.push_back (std::filesystem::path (local) / "Programs" / "Common" / "CLAP");
#else
    if (const char* home = std::getenv ("HOME"))
        folders.push_back (std::filesystem::path (home) / ".clap");
    folders.emplace_back ("/usr/lib/clap");
#endif
    return folders;
}

int find()
{
    std::vector<std::string> found;
    for (const auto& folder : searchFolders())
    {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
            if (it->path().extension() == ".clap" && it->is_regular_file())
                found.push_back (it->path().string());
    }

    std::sort (found.begin(), found.end());
    for (const auto& path : found)
    {
        Plugin p (path);
        const auto& d = *p.descriptor;
        std::printf ("%s\t%s\t%s\t%s\t%s\n", path.c_str(), d.id, d.name, d.vendor, d.version);
    }

    return 0;
}

int race (const std::string& path, int rounds)
{
    Plugin p (path);
    constexpr uint32_t frames = 16, blocks = 64;
    constexpr clap_id output = 7;

    if (! p.plugin->activate (p.plugin, 48000.0, 1, frames))
        fail ("the plug-in was not activated");

    // Each round's ramp ends away from the last one's, so that a point lost
    // shows as an older value; the points are 0.5 dB apart, on the
    // parameter's grid of 0.1.
    const auto point = [] (int round, uint32_t block) { return round % 2 == 0 ? -20.0 + 0.5 * block : 11.0 - 0.5 * block; };
    std::atomic<int> roundDone { -1 }, roundChecked { -1 };

    std::thread audio ([&] {
        std::vector<float> in (2 * frames, 0.25f), out (2 * frames);
        float* inputs[] = { in.data(), in.data() + frames };
        float* outputs[] = { out.data(), out.data() + frames };
        clap_audio_buffer_t inBuffer { inputs, nullptr, 2, 0, 0 };
        clap_audio_buffer_t outBuffer { outputs, nullptr, 2, 0, 0 };
        p.plugin->start_processing (p.plugin);

        for (int round = 0; round < rounds; ++round)
        {
            for (uint32_t block = 0; block < blocks; ++block)
            {
                EventList events;
                events.add (0, output, point (round, block));
                clap_process_t process { -1, frames, nullptr, &inBuffer, &outBuffer, 1, 1, events.input(), &noOutput };
                p.plugin->process (p.plugin, &process);
            }

            roundDone = round;
            while (roundChecked.load() != round)
                std::this_thread::yield();
        }

        p.plugin->stop_processing (p.plugin);
    });

    for (int round = 0; round < rounds; ++round)
    {
        while (roundDone.load() != round)
            if (callbackRequested.exchange (false))
                p.plugin->on_main_thread (p.plugin);

        if (callbackRequested.exchange (false))
            p.plugin->on_main_thread (p.plugin);

        double value = 0.0;
        p.params->get_value (p.plugin, output, &value);
        if (std::abs (value - point (round, blocks - 1)) > 0.01)
            std::printf ("lost\t%d\t%.9g\n", round, value);

        roundChecked = round;
    }

    audio.join();
    p.plugin->deactivate (p.plugin);
    std::printf ("rounds\t%d\n", rounds);
    return 0;
}

//==============================================================================
// Lines the editor's loop takes on standard input: "set ID VALUE" sets a
// parameter through a flush, as a host's automation does while the transport
// is stopped; an empty line, or the end of the input, closes the editor.
std::mutex hostChangesLock;
EventList hostChanges;

/** Queues a "set" line's change; false for a line that closes the editor. */
bool takeLine (const std::string& line)
{
    std::istringstream words (line);
    std::string verb;
    clap_id id = 0;
    double value = 0.0;

    if (! (words >> verb >> id >> value) || verb != "set")
        return false;

    const std::lock_guard<std::mutex> lock (hostChangesLock);
    hostChanges.add (0, id, value);
    return true;
}

/** What the host's loop does between waits: the plug-in's requests, and the
    changes standard input asked for. */
void serviceRequests (const Plugin& p)
{
    {
        const std::lock_guard<std::mutex> lock (hostChangesLock);
        if (! hostChanges.events.empty())
        {
            p.params->flush (p.plugin, hostChanges.input(), &printedOutput);
            hostChanges.events.clear();
        }
    }

    if (callbackRequested.exchange (false))
        p.plugin->on_main_thread (p.plugin);

    if (std::exchange (flushRequested, false))
    {
        EventList none;
        p.params->flush (p.plugin, none.input(), &printedOutput);
    }
}

#if ! defined(_WIN32)
int xErrors = 0;
#endif

#if defined(_WIN32)
/** GetLastError's code and the system's text for it. */
std::string lastErrorText()
{
    const auto code = GetLastError();
    char* text = nullptr;
    FormatMessageA (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                    reinterpret_cast<char*> (&text), 0, nullptr);
    std::string message = "error " + std::to_string (code);
    if (text != nullptr)
    {
        message += std::string (": ") + text;
        LocalFree (text);
        while (! message.empty() && std::isspace ((unsigned char) message.back()))
            message.pop_back();
    }

    return message;
}

LRESULT CALLBACK hostWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE)
    {
        PostQuitMessage (0);
        return 0;
    }

    return DefWindowProcW (window, message, wParam, lParam);
}
#endif

int editor (const std::string& path, bool destroyOpen, double scale, bool createOnThread)
{
    auto p = std::make_unique<Plugin> (path, createOnThread);
    auto* gui = p->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    uint32_t width = 0, height = 0;

#if defined(_WIN32)
    const char* api = CLAP_WINDOW_API_WIN32;
#else
    const char* api = CLAP_WINDOW_API_X11;
#endif

    if (gui == nullptr || ! gui->is_api_supported (p->plugin, api, false) || ! gui->create (p->plugin, api, false))
        fail (std::string ("the plug-in offers no ") + api + " editor");

    if (scale > 0.0)
        std::printf ("scale\t%s\n", gui->set_scale (p->plugin, scale) ? "taken" : "refused");

    if (! gui->get_size (p->plugin, &width, &height) || width == 0 || height == 0)
        fail ("the editor has no size");

    clap_window_t parent { api, {} };

#if defined(_WIN32)
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = hostWindowProc;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"CorvantisClapHost";
    if (RegisterClassW (&windowClass) == 0)
        fail ("the host's window class was not registered: " + lastErrorText());

    auto window = CreateWindowExW (0, windowClass.lpszClassName, L"Corvantis CLAP editor", WS_POPUP | WS_VISIBLE,
                                   0, 0, (int) width, (int) height, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr)
        fail ("the host's window was not made: CreateWindowExW failed with " + lastErrorText());

    parent.win32 = window;
#else
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        fail ("no X display");

    // As hosts do, errors are counted, not fatal as Xlib's default makes
    // them: the framework asks for atoms that only a window manager makes.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { ++xErrors; return 0; });

    auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
    XStoreName (display, window, "Corvantis CLAP editor");
    XMapWindow (display, window);
    XSync (display, False); // the window exists for the plug-in's own connection
    parent.x11 = window;
#endif

    if (! gui->set_parent (p->plugin, &parent))
        fail ("the editor did not open in the host's window: set_parent refused it");

    if (! gui->show (p->plugin))
        fail ("the editor did not open in the host's window: show refused");

#if defined(_WIN32)
    // Standard input is read on a thread of its own, which wakes the loop for
    // a change and closes the window at the end.
    std::thread ([window] {
        for (std::string line; std::getline (std::cin, line) && takeLine (line);)
            PostMessageW (window, WM_APP, 0, 0);

        PostMessageW (window, WM_CLOSE, 0, 0);
    }).detach();
    SetTimer (window, 1, 10, nullptr);

    for (MSG message; GetMessageW (&message, nullptr, 0, 0) > 0;)
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
        serviceRequests (*p);

        if (std::exchange (requestedWidth, 0) != 0)
            SetWindowPos (window, nullptr, 0, 0, (int) requestedWidth, (int) requestedHeight, SWP_NOMOVE | SWP_NOZORDER);
    }

    // The window's size and the editor's in it, in physical pixels.
    RECT client {}, child {};
    GetClientRect (window, &client);
    if (auto* editorWindow = GetWindow (window, GW_CHILD))
        GetWindowRect (editorWindow, &child);
    std::printf ("size\twindow\t%ld\t%ld\nsize\teditor\t%ld\t%ld\n", client.right - client.left, client.bottom - client.top,
                 child.right - child.left, child.bottom - child.top);
#else
    std::string line;
    for (bool running = true; running;)
    {
        std::vector<pollfd> watched { { STDIN_FILENO, POLLIN, 0 }, { ConnectionNumber (display), POLLIN, 0 } };
        for (auto [fd, flags] : pluginFds)
            watched.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)), 0 });

        poll (watched.data(), watched.size(), 10);

        if (watched[0].revents != 0)
        {
            char c = 0;
            if (read (STDIN_FILENO, &c, 1) != 1)
                running = false;
            else if (c != '\n')
                line += c;
            else
                running = takeLine (std::exchange (line, {}));
        }

        for (size_t i = 2; i < watched.size(); ++i)
            if (watched[i].revents != 0 && pluginFds.count (watched[i].fd) != 0)
            {
                const auto& r = watched[i].revents;
                auto* fds = p->extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
                fds->on_fd (p->plugin, watched[i].fd, ((r & POLLIN) ? CLAP_POSIX_FD_READ : 0) | ((r & POLLOUT) ? CLAP_POSIX_FD_WRITE : 0) | ((r & (POLLERR | POLLHUP)) ? CLAP_POSIX_FD_ERROR : 0));
            }

        for (XEvent event; XPending (display) > 0;)
            XNextEvent (display, &event);

        serviceRequests (*p);

        if (std::exchange (requestedWidth, 0) != 0)
            XResizeWindow (display, window, requestedWidth, requestedHeight);
    }
#endif

    if (! destroyOpen)
    {
        gui->hide (p->plugin);
        gui->destroy (p->plugin);
    }

    printValues (*p);
    p.reset();

#if defined(_WIN32)
    DestroyWindow (window);
#else
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    std::fprintf (stderr, "corvantis_clap_host: %d X errors ignored\n", xErrors);
#endif
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

#if defined(_WIN32)
    // Per-monitor DPI-aware, as DAWs are: the screen in physical pixels.
    using SetAwareness = BOOL (WINAPI*) (HANDLE);
    if (auto set = (SetAwareness) (void*) GetProcAddress (GetModuleHandleW (L"user32.dll"), "SetProcessDpiAwarenessContext"))
        set ((HANDLE) -4); // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
#endif

    if (command == "info" && argc == 3)
        return info (argv[2]);
    if (command == "render" && argc >= 7)
        return render (argc, argv);
    if (command == "state" && argc == 5)
        return stateRoundTrip (argv[2], argv[3], argv[4]);
    if (command == "values" && (argc == 3 || argc == 4))
        return values (argc, argv);
    if (command == "misuse" && argc == 3)
        return misuse (argv[2]);
    if (command == "presets" && (argc == 3 || (argc == 4 && std::string (argv[3]) == "--draft")))
        return presets (argv[2], argc == 4);
    if (command == "load-preset" && argc >= 6)
        return loadPreset (argc, argv);
    if (command == "find" && argc == 2)
        return find();
    if (command == "race" && argc == 4)
        return race (argv[2], std::atoi (argv[3]));
    if (command == "editor" && argc >= 3)
    {
        bool destroyOpen = false, createOnThread = false;
        double scale = 0.0;
        for (int i = 3; i < argc; ++i)
        {
            const std::string option = argv[i];
            if (option == "--destroy-open")
                destroyOpen = true;
            else if (option == "--create-on-thread")
                createOnThread = true;
            else if (option == "--scale" && i + 1 < argc)
                scale = std::atof (argv[++i]);
            else
                fail ("unknown option " + option);
        }
        return editor (argv[2], destroyOpen, scale, createOnThread);
    }

    std::cerr << "usage: corvantis_clap_host info|render|state|values|misuse|race|editor|presets|load-preset PLUGIN ... | find\n";
    return 2;
}
