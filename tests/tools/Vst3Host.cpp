// A small VST3 host on the framework's own plug-in hosting, built for Linux and
// for Windows, so that the tests can drive either platform's bundle the way a
// host does:
//   corvantis_vst3_host parameters BUNDLE
//       prints each parameter: name, label, normalised default, and the text
//       of its default, lowest and highest value, tab-separated
//   corvantis_vst3_host render BUNDLE BLOB RATE IN OUT BLOCK[,BLOCK...]
//       gives the plug-in the processor's state blob as its component state,
//       processes planar stereo float32 in blocks of the sizes given in turn
//   corvantis_vst3_host state BUNDLE IN OUT
//       gives the plug-in the component state in IN, prints the text of each
//       parameter's value, and writes the component state it then gives to OUT
//   corvantis_vst3_host find
//       searches the platform's default VST3 folders as a host does, loads
//       every plug-in found and prints its file, name, vendor and version
//   corvantis_vst3_host editor BUNDLE
//       opens the plug-in's editor in a window of its own, "Corvantis editor",
//       and once that window is closed prints the text of each parameter's value
// It links the framework with hosting, not the shared code: the processor it
// runs is the one in the bundle.

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundle, double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.size() != 1)
    {
        std::cerr << "found " << found.size() << " plug-ins in " << bundle << "\n";
        return {};
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr)
        std::cerr << "could not load " << bundle << ": " << error << "\n";
    else
    {
        instance->setPlayConfigDetails (2, 2, rate, block);
        instance->prepareToPlay (rate, block);
    }
    return instance;
}

/** The host's form of a state whose component chunk is `component`. */
juce::MemoryBlock hostState (const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (xml, result);
    return result;
}

/** The component chunk of the host's form of a state. */
juce::MemoryBlock componentState (const juce::MemoryBlock& state)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* chunk = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (chunk->getAllSubText());
    return component;
}

/** The plug-in's own parameters; the host adds a bypass of its own. */
juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* p : instance.getParameters())
        if (p != instance.getBypassParameter())
            result.add (p);
    return result;
}

void process (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);
}

int parameters (const juce::String& bundle)
{
    auto instance = load (bundle, 48000.0, 512);
    if (instance == nullptr)
        return 2;

    for (auto* p : pluginParameters (*instance))
        std::cout << p->getName (100) << "\t" << p->getLabel() << "\t" << juce::String (p->getDefaultValue(), 6) << "\t"
                  << p->getText (p->getDefaultValue(), 100) << "\t" << p->getText (0.0f, 100) << "\t"
                  << p->getText (1.0f, 100) << "\n";
    return 0;
}

int render (const juce::StringArray& args)
{
    const auto rate = args[4].getDoubleValue();
    juce::Array<int> blocks;
    for (const auto& size : juce::StringArray::fromTokens (args[7], ",", ""))
        blocks.add (juce::jmax (1, size.getIntValue()));

    int largest = 1;
    for (auto size : blocks)
        largest = juce::jmax (largest, size);

    auto instance = load (args[2], rate, largest);
    if (instance == nullptr)
        return 2;

    juce::MemoryBlock blob, input;
    juce::File (args[3]).loadFileAsData (blob);
    juce::File (args[5]).loadFileAsData (input);
    const auto state = hostState (blob);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    const auto frames = (int) (input.getSize() / (2 * sizeof (float)));
    const auto* in = static_cast<const float*> (input.getData());
    juce::MemoryBlock output (input.getSize());
    auto* out = static_cast<float*> (output.getData());

    juce::AudioBuffer<float> buffer (2, largest);
    juce::MidiBuffer midi;

    for (int start = 0, block = 0; start < frames; ++block)
    {
        const auto n = juce::jmin (blocks[block % blocks.size()], frames - start);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in + ch * frames + start, n);

        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (out + ch * frames + start, buffer.getReadPointer (ch), n);
        start += n;
    }

    return juce::File (args[6]).replaceWithData (output.getData(), output.getSize()) ? 0 : 1;
}

int state (const juce::StringArray& args)
{
    auto instance = load (args[2], 48000.0, 512);
    if (instance == nullptr)
        return 2;

    juce::MemoryBlock given;
    juce::File (args[3]).loadFileAsData (given);
    const auto state = hostState (given);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    process (*instance);

    for (auto* p : pluginParameters (*instance))
        std::cout << p->getName (100) << "\t" << p->getCurrentValueAsText() << "\n";

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto component = componentState (saved);
    return component.getSize() > 0 && juce::File (args[4]).replaceWithData (component.getData(), component.getSize()) ? 0 : 1;
}

int find()
{
    juce::VST3PluginFormat format;
    for (const auto& file : format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false))
    {
        const auto instance = load (file, 48000.0, 512);
        if (instance == nullptr)
            return 2;

        const auto description = instance->getPluginDescription();
        std::cout << file << "\t" << description.name << "\t" << description.manufacturerName << "\t"
                  << description.version << "\n";
    }
    return 0;
}
/** The window a host puts a plug-in's editor in; closing it ends the loop. */
class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("Corvantis editor", juce::Colours::darkgrey, closeButton)
    {
        setContentOwned (editor, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

int editor (const juce::String& bundle)
{
    auto instance = load (bundle, 48000.0, 512);
    if (instance == nullptr)
        return 2;

    auto* view = instance->createEditorIfNeeded();
    if (view == nullptr)
    {
        std::cerr << "the plug-in gave no editor\n";
        return 1;
    }

    {
        EditorWindow window (view);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    for (auto* p : pluginParameters (*instance))
        std::cout << p->getName (100) << "\t" << p->getCurrentValueAsText() << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
#if JUCE_WINDOWS
    // A desktop application to the framework, as a DAW built on it is, so
    // that it takes per-monitor DPI awareness and tells the plug-in its
    // window's scale.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args (argv, argc);

    if (args[1] == "parameters" && argc == 3)
        return parameters (args[2]);
    if (args[1] == "render" && argc == 8)
        return render (args);
    if (args[1] == "state" && argc == 5)
        return state (args);
    if (args[1] == "find" && argc == 2)
        return find();
    if (args[1] == "editor" && argc == 3)
        return editor (args[2]);

    std::cerr << "usage: corvantis_vst3_host parameters BUNDLE | render BUNDLE BLOB RATE IN OUT BLOCK[,BLOCK...]"
                 " | state BUNDLE IN OUT | find | editor BUNDLE\n";
    return 64;
}
