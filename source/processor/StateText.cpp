#include "StateText.h"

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
/** Well-formed UTF-8 as Unicode defines it: shortest forms only, no
    surrogates, nothing past U+10FFFF. The framework's own check lets
    overlong forms through, and its reader decodes those to the ASCII they
    stand for, so "\xc0\xbc" would be a '<' that no byte count sees. */
bool isWellFormedUtf8 (const unsigned char* text, int numBytes) noexcept
{
    for (int i = 0; i < numBytes;)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int length = 0;
        unsigned char low = 0x80, high = 0xbf; // range of the second byte

        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead == 0xe0)
        {
            length = 3;
            low = 0xa0;
        }
        else if (lead == 0xed)
        {
            length = 3;
            high = 0x9f;
        }
        else if (lead >= 0xe1 && lead <= 0xef)
            length = 3;
        else if (lead == 0xf0)
        {
            length = 4;
            low = 0x90;
        }
        else if (lead == 0xf4)
        {
            length = 4;
            high = 0x8f;
        }
        else if (lead >= 0xf1 && lead <= 0xf3)
            length = 4;
        else
            return false;

        if (numBytes - i < length || text[i + 1] < low || text[i + 1] > high)
            return false;

        for (int k = 2; k < length; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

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
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;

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

bool isSafeToParse (const char* text, int numBytes) noexcept
{
    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), numBytes))
        return false;

    const auto follows = [&] (int pos, const char* s) {
        const auto n = (int) std::strlen (s);
        return numBytes - pos >= n && std::memcmp (text + pos, s, (size_t) n) == 0;
    };

    int markup = 0;
    int attributes = 0;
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
