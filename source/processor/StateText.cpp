#include "StateText.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace StateText
{

int visibleLength (const char* text, int numBytes) noexcept
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) numBytes));
    return zero != nullptr ? (int) (zero - text) : numBytes;
}

bool isSafeToParse (const char* text, int numBytes, int attributesToAdd) noexcept
{
    if (! juce::CharPointer_UTF8::isValidString (text, numBytes))
        return false;

    const auto follows = [&] (int pos, const char* s)
    {
        const auto n = (int) std::strlen (s);
        return numBytes - pos >= n && std::memcmp (text + pos, s, (size_t) n) == 0;
    };

    int markup = 0;
    int attributes = attributesToAdd;
    bool elementBegun = false;

    for (int pos = 0; pos < numBytes; ++pos)
    {
        if (text[pos] == '=' && ++attributes > maxAttributes)
            return false;

        if (text[pos] != '<')
            continue;

        if (++markup > maxMarkup)
            return false;

        if (follows (pos, "<?"))
        {
            if (elementBegun)
                return false;
        }
        else if (follows (pos, "<!"))
        {
            if (! follows (pos, "<!--") && ! follows (pos, "<![CDATA["))
                return false;
        }
        else
        {
            elementBegun = true;
        }
    }

    return true;
}

} // namespace StateText
