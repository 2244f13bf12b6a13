// Writes the factory presets from their one table, in every form that ships:
//
//   corvantis_make_presets TABLE VST3_MODULE OUTDIR
//
//   OUTDIR/state/NAME.corvantis  the app's state file: the bytes "Save current
//                                state..." writes, the processor's state blob
//   OUTDIR/vst3/NAME.vstpreset   a VST3 preset: the class ID and the component
//                                state of the built plug-in (VST3_MODULE), and
//                                the name in the meta information
//   OUTDIR/lv2/presets.ttl       the LV2 presets, each holding the state as the
//                                plug-in's own state property does
//   OUTDIR/lv2/manifest.ttl      their entries for the bundle's manifest
//
// A fault in the table (a value off its grid or out of its range, a repeated
// name, a name that is no safe file name on Windows and Linux) stops with a
// message naming the preset, and leaves OUTDIR as it was. The same table gives
// the same bytes on every run.

#include "StateValues.h"
#include "TesselAudioProcessor.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

using namespace Steinberg;

namespace Steinberg::Vst
{
// The SDK header only declares IComponent::iid. This defines it, and componentState needs it to
// ask the factory for that interface.
DEF_CLASS_IID (IComponent)
}

namespace
{

// Thrown at the first thing that goes wrong and caught in main, which prints the message and
// returns 1. The message must therefore name the file or preset by itself.
struct Fault
{
    juce::String message;
};

// Filled in two stages: readTable sets the name, description and values, and makePresets sets the
// state before the writers read it.
struct Preset
{
    juce::String name, description;
    ParameterValues values;
    juce::MemoryBlock state;
};

//==============================================================================
// The table.

juce::String whyNoSafeFileName (const juce::String& name)
{
    // Returns the reason as a phrase that readTable appends to its message, or an empty string
    // when the name passes.
    if (name.isEmpty())
        return "it is empty";

    if (name.length() > 64)
        return "it is longer than 64 characters";

    for (auto c : name)
        if (c < 0x20 || c == 0x7f || juce::String ("<>:\"/\\|?*").containsChar (c))
            return "it holds a character that Windows or Linux does not allow in a file name";

    // Windows drops trailing dots and spaces from a file name, and a leading dot hides the file on
    // Linux.
    if (name.startsWithChar (' ') || name.startsWithChar ('.') || name.endsWithChar (' ') || name.endsWithChar ('.'))
        return "it begins or ends with a space or a dot";

    // Windows keeps these names for devices, with any extension.
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    // The name is cut at its first dot, trimmed and put in capitals before the lookup, so
    // "aux.warm" and "Con .x" are caught as AUX and CON.
    const juce::StringArray devices { "CON", "PRN", "AUX", "NUL",
                                      "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                      "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    if (devices.contains (stem))
        return "Windows keeps it for a device";

    return {};
}

/** A range's bound or step as a person writes it: "-24", "12", "0.1". */
juce::String numberText (float value)
{
    // Six decimals guarantee a decimal point, which stops the loop from eating zeros of the whole
    // part: 10 becomes "10.000000", then "10.", then "10".
    auto text = juce::String (value, 6);
    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);
    return text.trimCharactersAtEnd (".");
}

// Takes the whole field or throws. The argument "what" opens the message, so callers pass the
// place, the preset and the column.
double parseNumber (const juce::String& text, const juce::String& what)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);

    // strtod stops at the first character it cannot use, so for "12 dB" it ends after 2 of 5 bytes
    // and the field is refused. Empty text needs its own test because there the end equals the
    // start. The last test refuses "inf" and "nan", which strtod accepts.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        throw Fault { what + " is \"" + text + "\", which is not a number" };

    return value;
}

// Reads the table in one pass and throws at the first fault, so a returned list has passed every
// check here. The processor is asked just for its parameters and their ranges; its own values are
// not changed.
std::vector<Preset> readTable (const juce::File& table, TesselAudioProcessor& processor)
{
    if (! table.existsAsFile())
        throw Fault { table.getFullPathName() + ": no such file" };

    juce::StringArray lines;
    table.readLines (lines);

    juce::StringArray columns;
    std::vector<Preset> presets;
    juce::StringArray namesSeen;

    for (int index = 0; index < lines.size(); ++index)
    {
        const auto& line = lines[index];
        // Counts skipped lines too, so the number matches what a text editor shows.
        const auto where = table.getFileName() + ", line " + juce::String (index + 1);

        if (line.trim().isEmpty() || line.startsWithChar ('#'))
            continue;

        const auto fields = juce::StringArray::fromTokens (line, "\t", "");

        // The first line that is neither blank nor a comment is the header. Its columns may stand
        // in any order, because later lookups go by name.
        if (columns.isEmpty())
        {
            columns = fields;
            juce::StringArray expected { "name", "description" };
            for (auto* parameter : processor.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    expected.add (ranged->getParameterID());

            // Equal counts together with every expected name being found leave no room for a
            // repeated or unknown column.
            for (const auto& column : expected)
                if (columns.indexOf (column) < 0 || columns.size() != expected.size())
                    throw Fault { where + ": the header must name the columns " + expected.joinIntoString (", ")
                                  + ", once each, separated by tabs" };
            continue;
        }

        Preset preset;
        // Read before the field count is checked, so that the message can name the preset. On a
        // row too short to hold it, StringArray gives an empty string for the index.
        preset.name = fields[columns.indexOf ("name")];
        const auto who = where + ", preset \"" + preset.name + "\": ";

        // From here on each column index is also a valid field index, which the loop over the
        // columns relies on.
        if (fields.size() != columns.size())
            throw Fault { who + "it has " + juce::String (fields.size()) + " fields, the header "
                          + juce::String (columns.size()) };

        if (const auto why = whyNoSafeFileName (preset.name); why.isNotEmpty())
            throw Fault { who + "the name is no safe file name: " + why };

        // Windows' file names ignore case, so "Warm" and "warm" would be one file there.
        for (const auto& seen : namesSeen)
            if (seen.equalsIgnoreCase (preset.name))
                throw Fault { who + "the name is already taken by \"" + seen + "\"" };
        namesSeen.add (preset.name);

        preset.description = fields[columns.indexOf ("description")].trim();
        if (preset.description.isEmpty())
            throw Fault { who + "the description is empty" };

        for (int column = 0; column < columns.size(); ++column)
        {
            // The lookup gives null for "name" and "description", which are no parameters, and the
            // loop passes over them.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameterState.getParameter (columns[column]));
            if (parameter == nullptr)
                continue;

            const auto& id = columns[column];
            const double value = parseNumber (fields[column], who + "\"" + id + "\"");
            const auto& range = parameter->getNormalisableRange();

            const auto given = who + "\"" + id + "\" is " + fields[column].trim();

            if (value < range.start || value > range.end)
                throw Fault { given + ", outside its range " + numberText (range.start) + " to " + numberText (range.end) };

            // The number of steps from the start must be whole, within a tolerance for the float
            // interval. With a start of -24 and an interval of 0.1, -23.9 gives about 1 and
            // passes, while -23.95 gives 0.5 and is refused. An interval of 0 leads to NaN, which
            // compares false, so a range without a grid takes any value inside it.
            const double steps = (value - range.start) / range.interval;
            if (std::abs (steps - std::round (steps)) > 1.0e-3)
                throw Fault { given + ", off its grid of " + numberText (range.interval) + " steps from "
                              + numberText (range.start) };

            preset.values.emplace_back (id, value);
        }

        presets.push_back (std::move (preset));
    }

    if (presets.empty())
        throw Fault { table.getFileName() + ": no presets" };

    // The comparison is exact, capitals included. The empty table was refused just above, so
    // front() exists.
    if (presets.front().name != "Default")
        throw Fault { table.getFileName() + ": the first preset must be \"Default\"" };

    return presets;
}

//==============================================================================
// The VST3 plug-in, as a host loads it.

class Vst3Module
{
public:
    explicit Vst3Module (const juce::String& path)
    {
        handle = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw Fault { path + ": cannot load the VST3 module: " + juce::String (dlerror()) };

        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            throw Fault { path + ": the VST3 module has no usable entry points" };

        factory = IPtr<IPluginFactory> (getFactory(), false);
        FUnknownPtr<IPluginFactory2> factory2 (factory);

        for (int32 i = 0; factory2 != nullptr && i < factory2->countClasses(); ++i)
            if (factory2->getClassInfo2 (i, &info) == kResultOk && std::string (info.category) == kVstAudioEffectClass)
                return;

        throw Fault { path + ": the VST3 module has no audio effect class" };
    }

    ~Vst3Module()
    {
        // The order matters. The factory's code lives in the module, so it must be released before
        // ModuleExit and dlclose. Left to the member's own destructor, the release would come
        // after the module was unloaded.
        factory = nullptr;
        if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
            exit();
        dlclose (handle);
    }

    /** The class ID as a preset file's header writes it: 32 hex digits. */
    std::string classId() const
    {
        // 32 digits and the terminating zero.
        char8 text[33] {};
        FUID::fromTUID (info.cid).toString (text);
        return text;
    }

    const PClassInfo2& classInfo() const { return info; }

    /** What the plug-in's getState writes once it has been given this processor state. */
    juce::MemoryBlock componentState (const juce::MemoryBlock& processorState) const
    {
        // A new instance for each call, so nothing of one preset's state can carry over into the
        // next.
        IPtr<Vst::IComponent> component;
        if (factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)) != kResultOk
            || component == nullptr || component->initialize (nullptr) != kResultOk)
            throw Fault { "the VST3 plug-in cannot be instantiated" };

        // The stream reads the caller's memory in place and does not own it. The cast is there
        // because the constructor takes a plain pointer; the stream is used here just as a source
        // to read from.
        IPtr<MemoryStream> in (new MemoryStream (const_cast<void*> (processorState.getData()), (TSize) processorState.getSize()), false);
        IPtr<MemoryStream> out (new MemoryStream(), false);
        const bool ok = component->setState (in) == kResultOk && component->getState (out) == kResultOk;
        // Runs whether or not the state went through, so that an initialised component is
        // terminated before the throw below.
        component->terminate();

        if (! ok)
            throw Fault { "the VST3 plug-in did not take or give its state" };

        // Copies the bytes, since the stream frees its memory on return.
        return { out->getData(), (size_t) out->getSize() };
    }

private:
    void* handle = nullptr;
    IPtr<IPluginFactory> factory;
    PClassInfo2 info {};
};

//==============================================================================
// The files.

/** A .vstpreset: header, component state, meta information and the chunk list
    that indexes them, little-endian, as the VST3 preset format lays them out. */
juce::MemoryBlock vstPreset (const Vst3Module& vst3, const juce::MemoryBlock& componentState, const juce::String& name)
{
    juce::XmlElement meta ("MetaInfo");
    const auto attribute = [&meta] (const char* id, const juce::String& value, bool writeProtected) {
        auto* attr = meta.createNewChildElement ("Attr");
        attr->setAttribute ("id", id);
        attr->setAttribute ("value", value);
        attr->setAttribute ("type", "string");
        if (writeProtected)
            attr->setAttribute ("flags", "writeProtected");
    };
    attribute ("MediaType", "VstPreset", true);
    attribute ("PlugInName", vst3.classInfo().name, true);
    attribute ("PlugInCategory", vst3.classInfo().subCategories, true);
    attribute ("Name", name, false);

    juce::MemoryOutputStream metaText;
    meta.writeTo (metaText, juce::XmlElement::TextFormat().withoutHeader().singleLine());
    const auto metaXml = juce::String ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + metaText.toUTF8() + "\n";

    struct Chunk
    {
        const char* id;
        int64 offset, size;
    };
    std::vector<Chunk> chunks;

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    const auto classId = vst3.classId();
    out.write (classId.data(), 32);
    const auto listOffsetAt = out.getPosition();
    out.writeInt64 (0);

    chunks.push_back ({ "Comp", out.getPosition(), (int64) componentState.getSize() });
    out.write (componentState.getData(), componentState.getSize());

    const auto metaBytes = metaXml.toStdString();
    chunks.push_back ({ "Info", out.getPosition(), (int64) metaBytes.size() });
    out.write (metaBytes.data(), metaBytes.size());

    const auto listOffset = out.getPosition();
    out.write ("List", 4);
    out.writeInt ((int32) chunks.size());
    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        out.writeInt64 (chunk.offset);
        out.writeInt64 (chunk.size);
    }

    juce::MemoryBlock file (out.getData(), out.getDataSize());
    const auto offset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listOffset);
    file.copyFrom (&offset, (int) listOffsetAt, sizeof offset);
    return file;
}

juce::String turtleString (const juce::String& text)
{
    // Backslashes go first. The other way round, the backslash just added before a quote would be
    // doubled, and the quote would end the string early.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String presetUri (const Preset& preset)
{
    // Both Turtle files take the URI from here, so the manifest's entry and the preset's own
    // description name the same subject. "Warm Pad" ends in "/presets/Warm%20Pad".
    return juce::String (CORVANTIS_LV2_URI) + "/presets/" + juce::URL::addEscapeChars (preset.name, false);
}

const char* const turtlePrefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                   "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                   "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                   "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

/** The presets with their states, under the plug-in's own state property: the
    framework's base64 form of the state blob in "<URI>:StateString". */
juce::String lv2Presets (const std::vector<Preset>& presets)
{
    // Each preset's state must already be set, so makePresets calls this after its loop.
    juce::String ttl (turtlePrefixes);

    for (const auto& preset : presets)
        ttl << "\n<" << presetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" CORVANTIS_LV2_URI "> ;\n"
            << "\trdfs:label " << turtleString (preset.name) << " ;\n"
            << "\trdfs:comment " << turtleString (preset.description) << " ;\n"
            << "\tstate:state [\n"
            << "\t\t<" CORVANTIS_LV2_URI ":StateString> " << turtleString (preset.state.toBase64Encoding()) << "\n"
            << "\t] .\n";

    return ttl;
}

/** The entries that the bundle's manifest gains, so that hosts find each
    preset by its label without reading presets.ttl first. The manifest the
    framework writes already declares these prefixes. */
juce::String lv2ManifestEntries (const std::vector<Preset>& presets)
{
    juce::String ttl;

    for (const auto& preset : presets)
        ttl << "\n<" << presetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" CORVANTIS_LV2_URI "> ;\n"
            << "\trdfs:label " << turtleString (preset.name) << " ;\n"
            << "\trdfs:seeAlso <presets.ttl> .\n";

    return ttl;
}

void write (const juce::File& file, const void* data, size_t size)
{
    // Creates missing parent folders too, so callers need not prepare "state", "vst3" or "lv2".
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (data, size))
        throw Fault { file.getFullPathName() + ": cannot be written" };
}

void write (const juce::File& file, const juce::String& text)
{
    const auto utf8 = text.toStdString();
    write (file, utf8.data(), utf8.size());
}

void makePresets (const juce::File& table, const juce::String& vst3Path, const juce::File& outDir)
{
    std::vector<Preset> presets;
    {
        // In a scope of its own, so the processor is gone before the plug-in's module is loaded. A
        // fault in the table also shows before any file is touched.
        TesselAudioProcessor processor;
        presets = readTable (table, processor);
    }

    Vst3Module vst3 (vst3Path);

    // Everything goes to a folder beside the output first, which then
    // replaces it whole, so no run leaves a part of its files behind.
    const auto partial = outDir.getSiblingFile (outDir.getFileName() + ".partial");
    // Remains of an interrupted run would otherwise be moved into the output with the new files.
    partial.deleteRecursively();

    // By reference, as the state set here is read again by lv2Presets below.
    for (auto& preset : presets)
    {
        preset.state = stateBlobWith (preset.values);
        const auto component = vst3.componentState (preset.state);

        // The component state must begin with the processor's blob byte for byte, and may carry
        // more after it. The size is compared first so that memcmp does not read past the end of a
        // shorter one.
        if (component.getSize() < preset.state.getSize()
            || std::memcmp (component.getData(), preset.state.getData(), preset.state.getSize()) != 0)
            throw Fault { "preset \"" + preset.name + "\": the VST3 plug-in's state does not hold the processor's" };

        write (partial.getChildFile ("state").getChildFile (preset.name + ".corvantis"), preset.state.getData(), preset.state.getSize());
        const auto vstpreset = vstPreset (vst3, component, preset.name);
        write (partial.getChildFile ("vst3").getChildFile (preset.name + ".vstpreset"), vstpreset.getData(), vstpreset.getSize());
    }

    write (partial.getChildFile ("lv2").getChildFile ("presets.ttl"), lv2Presets (presets));
    write (partial.getChildFile ("lv2").getChildFile ("manifest.ttl"), lv2ManifestEntries (presets));

    // Reached when all files are written. Whatever else lies in the output folder goes with it, so
    // OUTDIR should hold nothing but this tool's files.
    outDir.deleteRecursively();
    if (! partial.moveFileTo (outDir))
        throw Fault { outDir.getFullPathName() + ": cannot be replaced" };
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: corvantis_make_presets TABLE VST3_MODULE OUTDIR\n";
        return 2;
    }

    // Must outlive the processor and the plug-in, which are made and destroyed inside makePresets.
    juce::ScopedJuceInitialiser_GUI juce;
    // getChildFile resolves a relative argument against this folder and takes an absolute one as
    // it is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outDir = cwd.getChildFile (argv[3]);

    try
    {
        makePresets (cwd.getChildFile (argv[1]), argv[2], outDir);
        return 0;
    }
    catch (const Fault& fault)
    {
        // Takes away the half-written folder; when the fault came before it was made, there is
        // nothing to delete.
        outDir.getSiblingFile (outDir.getFileName() + ".partial").deleteRecursively();
        std::cerr << "corvantis_make_presets: " << fault.message << "\n";
        return 1;
    }
}
