#include "HostedVst3.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

using namespace Steinberg;

namespace Steinberg::Vst
{
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IAudioProcessor)
}

struct HostedVst3::Impl
{
    void* module = nullptr;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    bool ready = false;

    Vst::AudioBusBuffers input {}, output {};
    Vst::ProcessData data {};

    Impl (const std::string& modulePath, double sampleRate, int maxBlock)
    {
        module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return;

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory*(PLUGIN_API*) ();
        auto entry = reinterpret_cast<Entry> (dlsym (module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (module))
            return;

        IPtr<IPluginFactory> factory (getFactory(), false);
        for (int32 i = 0; factory != nullptr && i < factory->countClasses() && component == nullptr; ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::string (info.category) == kVstAudioEffectClass)
                factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        }

        if (component == nullptr || component->initialize (nullptr) != kResultOk)
            return;

        processor = FUnknownPtr<Vst::IAudioProcessor> (component);
        if (processor == nullptr)
            return;

        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

        ready = processor->setBusArrangements (&stereo, 1, &stereo, 1) == kResultOk
                && processor->setupProcessing (setup) == kResultOk
                && component->setActive (true) == kResultOk;

        if (ready)
            processor->setProcessing (true);

        input.numChannels = output.numChannels = 2;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
    }

    ~Impl()
    {
        if (ready)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        if (component != nullptr)
            component->terminate();

        // Both references must go before dlclose, since their release code lives in the module
        // being unloaded.
        processor = nullptr;
        component = nullptr;

        if (module != nullptr)
        {
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
                exit();
            dlclose (module);
        }
    }
};

HostedVst3::HostedVst3 (const std::string& modulePath, double sampleRate, int maxBlock)
    : impl (std::make_unique<Impl> (modulePath, sampleRate, maxBlock))
{
}

HostedVst3::~HostedVst3() = default;

bool HostedVst3::isReady() const noexcept
{
    return impl->ready;
}

void HostedVst3::process (const float* const* inputs, float* const* outputs, int frames) noexcept
{
    // ProcessData has no const input type, hence the cast. frames must not exceed the maxBlock
    // given to setupProcessing.
    impl->input.channelBuffers32 = const_cast<float**> (inputs);
    impl->output.channelBuffers32 = const_cast<float**> (outputs);
    impl->data.numSamples = frames;
    impl->processor->process (impl->data);
}
