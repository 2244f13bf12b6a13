#include "Editor.h"

#include "Plugin.h"

#include <cmath>
#include <cstring>

namespace corvantis::clap
{

std::unique_ptr<Editor> Editor::create (const clap_host_t& host, EditorWindowing& windowing, juce::AudioProcessor& processor)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    std::unique_ptr<juce::AudioProcessorEditor> view (processor.createEditorIfNeeded());
    if (view == nullptr)
        return nullptr;

    return std::unique_ptr<Editor> (new Editor (host, windowing, std::move (view)));
}

Editor::Editor (const clap_host_t& hostToUse, EditorWindowing& windowingToUse, std::unique_ptr<juce::AudioProcessorEditor> viewToUse)
    : host (hostToUse),
      hostGui (static_cast<const clap_host_gui_t*> (host.get_extension (&host, CLAP_EXT_GUI))),
      windowing (windowingToUse),
      view (std::move (viewToUse)),
      holder (std::make_unique<juce::Component>())
{
    holder->setOpaque (true);
    holder->addAndMakeVisible (*view);
    fitToScale();
    view->addComponentListener (this);
    windowing.opened();
}

Editor::~Editor()
{
    view->removeComponentListener (this);
    holder.reset();
    view.reset();
    windowing.closed();
}

bool Editor::isApiSupported (const char* api, bool floating)
{
    return api != nullptr && ! floating && std::strcmp (api, EditorWindowing::api()) == 0;
}

/** The view at the scale, and the window the host holds around it. */
void Editor::fitToScale()
{
    const auto scale = windowing.scale();

    if (! juce::approximatelyEqual ((double) view->getTransform().mat00, scale))
        view->setScaleFactor ((float) scale);

    holder->setSize (juce::roundToInt (view->getWidth() * scale), juce::roundToInt (view->getHeight() * scale));
}

void Editor::requestHostResize() const
{
    if (hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (&host, (uint32_t) holder->getWidth(), (uint32_t) holder->getHeight());
}

bool Editor::getSize (uint32_t* width, uint32_t* height) const
{
    if (width == nullptr || height == nullptr)
        return false;

    *width = (uint32_t) holder->getWidth();
    *height = (uint32_t) holder->getHeight();
    return true;
}

bool Editor::adjustSize (uint32_t* width, uint32_t* height) const
{
    if (width == nullptr || height == nullptr || ! view->isResizable())
        return false;

    if (auto* constrainer = view->getConstrainer())
    {
        const auto scale = windowing.scale();
        const auto fit = [scale] (uint32_t size, int low, int high) {
            return (uint32_t) juce::roundToInt (juce::jlimit (low, high, juce::roundToInt (std::min<uint32_t> (size, 1u << 16) / scale)) * scale);
        };
        *width = fit (*width, constrainer->getMinimumWidth(), constrainer->getMaximumWidth());
        *height = fit (*height, constrainer->getMinimumHeight(), constrainer->getMaximumHeight());
    }

    return true;
}

bool Editor::setSize (uint32_t width, uint32_t height)
{
    auto adjustedWidth = width, adjustedHeight = height;
    if (! adjustSize (&adjustedWidth, &adjustedHeight) || adjustedWidth != width || adjustedHeight != height)
        return false;

    const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
    const auto scale = windowing.scale();
    view->setSize (juce::roundToInt (width / scale), juce::roundToInt (height / scale));
    fitToScale();
    return true;
}

/** The view resized itself: the host's window follows. */
void Editor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || resizingForHost)
        return;

    fitToScale();
    requestHostResize();
}

bool Editor::setParent (const clap_window_t* window)
{
    if (window == nullptr || ! isApiSupported (window->api, false))
        return false;

    auto* native = windowing.parentFor (*window);
    if (native == nullptr)
        return false;

    // The host's window may be on a screen of another scale than the one it
    // was sized for.
    const auto sizedFor = holder->getBounds();
    fitToScale();
    holder->addToDesktop (0, native);

    if (holder->getBounds() != sizedFor)
        requestHostResize();

    return true;
}

//==============================================================================
namespace
{
Editor* editorOf (const clap_plugin_t* p) { return Plugin::get (p).editor.get(); }
}

// Every function of the extension runs on the main thread.
const clap_plugin_gui_t Editor::extension {
    [] (const clap_plugin_t*, const char* api, bool floating) { return isApiSupported (api, floating); },
    [] (const clap_plugin_t*, const char** api, bool* floating) {
        if (api == nullptr || floating == nullptr)
            return false;

        *api = EditorWindowing::api();
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) {
        auto& plugin = Plugin::get (p);
        // Without what the platform needs from the host (on X11, its loop for
        // our descriptors), nothing would ever paint.
        if (plugin.processor == nullptr || plugin.windowing == nullptr || plugin.editor != nullptr || ! isApiSupported (api, floating))
            return false;

        plugin.editor = create (plugin.host, *plugin.windowing, *plugin.processor);
        return plugin.editor != nullptr;
    },
    [] (const clap_plugin_t* p) { Plugin::get (p).editor.reset(); },
    [] (const clap_plugin_t* p, double scale) {
        auto& plugin = Plugin::get (p);
        if (plugin.windowing == nullptr || ! std::isfinite (scale) || scale <= 0.0 || ! plugin.windowing->setHostScale (scale))
            return false;

        if (plugin.editor != nullptr)
            plugin.editor->fitToScale();

        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return editorOf (p) != nullptr && editorOf (p)->getSize (width, height); },
    [] (const clap_plugin_t* p) { return editorOf (p) != nullptr && editorOf (p)->view->isResizable(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) {
        if (hints == nullptr || editorOf (p) == nullptr || ! editorOf (p)->view->isResizable())
            return false;

        *hints = { true, true, false, 1, 1 };
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return editorOf (p) != nullptr && editorOf (p)->adjustSize (width, height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return editorOf (p) != nullptr && editorOf (p)->setSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return editorOf (p) != nullptr && editorOf (p)->setParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) {
        if (editorOf (p) == nullptr)
            return false;

        editorOf (p)->holder->setVisible (true);
        return true;
    },
    [] (const clap_plugin_t* p) {
        if (editorOf (p) == nullptr)
            return false;

        editorOf (p)->holder->setVisible (false);
        return true;
    }
};

} // namespace corvantis::clap
