#include "StateText.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace StateText
{

namespace
{
    bool startsWith (const char* text, int pos, int end, const char* prefix) noexcept
    {
        const auto n = (int) std::strlen (prefix);
        return end - pos >= n && std::memcmp (text + pos, prefix, (size_t) n) == 0;
    }

    /** The position just after the next occurrence of the terminator, or end. */
    int skipPast (const char* text, int pos, int end, const char* terminator) noexcept
    {
        for (; pos < end; ++pos)
            if (startsWith (text, pos, end, terminator))
                return pos + (int) std::strlen (terminator);

        return end;
    }
}

int visibleLength (const char* text, int numBytes) noexcept
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) numBytes));
    return zero != nullptr ? (int) (zero - text) : numBytes;
}

bool isSafeToParse (const char* text, int numBytes) noexcept
{
    if (! juce::CharPointer_UTF8::isValidString (text, numBytes))
        return false;

    int depth = 0;
    int names = 0;
    int pos = 0;

    while (pos < numBytes)
    {
        if (text[pos] != '<')
        {
            ++pos;
            continue;
        }

        if (startsWith (text, pos, numBytes, "<!--"))
            pos = skipPast (text, pos, numBytes, "-->");
        else if (startsWith (text, pos, numBytes, "<![CDATA["))
            pos = skipPast (text, pos, numBytes, "]]>");
        else if (startsWith (text, pos, numBytes, "<?"))
            pos = skipPast (text, pos, numBytes, "?>");
        else if (startsWith (text, pos, numBytes, "<!"))
            return false;
        else if (startsWith (text, pos, numBytes, "</"))
        {
            depth = juce::jmax (0, depth - 1);
            pos = skipPast (text, pos, numBytes, ">");
        }
        else
        {
            // A start tag: one name, one more per attribute, and a level
            // unless it closes itself. Quoted values may hold any character.
            if (++depth > maxDepth || ++names > maxNames)
                return false;

            char quote = 0;
            char previous = 0;

            for (++pos; pos < numBytes; ++pos)
            {
                const char c = text[pos];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=')
                {
                    if (++names > maxNames)
                        return false;
                }
                else if (c == '>')
                {
                    if (previous == '/')
                        --depth;

                    ++pos;
                    break;
                }

                previous = c;
            }
        }
    }

    return true;
}

} // namespace StateText
