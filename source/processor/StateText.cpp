#include "StateText.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <cstring>

namespace StateText
{

int visibleLength (const char* text, int numBytes) noexcept
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) numBytes));
    return zero != nullptr ? (int) (zero - text) : numBytes;
}

namespace
{
    /** Whether the reference at pos ('&' ...) is complete: a name or a
        character number of a Unicode scalar value, then ';'. The reader runs
        past the end of the text on an unterminated one. */
    bool isCompleteReference (const char* text, int pos, int numBytes) noexcept
    {
        int i = pos + 1;
        const bool numeric = i < numBytes && text[i] == '#';
        const bool hex = numeric && i + 1 < numBytes && (text[i + 1] == 'x' || text[i + 1] == 'X');
        i += numeric ? (hex ? 2 : 1) : 0;

        const int first = i;
        long value = 0;

        for (; i < numBytes && i - first < 8; ++i)
        {
            const char c = text[i];
            const int digit = (c >= '0' && c <= '9') ? c - '0'
                            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;

            if (! numeric && std::isalnum ((unsigned char) c))
                continue;

            if (numeric && digit >= 0 && digit < (hex ? 16 : 10))
            {
                value = value * (hex ? 16 : 10) + digit;
                continue;
            }

            break;
        }

        if (i == first || i >= numBytes || text[i] != ';')
            return false;

        return ! numeric || (value > 0 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff));
    }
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

        if (text[pos] == '&' && ! isCompleteReference (text, pos, numBytes))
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
